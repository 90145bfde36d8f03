// The complex type: a heap record of two single-precision parts.
#pragma once

#include "py/obj.h"

pv_obj_t pv_obj_new_complex(pv_float_t real, pv_float_t imag);
void pv_obj_complex_get(pv_obj_t self_in, pv_float_t *real, pv_float_t *imag);
// The complex operation with a left operand (lhs_real, lhs_imag) and any right operand
// that converts to complex (null otherwise). Used by float and int for mixed operations.
pv_obj_t pv_obj_complex_binary_op(pv_binary_op_t op, pv_float_t lhs_real, pv_float_t lhs_imag, pv_obj_t rhs_in);
