// The int operations that look inside int objects: construction of big values,
// conversion of both forms to machine words, floats, bytes and text, and the unary
// and binary operations of the int type.
//
// Small ints that take part in a big operation become fixed two-digit numbers on the
// machine stack. Results of arithmetic whose size is known beforehand are computed
// straight into a new int object that keeps its digits in its own block (one
// allocation, given back at once when the value turns out to fit a small int); other
// results are computed into a local mpz_t and become an int object only when they do
// not fit a small int.
#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objint.h"

namespace {

inline const pv_obj_int_t *int_obj(pv_obj_t o) {
    return (const pv_obj_int_t *)PV_OBJ_TO_PTR(o);
}

// Room for a small int's value as a number on the caller's stack.
struct small_mpz_t {
    mpz_t z;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
};

// The mpz of an int operand (a small int or an int object): an object's own, or the
// small int's value in tmp.
const mpz_t *mpz_of(pv_obj_t o, small_mpz_t *tmp) {
    if (pv_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(&tmp->z, tmp->dig, MPZ_NUM_DIG_FOR_INT, PV_OBJ_SMALL_INT_VALUE(o));
        return &tmp->z;
    }
    PV_ASSERT(pv_obj_is_type(o, &pv_type_int));
    return &int_obj(o)->mpz;
}

// The result of an operation: a small int when z's value fits (z's digits are then
// released), else a new int object that takes over z's digits.
pv_obj_t int_from_mpz(mpz_t *z) {
    pv_int_t v;
    if (mpz_as_int_checked(z, &v) && PV_SMALL_INT_FITS(v)) {
        mpz_deinit(z);
        return PV_OBJ_NEW_SMALL_INT(v);
    }
    pv_obj_int_t *o = pv_obj_int_new_mpz();
    o->mpz = *z;
    return PV_OBJ_FROM_PTR(o);
}

// An int object with room for n_dig digits right after its record, in the same
// block: a fixed number (never grown or freed on its own), and a block the collector
// never scans, since the type lives in flash and the digits point into the block.
// A failure names the digits' bytes, as when the digits had a block of their own.
pv_obj_int_t *int_new_inline(size_t n_dig) {
    if (n_dig > MPZ_ALLOC_MAX) {
        m_malloc_fail(MPZ_ALLOC_MAX * sizeof(mpz_dig_t));
    }
    pv_obj_int_t *o =
        (pv_obj_int_t *)m_malloc_maybe_without_collect(sizeof(pv_obj_int_t) + n_dig * sizeof(mpz_dig_t));
    if (o == nullptr) {
        m_malloc_fail(n_dig * sizeof(mpz_dig_t));
    }
    // Zero over the object's own digits (the block comes zeroed).
    o->base.type = &pv_type_int;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = n_dig;
    o->mpz.dig = (mpz_dig_t *)(o + 1);
    return o;
}

// The result computed into an object from int_new_inline: the object, or the small
// int when the value fits one (the object is then given back).
pv_obj_t int_from_inline(pv_obj_int_t *o) {
    pv_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && PV_SMALL_INT_FITS(v)) {
        m_free(o);
        return PV_OBJ_NEW_SMALL_INT(v);
    }
    return PV_OBJ_FROM_PTR(o);
}

// A value computed in a buffer of the caller's: the small int, or an int object with
// a copy of the digits.
pv_obj_t int_from_fixed(const mpz_t *z) {
    pv_int_t v;
    if (mpz_as_int_checked(z, &v) && PV_SMALL_INT_FITS(v)) {
        return PV_OBJ_NEW_SMALL_INT(v);
    }
    pv_obj_int_t *o = int_new_inline(z->len);
    mpz_set(&o->mpz, z);
    return PV_OBJ_FROM_PTR(o);
}

// Divisors up to this many digits leave their remainder in a buffer on the stack.
constexpr size_t REM_STACK_DIGITS = 8;

// Results of up to this many digits are computed into an int object of their own
// (int_new_inline): for short numbers the allocations are most of what an operation
// costs, and that halves them. Longer results keep a digit block of their own: the
// extra allocation matters little beside their arithmetic, and (measured) one larger
// block per result had the collector run more often.
constexpr size_t INLINE_DIGITS_MAX = 32;

// Where an operation puts a result of at most `bound` digits: an inline object when
// short enough, else a local number that int_from_mpz turns into an object.
struct int_result_t {
    pv_obj_int_t *obj;  // the inline object, or null
    mpz_t local;
};

mpz_t *int_result_begin(int_result_t *r, size_t bound) {
    if (bound <= INLINE_DIGITS_MAX) {
        r->obj = int_new_inline(bound);
        return &r->obj->mpz;
    }
    r->obj = nullptr;
    mpz_init_zero(&r->local);
    return &r->local;
}

pv_obj_t int_result_end(int_result_t *r) {
    return r->obj != nullptr ? int_from_inline(r->obj) : int_from_mpz(&r->local);
}

bool is_int(pv_obj_t o) {
    return pv_obj_is_small_int(o) || pv_obj_is_type(o, &pv_type_int);
}

[[noreturn]] void raise_overflow_machine_word() {
    pv_raise_OverflowError_varg(PV_ERROR_TEXT("overflow converting long int to machine word"));
}

}  // namespace

// ---- construction --------------------------------------------------------------------

pv_obj_int_t *pv_obj_int_new_mpz(void) {
    pv_obj_int_t *o = pv_obj_malloc(pv_obj_int_t, &pv_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

pv_obj_t pv_obj_new_int(pv_int_t value) {
    if (PV_SMALL_INT_FITS(value)) {
        return PV_OBJ_NEW_SMALL_INT(value);
    }
    return pv_obj_new_int_from_ll(value);
}

pv_obj_t pv_obj_new_int_from_uint(pv_uint_t value) {
    if (value <= (pv_uint_t)PV_SMALL_INT_MAX) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)value);
    }
    return pv_obj_new_int_from_ull(value);
}

pv_obj_t pv_obj_new_int_from_ll(long long val) {
    if (val >= PV_SMALL_INT_MIN && val <= PV_SMALL_INT_MAX) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)val);
    }
    pv_obj_int_t *o = int_new_inline(MPZ_NUM_DIG_FOR_LL);
    mpz_set_from_ll(&o->mpz, val, true);
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_new_int_from_ull(unsigned long long val) {
    if (val <= (unsigned long long)PV_SMALL_INT_MAX) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)val);
    }
    pv_obj_int_t *o = int_new_inline(MPZ_NUM_DIG_FOR_LL);
    mpz_set_from_ll(&o->mpz, (long long)val, false);
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_new_int_from_str_len(const char **str, size_t len, bool neg, size_t base) {
    mpz_t z;
    mpz_init_zero(&z);
    *str += mpz_set_from_str(&z, *str, len, neg, (unsigned int)base);
    return int_from_mpz(&z);
}

pv_obj_t pv_obj_new_int_from_float(pv_float_t f) {
    if (f != f) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (f == __builtin_inff() || f == -__builtin_inff()) {
        pv_raise_OverflowError_varg(PV_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    if (f > -1073741824.0f && f < 1073741824.0f) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)f);
    }
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_float(&z, f);
    return int_from_mpz(&z);
}

pv_obj_t pv_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    // A machine word takes the bytes while the value stays a small int.
    pv_uint_t value = 0;
    for (size_t i = 0; i < len; i++) {
        if (value > 0x3FFFFF) {
            mpz_t z;
            mpz_init_zero(&z);
            mpz_set_from_bytes(&z, big_endian, len, buf);
            return int_from_mpz(&z);
        }
        value = value << 8 | (big_endian ? buf[i] : buf[len - 1 - i]);
    }
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)value);
}

// ---- queries --------------------------------------------------------------------------

pv_int_t pv_obj_int_get_checked(pv_obj_t self_in) {
    if (pv_obj_is_small_int(self_in)) {
        return PV_OBJ_SMALL_INT_VALUE(self_in);
    }
    pv_int_t v;
    if (!mpz_as_int_checked(&int_obj(self_in)->mpz, &v)) {
        raise_overflow_machine_word();
    }
    return v;
}

pv_int_t pv_obj_int_get_truncated(pv_obj_t self_in) {
    if (pv_obj_is_small_int(self_in)) {
        return PV_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_hash(&int_obj(self_in)->mpz);
}

int pv_obj_int_sign(pv_obj_t self_in) {
    if (pv_obj_is_small_int(self_in)) {
        pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &int_obj(self_in)->mpz;
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

pv_float_t pv_obj_int_as_float_impl(pv_obj_t self_in) {
    if (pv_obj_is_small_int(self_in)) {
        return (pv_float_t)PV_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_float(&int_obj(self_in)->mpz);
}

size_t pv_obj_int_bit_length_impl(pv_obj_t self_in) {
    if (pv_obj_is_small_int(self_in)) {
        pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
        uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
        return mag == 0 ? 0 : 32 - (size_t)__builtin_clz(mag);
    }
    const mpz_t *z = &int_obj(self_in)->mpz;
    if (z->len == 0) {
        return 0;
    }
    // The top digit's leading zeros counted as a 32-bit word.
    return MPZ_DIG_SIZE * (z->len + 1) - (size_t)__builtin_clz((uint32_t)z->dig[z->len - 1]);
}

bool pv_obj_int_fits_bytes(pv_obj_t self_in, size_t len, bool is_signed) {
    int sign = pv_obj_int_sign(self_in);
    if (sign < 0 && !is_signed) {
        return false;
    }
    if (sign == 0) {
        return true;
    }
    size_t bits = pv_obj_int_bit_length_impl(self_in);
    if (len >= SIZE_MAX / 8) {
        return true;
    }
    if (!is_signed) {
        return bits <= 8 * len;
    }
    // Signed: -2^(limit) .. 2^(limit) - 1 with limit = 8 * len - 1.
    if (len == 0) {
        return false;
    }
    size_t limit = 8 * len - 1;
    if (bits <= limit) {
        return true;
    }
    if (sign > 0 || bits != limit + 1) {
        return false;
    }
    // A negative value one bit longer fits only as exactly -2^limit.
    if (pv_obj_is_small_int(self_in)) {
        pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
        uint32_t mag = 0u - (uint32_t)v;
        return (mag & (mag - 1)) == 0;
    }
    const mpz_t *z = &int_obj(self_in)->mpz;
    for (size_t i = 0; i + 1 < z->len; i++) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

void pv_obj_int_to_bytes_impl(pv_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    if (pv_obj_is_small_int(self_in)) {
        // Two's complement: the sign fills the buffer, then the low bytes of the word
        // go to the less significant end.
        pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
        memset(buf, v < 0 ? 0xFF : 0x00, len);
        uint32_t u = (uint32_t)v;
        for (size_t i = 0; i < len && i < sizeof(u); i++) {
            buf[big_endian ? len - 1 - i : i] = (uint8_t)(u >> (8 * i));
        }
        return;
    }
    mpz_as_bytes(&int_obj(self_in)->mpz, big_endian, true, len, buf);
}

// ---- text -----------------------------------------------------------------------------

char *pv_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, pv_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    PV_ASSERT(base >= 2 && base <= 36);
    if (!is_int(self_in)) {
        self_in = pv_obj_new_int(pv_obj_get_int(self_in));
    }
    bool small = pv_obj_is_small_int(self_in);
    size_t num_bits = small ? 32 : mpz_max_num_bits(&int_obj(self_in)->mpz);
    size_t needed = pv_int_format_size(num_bits, (unsigned int)base, prefix, comma);
    if (*buf_size < needed) {
        *buf = m_new_data(char, needed);
        *buf_size = needed;
    }

    if (!small) {
        *fmt_size = mpz_as_str_inpl(&int_obj(self_in)->mpz, (unsigned int)base, prefix, base_char, comma, *buf);
        return *buf;
    }

    // A small int is written backwards from the end of the buffer.
    pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
    uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    char *end = *buf + *buf_size - 1;
    char *p = end;
    *p = '\0';
    const unsigned int group = base == 10 ? 3 : 4;
    unsigned int n_digits = 0;
    do {
        if (comma != 0 && n_digits > 0 && n_digits % group == 0) {
            *--p = comma;
        }
        unsigned int d = mag % (unsigned int)base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        mag /= (unsigned int)base;
        n_digits++;
    } while (mag != 0);
    size_t plen = strlen(prefix);
    p -= plen;
    memcpy(p, prefix, plen);
    if (v < 0) {
        *--p = '-';
    }
    *fmt_size = (size_t)(end - p);
    return p;
}

// ---- operations -------------------------------------------------------------------------

pv_obj_t pv_obj_int_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    small_mpz_t tmp;
    const mpz_t *z = mpz_of(self_in, &tmp);
    mpz_t r;
    mpz_init_zero(&r);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(!mpz_is_zero(z));
        case PV_UNARY_OP_HASH:
            return PV_OBJ_NEW_SMALL_INT(mpz_hash(z));
        case PV_UNARY_OP_POSITIVE:
        case PV_UNARY_OP_INT_MAYBE:
            return self_in;
        case PV_UNARY_OP_NEGATIVE:
            mpz_neg_inpl(&r, z);
            return int_from_mpz(&r);
        case PV_UNARY_OP_INVERT:
            mpz_not_inpl(&r, z);
            return int_from_mpz(&r);
        case PV_UNARY_OP_ABS:
            if (!mpz_is_neg(z)) {
                return self_in;
            }
            mpz_abs_inpl(&r, z);
            return int_from_mpz(&r);
        default:
            return PV_OBJ_NULL;
    }
}

pv_obj_t pv_obj_int_binary_op_extra_cases(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    if (rhs_in == pv_const_false || rhs_in == pv_const_true) {
        return pv_binary_op(op, lhs_in, PV_OBJ_NEW_SMALL_INT(rhs_in == pv_const_true));
    }
    if (op == PV_BINARY_OP_MULTIPLY || op == PV_BINARY_OP_INPLACE_MULTIPLY) {
        // int * sequence repeats the sequence: let the sequence do it.
        if (pv_obj_is_str_or_bytes(rhs_in) || pv_obj_is_type(rhs_in, &pv_type_tuple) ||
            pv_obj_is_type(rhs_in, &pv_type_list)) {
            return pv_binary_op(op, rhs_in, lhs_in);
        }
    }
    return PV_OBJ_NULL;
}

pv_obj_t pv_obj_int_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    if (!is_int(rhs_in)) {
        if (pv_obj_is_float(rhs_in)) {
            return pv_obj_float_binary_op(op, pv_obj_int_as_float_impl(lhs_in), rhs_in);
        }
        if (pv_obj_is_type(rhs_in, &pv_type_complex)) {
            return pv_obj_complex_binary_op(op, pv_obj_int_as_float_impl(lhs_in), 0, rhs_in);
        }
        return pv_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    small_mpz_t lhs_tmp, rhs_tmp;
    const mpz_t *lhs = mpz_of(lhs_in, &lhs_tmp);
    const mpz_t *rhs = mpz_of(rhs_in, &rhs_tmp);

    // The in-place forms of the int operations are the plain ones.
    if (op >= PV_BINARY_OP_INPLACE_OR && op <= PV_BINARY_OP_INPLACE_POWER) {
        op = (pv_binary_op_t)(op + (PV_BINARY_OP_OR - PV_BINARY_OP_INPLACE_OR));
    }

    switch (op) {
        case PV_BINARY_OP_LESS:
            return PV_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) < 0);
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) > 0);
        case PV_BINARY_OP_EQUAL:
            return PV_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) == 0);
        case PV_BINARY_OP_LESS_EQUAL:
            return PV_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) <= 0);
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) >= 0);
        case PV_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(rhs)) {
                pv_raise_ZeroDivisionError();
            }
            return pv_obj_new_float(mpz_as_float(lhs) / mpz_as_float(rhs));
        default:
            break;
    }

    // Results of known size go straight into their object: a sum or a bitwise result
    // takes at most one digit more than the longer operand, a product the digits of
    // both, a floor quotient one more than their difference (see mpz_divmod_inpl).
    const size_t longer = lhs->len > rhs->len ? lhs->len : rhs->len;
    switch (op) {
        case PV_BINARY_OP_ADD:
        case PV_BINARY_OP_SUBTRACT:
        case PV_BINARY_OP_OR:
        case PV_BINARY_OP_XOR:
        case PV_BINARY_OP_AND: {
            int_result_t r;
            mpz_t *res = int_result_begin(&r, longer + 1);
            if (op == PV_BINARY_OP_ADD) {
                mpz_add_inpl(res, lhs, rhs);
            } else if (op == PV_BINARY_OP_SUBTRACT) {
                mpz_sub_inpl(res, lhs, rhs);
            } else if (op == PV_BINARY_OP_OR) {
                mpz_or_inpl(res, lhs, rhs);
            } else if (op == PV_BINARY_OP_XOR) {
                mpz_xor_inpl(res, lhs, rhs);
            } else {
                mpz_and_inpl(res, lhs, rhs);
            }
            return int_result_end(&r);
        }
        case PV_BINARY_OP_MULTIPLY: {
            int_result_t r;
            mpz_mul_inpl(int_result_begin(&r, lhs->len + rhs->len), lhs, rhs);
            return int_result_end(&r);
        }
        case PV_BINARY_OP_FLOOR_DIVIDE:
        case PV_BINARY_OP_MODULO:
            if (mpz_is_zero(rhs)) {
                pv_raise_ZeroDivisionError();
            }
            if (rhs->len <= REM_STACK_DIGITS) {
                mpz_dig_t rem_dig[REM_STACK_DIGITS];
                mpz_t rem;
                mpz_init_fixed_from_int(&rem, rem_dig, REM_STACK_DIGITS, 0);
                if (op == PV_BINARY_OP_MODULO) {
                    // The quotient is not wanted: no digits are made for it.
                    mpz_divmod_inpl(nullptr, &rem, lhs, rhs);
                    return int_from_fixed(&rem);
                }
                size_t q_dig = (lhs->len < rhs->len ? 0 : lhs->len - rhs->len + 1) + 1;
                int_result_t r;
                mpz_divmod_inpl(int_result_begin(&r, q_dig), &rem, lhs, rhs);
                return int_result_end(&r);
            }
            break;
        default:
            break;
    }

    mpz_t res;
    mpz_init_zero(&res);
    switch (op) {
        case PV_BINARY_OP_LSHIFT:
        case PV_BINARY_OP_RSHIFT: {
            pv_int_t count = pv_obj_int_get_checked(rhs_in);
            if (count < 0) {
                pv_raise_ValueError(PV_ERROR_TEXT("negative shift count"));
            }
            if (op == PV_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(&res, lhs, (size_t)count);
            } else {
                mpz_shr_inpl(&res, lhs, (size_t)count);
            }
            break;
        }
        case PV_BINARY_OP_FLOOR_DIVIDE:
        case PV_BINARY_OP_MODULO:
        case PV_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(rhs)) {
                pv_raise_ZeroDivisionError();
            }
            mpz_t rem;
            mpz_init_zero(&rem);
            if (op == PV_BINARY_OP_MODULO) {
                // The quotient is not wanted: no digits are made for it.
                mpz_divmod_inpl(nullptr, &rem, lhs, rhs);
                return int_from_mpz(&rem);
            }
            mpz_divmod_inpl(&res, &rem, lhs, rhs);
            if (op == PV_BINARY_OP_FLOOR_DIVIDE) {
                mpz_deinit(&rem);
            } else {
                pv_obj_t items[2];
                items[0] = int_from_mpz(&res);
                items[1] = int_from_mpz(&rem);
                return pv_obj_new_tuple(2, items);
            }
            break;
        }
        case PV_BINARY_OP_POWER:
            if (mpz_is_neg(rhs)) {
                // A negative exponent gives a float.
                return pv_obj_float_binary_op(PV_BINARY_OP_POWER, mpz_as_float(lhs),
                                              pv_obj_new_float(mpz_as_float(rhs)));
            }
            mpz_pow_inpl(&res, lhs, rhs);
            break;
        default:
            return PV_OBJ_NULL;
    }
    return int_from_mpz(&res);
}
