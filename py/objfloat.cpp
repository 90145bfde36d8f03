// The float type: construction, printing, the unary and binary operations with
// Python's floor semantics for // and % (over an exact integer fmod), and hashing
// consistent with int.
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

namespace {

// fmodf without the library call (inlined into the operators below).
inline pv_float_t fmod_exact(pv_float_t x, pv_float_t y) {
    // Both magnitudes as m * 2^(e - 150) with integer mantissas m below 2^24 (the
    // smallest exponent field stands for the same scale as 1, without the implicit
    // bit). The remainder of |x| by |y| is (mx * 2^(ex - ey)) mod my scaled by ey, and
    // the factor 2^(ex - ey) is applied a byte at a time so every step stays in 32 bits.
    uint32_t ux = __builtin_bit_cast(uint32_t, x);
    uint32_t uy = __builtin_bit_cast(uint32_t, y) & 0x7FFFFFFFu;
    const uint32_t sign = ux & 0x80000000u;
    ux &= 0x7FFFFFFFu;
    if (uy == 0 || ux >= 0x7F800000u || uy > 0x7F800000u) {
        // Zero divisor, infinite or NaN dividend, NaN divisor: all give NaN.
        return fmodf(x, y);
    }
    if (ux < uy) {
        // |x| < |y| (an infinite divisor included): x itself, signed zero and all.
        return x;
    }
    int ex = (int)(ux >> 23);
    int ey = (int)(uy >> 23);
    uint32_t mx = ux & 0x7FFFFFu;
    uint32_t my = uy & 0x7FFFFFu;
    if (ex != 0) {
        mx |= 0x800000u;
    } else {
        ex = 1;
    }
    if (ey != 0) {
        my |= 0x800000u;
    } else {
        ey = 1;
    }
    // |x| >= |y| orders the patterns, so ex >= ey.
    int shift = ex - ey;
    int step = shift < 8 ? shift : 8;
    uint32_t r = (mx << step) % my;
    for (shift -= step; shift > 0; shift -= step) {
        step = shift < 8 ? shift : 8;
        r = (r << step) % my;
    }
    if (r == 0) {
        return __builtin_bit_cast(pv_float_t, sign);
    }
    // r < my < 2^24 at scale ey: normalise to a 24-bit mantissa, or a subnormal when
    // the exponent runs out (the remainder is a multiple of the divisor's unit, so no
    // bit is lost in either form).
    int lead = __builtin_clz(r) - 8;
    int e = ey - lead;
    uint32_t bits;
    if (e >= 1) {
        bits = ((uint32_t)e << 23) | ((r << lead) & 0x7FFFFFu);
    } else {
        bits = r << (ey - 1);
    }
    return __builtin_bit_cast(pv_float_t, bits | sign);
}

}  // namespace

pv_float_t pv_float_fmod(pv_float_t x, pv_float_t y) {
    return fmod_exact(x, y);
}

pv_float_t pv_float_floor_mod(pv_float_t x, pv_float_t y) {
    pv_float_t mod = fmod_exact(x, y);
    if (mod == 0) {
        return copysignf(0, y);
    }
    if ((mod < 0) != (y < 0)) {
        mod += y;
    }
    return mod;
}

void pv_obj_float_divmod(pv_float_t *x, pv_float_t *y) {
    pv_float_t dividend = *x;
    pv_float_t divisor = *y;
    pv_float_t mod = fmod_exact(dividend, divisor);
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
    pv_float_t rhs_val;
    if (pv_obj_is_float(rhs_in)) {
        // The usual case, decoded in place.
        rhs_val = pv_obj_float_get(rhs_in);
    } else if (pv_obj_is_type(rhs_in, &pv_type_complex)) {
        return pv_obj_complex_binary_op(op, lhs_val, 0, rhs_in);
    } else if (!pv_obj_get_float_maybe(rhs_in, &rhs_val)) {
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
        case PV_BINARY_OP_MODULO:
            if (rhs_val == 0) {
                pv_raise_ZeroDivisionError();
            }
            // The remainder alone: the same value divmod computes, without the quotient.
            return pv_obj_new_float(pv_float_floor_mod(lhs_val, rhs_val));
        case PV_BINARY_OP_FLOOR_DIVIDE:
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
