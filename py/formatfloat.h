// Float to decimal text: the round-trip-checked formatter behind repr, str, "%" and
// format(). The digits are checked by parsing the text back with the float parser, so
// a float printed with enough precision reads back as the same 30-bit float.
#pragma once

#include <stddef.h>

#include "py/obj.h"

// The precision that asks for the shortest text that reads back as the same float
// (repr and str): at most 9 digits, positional notation below 1e16.
inline constexpr int PV_FLOAT_PREC_SHORTEST = 99;

// Writes f into buf (NUL-terminated, never more than buf_size bytes; buf_size should be
// above 18) and returns the text's length. fmt is e, E, f, F, g or G (anything else acts
// as e; upper case gives upper-case letters), prec the precision (negative: 6), sign 0,
// '+' or ' ' for the character written before a non-negative number.
size_t pv_format_float(pv_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
