// Character handling for FAT names: UTF-8 text, the UCS-2 units of long names, code page
// 437 bytes of short names, and the case folding used to compare names.
//
// Long names are compared without regard to case by folding both sides to upper case
// with fat_upcase (simple one-to-one mappings for Latin, Greek, Cyrillic, Armenian and
// the full-width forms). Short names are stored in code page 437, upper case.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Returned by fat_utf8_decode for malformed input (overlong forms, surrogates, values
// beyond U+10FFFF, truncated sequences).
constexpr uint32_t FAT_BAD_CHAR = 0xFFFFFFFFu;

// Decodes one character at *p and advances *p past it.
uint32_t fat_utf8_decode(const char **p);

// Writes the UTF-8 form of c (at most 4 bytes) to out; returns the byte count.
unsigned fat_utf8_encode(uint32_t c, char *out);

// Upper-case form of a UCS-2 unit (the unit itself when it has none).
uint16_t fat_upcase(uint16_t c);

// Code page 437 byte for a Unicode character, or 0 when the page lacks it. Control
// characters (below 0x20) have no byte here.
uint8_t fat_oem_from_unicode(uint32_t c);

// Unicode character of a code page 437 byte (bytes below 0x80 are ASCII).
uint16_t fat_unicode_from_oem(uint8_t b);
