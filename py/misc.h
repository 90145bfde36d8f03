// Small helpers shared by the whole runtime: array sizes, alignment, assertions of
// programming errors and the UTF-8 byte tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Number of elements of a true array (not a pointer).
#define PV_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Rounds n up to a multiple of the power of two `align`.
#define PV_ALIGN_UP(n, align) (((n) + (align) - 1) & ~((size_t)(align) - 1))

// Programming errors (broken invariants, impossible arguments) are checked in host
// builds and compiled out on the board, where flash is short.
#if defined(__arm__) || defined(NDEBUG)
#define PV_ASSERT(cond) ((void)0)
#else
#include <assert.h>
#define PV_ASSERT(cond) assert(cond)
#endif

// Marks a path the code can never reach.
#define PV_UNREACHABLE() __builtin_unreachable()

// One Unicode code point.
typedef uint32_t unichar;

// A UTF-8 continuation byte (10xxxxxx).
static inline bool utf8_is_continuation(uint8_t c) {
    return (c & 0xC0) == 0x80;
}

// Number of bytes of the UTF-8 encoding of code point c (at most 0x10FFFF).
static inline size_t utf8_encoded_len(unichar c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 encoding of c to buf (utf8_encoded_len(c) bytes); returns the count.
static inline size_t utf8_encode(unichar c, uint8_t *buf) {
    size_t n = utf8_encoded_len(c);
    if (n == 1) {
        buf[0] = (uint8_t)c;
        return 1;
    }
    static const uint8_t lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = n - 1; i > 0; i--) {
        buf[i] = (uint8_t)(0x80 | (c & 0x3F));
        c >>= 6;
    }
    buf[0] = (uint8_t)(lead[n] | c);
    return n;
}
