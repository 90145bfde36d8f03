// Number parsing shared by the lexer's literals and int(), float() and complex():
// integers in any base (handing long digit runs to the big-integer parser), and
// single-precision decimal, imaginary and complex numbers by one exactly specified
// algorithm, so the same text gives the same bits wherever it is parsed.
//
// Errors are ValueError; when `lex` is given (a literal in source) they become
// SyntaxError with a traceback entry at the lexer's current token.
#pragma once

#include <stddef.h>

#include "py/obj.h"
#include "py/objcomplex.h"

struct pv_lexer_t;

// The int (small or big) the text spells in `base` (0: from its prefix, else 2..36).
pv_obj_t pv_parse_num_integer(const char *str, size_t len, size_t base, pv_lexer_t *lex);
// Reads the base prefix of str: returns the bytes to skip and may update *base
// (0 becomes 16, 8 or 2 by prefix, 1 for a leading zero that admits only zeros, else 10).
size_t pv_parse_num_base(const char *str, size_t len, size_t *base);

// A float, or a complex when the text is imaginary (allow_imag) or force_complex is set.
pv_obj_t pv_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              pv_lexer_t *lex);
static inline pv_obj_t pv_parse_num_float(const char *str, size_t len, bool allow_imag, pv_lexer_t *lex) {
    return pv_parse_num_decimal(str, len, allow_imag, false, lex);
}
static inline pv_obj_t pv_parse_num_complex(const char *str, size_t len, pv_lexer_t *lex) {
    return pv_parse_num_decimal(str, len, true, true, lex);
}

// Parses a decimal number (digits, point, exponent, underscores) into *result. Returns
// the position after the parsed text (str itself when no digit was found), or null for
// an exponent marker or sign at the very end of the text.
const char *pv_parse_float_internal(const char *str, size_t len, pv_float_t *result);
// num x 10^dec_exp in single precision, rounded as the decimal parser and the float
// formatter both need it.
pv_float_t pv_decimal_exp(pv_float_t num, int dec_exp);
