// Character tables and conversions for FAT names (see fat_unicode.h).
#include "platform/fat/fat_unicode.h"

namespace {

// Unicode characters of code page 437 bytes 0x80..0xFF.
constexpr uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// How a range of lower-case characters maps to upper case.
enum class fold : uint8_t {
    shift,     // every character moves by `delta`
    // U+0101 becomes U+0100, and U+0100 stays as it is.
    odd_pair,  // upper/lower pairs starting at an even code: odd codes move down by one
    // U+013A becomes U+0139, and U+0139 stays as it is.
    even_pair, // pairs starting at an odd code: even codes move down by one
};

// Both ends are inclusive. The table must stay sorted and free of overlaps, because fat_upcase
// stops at the first range that begins above the character.
struct case_range {
    uint16_t first, last;
    // Used by fold::shift only. It can be positive: U+00FF plus 121 gives U+0178.
    int16_t delta;
    fold kind;
};

// Lower-case ranges outside ASCII, in ascending order.
constexpr case_range case_ranges[] = {
    {0x00E0, 0x00F6, -32, fold::shift},   {0x00F8, 0x00FE, -32, fold::shift},
    {0x00FF, 0x00FF, 121, fold::shift},   {0x0100, 0x012F, 0, fold::odd_pair},
    {0x0132, 0x0137, 0, fold::odd_pair},  {0x0139, 0x0148, 0, fold::even_pair},
    {0x014A, 0x0177, 0, fold::odd_pair},  {0x0179, 0x017E, 0, fold::even_pair},
    {0x03AC, 0x03AC, -38, fold::shift},   {0x03AD, 0x03AF, -37, fold::shift},
    {0x03B1, 0x03C1, -32, fold::shift},   {0x03C2, 0x03C2, -31, fold::shift},
    {0x03C3, 0x03CB, -32, fold::shift},   {0x03CC, 0x03CC, -64, fold::shift},
    {0x03CD, 0x03CE, -63, fold::shift},   {0x0430, 0x044F, -32, fold::shift},
    {0x0450, 0x045F, -80, fold::shift},   {0x0460, 0x0481, 0, fold::odd_pair},
    {0x048A, 0x04BF, 0, fold::odd_pair},  {0x04C1, 0x04CE, 0, fold::even_pair},
    {0x04CF, 0x04CF, -15, fold::shift},   {0x04D0, 0x052F, 0, fold::odd_pair},
    {0x0561, 0x0586, -48, fold::shift},   {0x1E00, 0x1E95, 0, fold::odd_pair},
    {0x1EA0, 0x1EFF, 0, fold::odd_pair},  {0x2170, 0x217F, -16, fold::shift},
    {0x24D0, 0x24E9, -26, fold::shift},   {0xFF41, 0xFF5A, -32, fold::shift},
};

} // namespace

// Reads one character and moves *p past it only on success; after FAT_BAD_CHAR *p is unchanged. A
// terminator is decoded as 0 and stepped over too, so callers test for the end of the string
// first.
uint32_t fat_utf8_decode(const char **p) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(*p);
    uint32_t c = *s++;
    unsigned extra;
    uint32_t min;
    if (c < 0x80) {
        *p = reinterpret_cast<const char *>(s);
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        // The mask keeps the payload bits of the lead byte, and min is the smallest value that
        // needs this length. For E2 82 AC, c goes from 2 to 0x82 and then to 0x20AC.
        extra = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, min = 0x10000, c &= 0x07;
    } else {
        return FAT_BAD_CHAR;
    }
    for (; extra; extra--) {
        // A string cut off inside a character stops here, as its terminator is not a continuation
        // byte, so nothing beyond it is read.
        if ((*s & 0xC0) != 0x80) return FAT_BAD_CHAR;
        c = (c << 6) | (*s++ & 0x3F);
    }
    // Each character gets one accepted spelling: C0 80 decodes to 0, below min 0x80, and is
    // refused. Surrogates are refused too, so the pairs create_name stores come only from
    // characters above U+FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return FAT_BAD_CHAR;
    *p = reinterpret_cast<const char *>(s);
    return c;
}

// Returns the number of bytes written, at most 4, and adds no terminator; the caller does that.
// The value is not checked, so it must already be a valid code point. U+00E9 becomes C3 A9.
unsigned fat_utf8_encode(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// Characters in no range come back unchanged. That includes surrogate units, so lfn_compare
// matches characters above U+FFFF exactly, without folding case.
uint16_t fat_upcase(uint16_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? uint16_t(c - 32) : c;
    for (const case_range &r : case_ranges) {
        // The ranges ascend, so no later one can contain c.
        if (c < r.first) break;
        if (c > r.last) continue;
        switch (r.kind) {
        case fold::shift: return uint16_t(c + r.delta);
        case fold::odd_pair: return (c & 1) ? uint16_t(c - 1) : c;
        case fold::even_pair: return (c & 1) ? c : uint16_t(c - 1);
        }
    }
    return c;
}

// 0 means that the page has no such character, and control characters get the same answer.
// make_basis then substitutes "_", while f_setlabel refuses the label. U+00E9 is at index 2 of the
// table and gives 0x82.
uint8_t fat_oem_from_unicode(uint32_t c) {
    if (c < 0x80) return c < 0x20 ? 0 : uint8_t(c);
    for (unsigned i = 0; i < 128; i++) {
        if (cp437_high[i] == c) return uint8_t(0x80 + i);
    }
    return 0;
}

// The reverse lookup needs no search, since the byte is the index: 0x82 gives entry 2, U+00E9.
// Bytes below 0x80 pass through as ASCII.
uint16_t fat_unicode_from_oem(uint8_t b) {
    return b < 0x80 ? b : cp437_high[b - 0x80];
}
