// UTF-8 decoding, walking and validation, and the ASCII attribute table behind the
// character classes.
#include "py/unicode.h"

#include <string.h>

// ---- Character classes -------------------------------------------------------------

namespace {

constexpr uint8_t ascii_attr(unsigned c) {
    uint8_t a = 0;
    if (c >= 0x20 && c <= 0x7E) {
        a |= UNICHAR_FLAG_PRINT;
    }
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        a |= UNICHAR_FLAG_SPACE;
    }
    if (c >= '0' && c <= '9') {
        a |= UNICHAR_FLAG_DIGIT | UNICHAR_FLAG_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        a |= UNICHAR_FLAG_ALPHA | UNICHAR_FLAG_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        a |= UNICHAR_FLAG_ALPHA | UNICHAR_FLAG_LOWER;
    }
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        a |= UNICHAR_FLAG_XDIGIT;
    }
    return a;
}

constexpr unichar_attr_table_t make_attr_table() {
    unichar_attr_table_t t{};
    for (unsigned c = 0; c < 128; c++) {
        t.attr[c] = ascii_attr(c);
    }
    return t;
}

}  // namespace

constexpr unichar_attr_table_t unichar_attr_table = make_attr_table();
static_assert(unichar_attr_table.attr[' '] == (UNICHAR_FLAG_PRINT | UNICHAR_FLAG_SPACE), "space prints");
static_assert(unichar_attr_table.attr['\t'] == UNICHAR_FLAG_SPACE && unichar_attr_table.attr[0x7F] == 0,
              "controls do not print");
static_assert(unichar_attr_table.attr['a'] == 0x69 && unichar_attr_table.attr['Z'] == 0x19 &&
              unichar_attr_table.attr['5'] == 0x45, "attribute bits");

// ---- UTF-8 -------------------------------------------------------------------------

// Continuation bytes that follow a lead byte: 0 for ASCII, 1 to 3 for 0xC0-0xF7, and
// -1 for a byte that cannot start a sequence (a continuation byte, or 0xF8 and above).
static int utf8_continuations(uint8_t lead) {
    if (lead < 0x80) {
        return 0;
    }
    if (lead < 0xC0) {
        return -1;
    }
    if (lead < 0xE0) {
        return 1;
    }
    if (lead < 0xF0) {
        return 2;
    }
    if (lead < 0xF8) {
        return 3;
    }
    return -1;
}

unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    // The lead byte keeps the bits below its length marker. A byte that cannot lead
    // (never in a valid str) stands for itself.
    int n = utf8_continuations((uint8_t)c);
    if (n < 0) {
        return c;
    }
    c &= 0x3Fu >> n;
    while (n-- > 0 && utf8_is_continuation(*s)) {
        c = (c << 6) | (*s++ & 0x3Fu);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    s++;
    while (utf8_is_continuation(*s)) {
        s++;
    }
    return s;
}

// Four bytes at a time: a continuation byte has bit 7 set and bit 6 clear, so
// w & ~(w << 1) keeps bit 7 of exactly those bytes (the shift carries nothing across
// byte boundaries into bit 7), and the multiply sums the four flags into the top byte.
static uint32_t continuations_in_word(const uint8_t *s) {
    uint32_t w;
    memcpy(&w, s, sizeof(w));
    uint32_t flags = (w & ~(w << 1) & 0x80808080u) >> 7;
    return (flags * 0x01010101u) >> 24;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    size_t bytes = (size_t)(ptr - s);
    size_t continuations = 0;
    for (; ptr - s >= 4; s += 4) {
        continuations += continuations_in_word(s);
    }
    for (; s < ptr; s++) {
        continuations += utf8_is_continuation(*s);
    }
    return bytes - continuations;
}

size_t utf8_charlen(const uint8_t *str, size_t len) {
    return utf8_ptr_to_index(str, str + len);
}

bool utf8_check(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        // Runs of ASCII four bytes at a time.
        if (end - p >= 4) {
            uint32_t w;
            memcpy(&w, p, sizeof(w));
            if ((w & 0x80808080u) == 0) {
                p += 4;
                continue;
            }
        }
        uint8_t lead = *p++;
        int n = utf8_continuations(lead);
        if (n < 0 || end - p < n) {
            return false;
        }
        // F5-F7, and F4 followed by 90 or more, would encode beyond UNICHAR_MAX.
        if (lead > 0xF4 || (lead == 0xF4 && n > 0 && *p >= 0x90)) {
            return false;
        }
        for (; n > 0; n--) {
            if (!utf8_is_continuation(*p++)) {
                return false;
            }
        }
    }
    return true;
}
