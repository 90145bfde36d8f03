// The float type: single-precision values living in the object word (py/obj.h holds
// the encoding). Every result is stored back into a word, so it is rounded to 30 bits.
#pragma once

#include "py/obj.h"

// The float operation with a float left operand lhs_val and any right operand: null
// when the right operand is not a number. Also used by int for int-with-float.
pv_obj_t pv_obj_float_binary_op(pv_binary_op_t op, pv_float_t lhs_val, pv_obj_t rhs_in);
// fmodf(x, y) computed exactly in integer arithmetic: the same result, bit for bit,
// for every input (signed zeros, infinities and NaN included).
pv_float_t pv_float_fmod(pv_float_t x, pv_float_t y);
// x % y with Python's semantics, as divmod computes its remainder: the result has the
// divisor's sign (a zero result too). The divisor must not be zero.
pv_float_t pv_float_floor_mod(pv_float_t x, pv_float_t y);
// Floor division with Python's semantics: *x becomes the quotient, *y the remainder
// (which has the divisor's sign). The divisor must not be zero.
void pv_obj_float_divmod(pv_float_t *x, pv_float_t *y);
// The hash of a float value: equal to the hash of the int it equals when it is
// integral, defined for every value (NaN and infinities included).
pv_int_t pv_float_hash(pv_float_t f);
