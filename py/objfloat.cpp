// The float type: construction, printing, the unary and binary operations with
// Python's floor semantics for // and %, and hashing consistent with int.
#include "py/objfloat.h"

#include <math.h>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

pv_obj_t float_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return pv_obj_new_float(0);
    }
    pv_obj_t arg = args[0];
    if (pv_obj_is_float(arg)) {
        return arg;
    }
    size_t len;
    const char *text = nullptr;
    pv_buffer_info_t bufinfo;
    if (pv_obj_is_str_or_bytes(arg)) {
        text = pv_obj_str_get_data(arg, &len);
    } else if (pv_get_buffer(arg, &bufinfo, PV_BUFFER_READ)) {
        text = (const char *)bufinfo.buf;
        len = bufinfo.len;
    }
    if (text != nullptr) {
        return pv_parse_num_decimal(text, len, false, false, nullptr);
    }
    return pv_obj_new_float(pv_obj_get_float(arg));
}

void float_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_print_float(print, pv_obj_float_get(self_in), 'g', PF_FLAG_FORCE_DECIMAL_POINT, ' ', 0,
                   PV_FLOAT_PREC_SHORTEST);
}

pv_obj_t float_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    pv_float_t value = pv_obj_float_get(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(value != 0);
        case PV_UNARY_OP_HASH:
            return PV_OBJ_NEW_SMALL_INT(pv_float_hash(value));
        case PV_UNARY_OP_POSITIVE:
            return self_in;
        case PV_UNARY_OP_NEGATIVE:
            return pv_obj_new_float(-value);
        case PV_UNARY_OP_ABS:
            return __builtin_signbit(value) ? pv_obj_new_float(-value) : self_in;
        default:
            return PV_OBJ_NULL;
    }
}

pv_obj_t float_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    return pv_obj_float_binary_op(op, pv_obj_float_get(lhs_in), rhs_in);
}

}  // namespace

PV_DEFINE_CONST_OBJ_TYPE(pv_type_float, PV_QSTR_float,
    PV_TYPE_FLAG_EQ_NOT_REFLEXIVE | PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_PRINT_JSON,
    make_new, float_make_new, print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);

pv_int_t pv_float_hash(pv_float_t f) {
    // Magnitudes below 2^30 truncate to the small int they equal (so hash(1.5) ==
    // hash(1)); larger ones hash like the int they equal: the low 32 bits of the
    // magnitude, negated for a negative value. Infinities and NaN get fixed values.
    if (f > -1073741824.0f && f < 1073741824.0f) {
        return (pv_int_t)f;
    }
    if (f != f) {
        return 0;
    }
    uint32_t bits = __builtin_bit_cast(uint32_t, f);
    bool neg = (bits >> 31) != 0;
    if (f == __builtin_inff() || f == -__builtin_inff()) {
        return neg ? -314159 : 314159;
    }
    // |f| >= 2^30: the 24-bit mantissa shifted left by exponent - 23 (at least 7).
    int shift = (int)((bits >> 23) & 0xFF) - 127 - 23;
    uint32_t mantissa = (bits & 0x7FFFFF) | 0x800000;
    uint32_t low_bits = shift < 32 ? mantissa << shift : 0;
    return (pv_int_t)(neg ? 0u - low_bits : low_bits);
}

void pv_obj_float_divmod(pv_float_t *x, pv_float_t *y) {
    pv_float_t dividend = *x;
    pv_float_t divisor = *y;
    pv_float_t mod = fmodf(dividend, divisor);
    pv_float_t div = (dividend - mod) / divisor;
    if (mod == 0) {
        mod = copysignf(0, divisor);
    } else if ((mod < 0) != (divisor < 0)) {
        mod += divisor;
        div -= 1;
    }
    pv_float_t floordiv;
    if (div != 0) {
        // div is an integer up to rounding: take the nearest one.
        floordiv = floorf(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1;
        }
    } else {
        floordiv = copysignf(0, dividend / divisor);
    }
    *x = floordiv;
    *y = mod;
}

pv_obj_t pv_obj_float_binary_op(pv_binary_op_t op, pv_float_t lhs_val, pv_obj_t rhs_in) {
    if (pv_obj_is_type(rhs_in, &pv_type_complex)) {
        return pv_obj_complex_binary_op(op, lhs_val, 0, rhs_in);
    }
    pv_float_t rhs_val;
    if (!pv_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return PV_OBJ_NULL;
    }
    if (op >= PV_BINARY_OP_INPLACE_OR && op <= PV_BINARY_OP_INPLACE_POWER) {
        op = (pv_binary_op_t)(op + (PV_BINARY_OP_OR - PV_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case PV_BINARY_OP_LESS:
            return PV_OBJ_NEW_BOOL(lhs_val < rhs_val);
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(lhs_val > rhs_val);
        case PV_BINARY_OP_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs_val == rhs_val);
        case PV_BINARY_OP_LESS_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs_val <= rhs_val);
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs_val >= rhs_val);
        case PV_BINARY_OP_ADD:
            return pv_obj_new_float(lhs_val + rhs_val);
        case PV_BINARY_OP_SUBTRACT:
            return pv_obj_new_float(lhs_val - rhs_val);
        case PV_BINARY_OP_MULTIPLY:
            return pv_obj_new_float(lhs_val * rhs_val);
        case PV_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0) {
                pv_raise_ZeroDivisionError();
            }
            return pv_obj_new_float(lhs_val / rhs_val);
        case PV_BINARY_OP_FLOOR_DIVIDE:
        case PV_BINARY_OP_MODULO:
        case PV_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                pv_raise_ZeroDivisionError();
            }
            pv_float_t quotient = lhs_val;
            pv_float_t remainder = rhs_val;
            pv_obj_float_divmod(&quotient, &remainder);
            if (op == PV_BINARY_OP_FLOOR_DIVIDE) {
                return pv_obj_new_float(quotient);
            }
            if (op == PV_BINARY_OP_MODULO) {
                return pv_obj_new_float(remainder);
            }
            pv_obj_t pair[2] = {pv_obj_new_float(quotient), pv_obj_new_float(remainder)};
            return pv_obj_new_tuple(2, pair);
        }
        case PV_BINARY_OP_POWER:
            if (lhs_val == 0 && rhs_val < 0 && rhs_val != -__builtin_inff()) {
                pv_raise_ZeroDivisionError();
            }
            if (lhs_val < 0 && rhs_val == rhs_val && rhs_val != floorf(rhs_val)) {
                // A negative base to a fractional power has a complex result.
                return pv_obj_complex_binary_op(PV_BINARY_OP_POWER, lhs_val, 0, rhs_in);
            }
            return pv_obj_new_float(powf(lhs_val, rhs_val));
        default:
            return PV_OBJ_NULL;
    }
}
