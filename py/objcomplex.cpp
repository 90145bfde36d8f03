// The complex type: construction from numbers and text, printing in the shortest
// float form, arithmetic (the power in polar form) and the read-only parts.
#include "py/objcomplex.h"

#include <math.h>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// Holds a complex number as two floats and gives it construction, printing and arithmetic.
// Construction yields zero for no argument, parses a lone string, hands back a lone complex object
// itself and otherwise combines the parts of its arguments. complex_binary_op only unpacks its
// left operand; the work is in pv_obj_complex_binary_op, which takes that operand as two floats
// and so needs no complex object on the left. Nothing here changes a complex object once
// pv_obj_new_complex has filled it in, which lets construction and unary plus return an existing
// one.
pv_obj_t complex_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return pv_obj_new_complex(0, 0);
    }
    pv_obj_t a = args[0];
    if (n_args == 1) {
        if (pv_obj_is_str(a)) {
            size_t len;
            const char *text = pv_obj_str_get_data(a, &len);
            return pv_parse_num_decimal(text, len, true, true, nullptr);
        }
        if (pv_obj_is_type(a, &pv_type_complex)) {
            return a;
        }
    }
    // complex(a, b) is a + b * 1j, either part possibly complex itself.
    pv_float_t real, imag;
    pv_obj_get_complex(a, &real, &imag);
    if (n_args == 2) {
        pv_float_t b_real, b_imag;
        pv_obj_get_complex(args[1], &b_real, &b_imag);
        // Multiplying b by 1j turns its parts into -b_imag and b_real, so complex(1, 2+3j) gives 1
        // - 3 = -2 and 0 + 2 = 2, that is (-2+2j).
        real -= b_imag;
        imag += b_real;
    }
    return pv_obj_new_complex(real, imag);
}

void print_part(const pv_print_t *print, pv_float_t part, int flags) {
    pv_print_float(print, part, 'g', flags, ' ', 0, PV_FLOAT_PREC_SHORTEST);
}

void complex_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_float_t real, imag;
    pv_obj_complex_get(self_in, &real, &imag);
    if (real == 0) {
        print_part(print, imag, 0);
        pv_print_str(print, "j");
        return;
    }
    pv_print_str(print, "(");
    print_part(print, real, 0);
    // The forced sign doubles as the separator between the parts: 1 and 2 print as (1+2j), 1 and
    // -2 as (1-2j).
    print_part(print, imag, PF_FLAG_SHOW_SIGN);
    pv_print_str(print, "j)");
}

pv_obj_t complex_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    pv_float_t real, imag;
    pv_obj_complex_get(self_in, &real, &imag);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(real != 0 || imag != 0);
        case PV_UNARY_OP_HASH:
            return PV_OBJ_NEW_SMALL_INT(pv_float_hash(real) ^ pv_float_hash(imag));
        case PV_UNARY_OP_POSITIVE:
            return self_in;
        case PV_UNARY_OP_NEGATIVE:
            return pv_obj_new_complex(-real, -imag);
        case PV_UNARY_OP_ABS: {
            // The plain root comes first, and hypotf runs only if finite parts gave infinity. For
            // 3e20 and 4e20 the squares exceed the float maximum of about 3.4e38, yet the
            // magnitude 5e20 fits.
            pv_float_t magnitude = sqrtf(real * real + imag * imag);
            if (magnitude == __builtin_inff() && isfinite(real) && isfinite(imag)) {
                magnitude = hypotf(real, imag);  // the squares overflowed, the result need not
            }
            return pv_obj_new_float(magnitude);
        }
        default:
            return PV_OBJ_NULL;
    }
}

pv_obj_t complex_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    pv_float_t real, imag;
    pv_obj_complex_get(lhs_in, &real, &imag);
    return pv_obj_complex_binary_op(op, real, imag, rhs_in);
}

void complex_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;  // the parts cannot be changed
    }
    const pv_obj_complex_t *self = (const pv_obj_complex_t *)PV_OBJ_TO_PTR(self_in);
    if (attr == PV_QSTR_real) {
        dest[0] = pv_obj_new_float(self->real);
    } else if (attr == PV_QSTR_imag) {
        dest[0] = pv_obj_new_float(self->imag);
    }
}

// base ** exponent for a base of non-zero magnitude, through the polar form.
void complex_power(pv_float_t *real, pv_float_t *imag, pv_float_t exp_real, pv_float_t exp_imag) {
    // With base r * e^(i*theta) and exponent c + di, the result has log magnitude c * log r - d *
    // theta and angle c * theta + d * log r. For 1j ** 2, log r is 0 and theta is pi/2, so the
    // magnitude is 1 and the angle pi: about -1.
    pv_float_t log_r = logf(sqrtf(*real * *real + *imag * *imag));
    pv_float_t theta = atan2f(*imag, *real);
    // A zero imaginary exponent leaves out its terms, so an infinite log is not
    // multiplied by zero.
    pv_float_t log_magnitude = exp_real * log_r;
    pv_float_t angle = exp_real * theta;
    if (exp_imag != 0) {
        log_magnitude -= exp_imag * theta;
        angle += exp_imag * log_r;
    }
    pv_float_t magnitude = expf(log_magnitude);
    *real = magnitude * cosf(angle);
    *imag = magnitude * sinf(angle);
}

}  // namespace

// A NaN part makes a complex unequal to itself, and the equality case converts a right operand of
// another type; the two flags announce these.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_complex, PV_QSTR_complex,
    PV_TYPE_FLAG_EQ_NOT_REFLEXIVE | PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, complex_make_new, print, complex_print, unary_op, complex_unary_op, binary_op, complex_binary_op,
    attr, complex_attr);

pv_obj_t pv_obj_new_complex(pv_float_t real, pv_float_t imag) {
    pv_obj_complex_t *c = pv_obj_malloc(pv_obj_complex_t, &pv_type_complex);
    c->real = real;
    c->imag = imag;
    return PV_OBJ_FROM_PTR(c);
}

void pv_obj_complex_get(pv_obj_t self_in, pv_float_t *real, pv_float_t *imag) {
    const pv_obj_complex_t *self = (const pv_obj_complex_t *)PV_OBJ_TO_PTR(self_in);
    *real = self->real;
    *imag = self->imag;
}

pv_obj_t pv_obj_complex_binary_op(pv_binary_op_t op, pv_float_t lhs_real, pv_float_t lhs_imag, pv_obj_t rhs_in) {
    pv_float_t rhs_real, rhs_imag;
    if (!pv_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return PV_OBJ_NULL;
    }
    // Folds in-place operators onto the plain ones by a constant shift, which requires both enum
    // runs to keep the same order from OR to POWER. The left object is not updated: a += b also
    // yields a new one.
    if (op >= PV_BINARY_OP_INPLACE_OR && op <= PV_BINARY_OP_INPLACE_POWER) {
        op = (pv_binary_op_t)(op + (PV_BINARY_OP_OR - PV_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case PV_BINARY_OP_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs_real == rhs_real && lhs_imag == rhs_imag);
        case PV_BINARY_OP_ADD:
            lhs_real += rhs_real;
            lhs_imag += rhs_imag;
            break;
        case PV_BINARY_OP_SUBTRACT:
            lhs_real -= rhs_real;
            lhs_imag -= rhs_imag;
            break;
        case PV_BINARY_OP_MULTIPLY: {
            // The imaginary part still needs the old lhs_real, so the new real part waits in a
            // local. (1+2j) * (3+4j) gives 3 - 8 = -5 and 4 + 6 = 10.
            pv_float_t real = lhs_real * rhs_real - lhs_imag * rhs_imag;
            lhs_imag = lhs_real * rhs_imag + lhs_imag * rhs_real;
            lhs_real = real;
            break;
        }
        case PV_BINARY_OP_TRUE_DIVIDE:
            // A zero divisor can only show up in this branch, since the other two have a non-zero
            // rhs_imag.
            if (rhs_imag == 0) {
                if (rhs_real == 0) {
                    pv_raise_msg(&pv_type_ZeroDivisionError, PV_ERROR_TEXT("complex divide by zero"));
                }
                lhs_real /= rhs_real;
                lhs_imag /= rhs_real;
            } else if (rhs_real == 0) {
                // Since 1 / (di) is -i / d, (4+6j) / 2j gives 6 / 2 = 3 and -4 / 2 = -2.
                pv_float_t real = lhs_imag / rhs_imag;
                lhs_imag = -lhs_real / rhs_imag;
                lhs_real = real;
            } else {
                // Multiply by the reciprocal.
                pv_float_t norm = rhs_real * rhs_real + rhs_imag * rhs_imag;
                // The reciprocal of c + di is (c - di) / (c*c + d*d): for 3+4j the norm is 25 and
                // the reciprocal 0.12-0.16j.
                pv_float_t inv_real = rhs_real / norm;
                pv_float_t inv_imag = -rhs_imag / norm;
                pv_float_t real = lhs_real * inv_real - lhs_imag * inv_imag;
                lhs_imag = lhs_real * inv_imag + lhs_imag * inv_real;
                lhs_real = real;
            }
            break;
        case PV_BINARY_OP_FLOOR_DIVIDE:
            pv_raise_TypeError(PV_ERROR_TEXT("can't truncate-divide a complex number"));
        case PV_BINARY_OP_POWER:
            // Zero has no finite logarithm for complex_power to use, so a zero base is settled
            // here: exponent 0 gives 1, a positive real exponent gives 0, and a negative real one
            // or one with an imaginary part raises.
            if (lhs_real == 0 && lhs_imag == 0) {
                if (rhs_imag == 0 && rhs_real == 0) {
                    lhs_real = 1;
                } else if (rhs_imag == 0 && rhs_real > 0) {
                    lhs_real = 0;
                } else {
                    pv_raise_msg(&pv_type_ZeroDivisionError, PV_ERROR_TEXT("0.0 to a complex power"));
                }
                lhs_imag = 0;
            } else {
                complex_power(&lhs_real, &lhs_imag, rhs_real, rhs_imag);
            }
            break;
        default:
            return PV_OBJ_NULL;
    }
    return pv_obj_new_complex(lhs_real, lhs_imag);
}
