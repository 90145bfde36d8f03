// UTF-8 text and the character classes. Text is stored as UTF-8 everywhere and never
// decoded in bulk: these helpers decode one code point, walk code points, count them
// and validate a byte run. The classes cover ASCII through one attribute table; a code
// point of 128 and above belongs to no class.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"

// The largest code point; anything above it is not text.
#define UNICHAR_MAX 0x10FFFF

// ---- UTF-8 -------------------------------------------------------------------------

// The code point whose encoding starts at s (s must hold a whole, valid sequence).
unichar utf8_get_char(const uint8_t *s);
// The start of the code point after the one at s.
const uint8_t *utf8_next_char(const uint8_t *s);
// Number of code points that start before ptr (the count of non-continuation bytes).
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
// Number of code points in len bytes.
size_t utf8_charlen(const uint8_t *str, size_t len);
// True when the bytes are valid UTF-8: every lead byte is followed by exactly the
// continuation bytes its top bits announce, and no sequence encodes a code point above
// UNICHAR_MAX. Overlong forms and surrogates are accepted.
bool utf8_check(const uint8_t *p, size_t len);

// ---- Character classes -------------------------------------------------------------

// Attribute bits of the ASCII table.
enum : uint8_t {
    UNICHAR_FLAG_PRINT = 0x01,
    UNICHAR_FLAG_SPACE = 0x02,
    UNICHAR_FLAG_DIGIT = 0x04,
    UNICHAR_FLAG_ALPHA = 0x08,
    UNICHAR_FLAG_UPPER = 0x10,
    UNICHAR_FLAG_LOWER = 0x20,
    UNICHAR_FLAG_XDIGIT = 0x40,
};
struct unichar_attr_table_t {
    uint8_t attr[128];
};
extern const unichar_attr_table_t unichar_attr_table;

static inline bool unichar_has_attr(unichar c, uint8_t attr) {
    return c < 128 && (unichar_attr_table.attr[c] & attr) != 0;
}
// Tab, newline, vertical tab, form feed, carriage return and space.
static inline bool unichar_isspace(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_SPACE);
}
static inline bool unichar_isalpha(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_ALPHA);
}
static inline bool unichar_isprint(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_PRINT);
}
static inline bool unichar_isdigit(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_DIGIT);
}
static inline bool unichar_isxdigit(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_XDIGIT);
}
static inline bool unichar_isupper(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_UPPER);
}
static inline bool unichar_islower(unichar c) {
    return unichar_has_attr(c, UNICHAR_FLAG_LOWER);
}
// A character of an identifier: letter, digit or underscore.
static inline bool unichar_isident(unichar c) {
    return c == '_' || unichar_has_attr(c, UNICHAR_FLAG_ALPHA | UNICHAR_FLAG_DIGIT);
}
// Case mapping of ASCII letters; everything else is returned unchanged.
static inline unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 32 : c;
}
static inline unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}
// 0-9, a-f and A-F as 0 to 15 (c must be a hex digit).
static inline unsigned unichar_xdigit_value(unichar c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
