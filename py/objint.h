// The int type. Values from -2^30 to 2^30 - 1 are small ints in the object word;
// everything else is a heap `int` object holding an mpz_t. Every operation hands
// back a small int whenever its result fits, so an int object never holds a small
// value after arithmetic.
//
// py/objint.cpp holds what works the same for both forms (the type record, int(),
// printing, the methods; the small-int helpers of the runtime are inline here); py/objint_mpz.cpp
// holds everything that looks inside int objects. The constructors and queries the
// object layer itself calls (pv_obj_new_int, pv_obj_int_get_checked, ...) are
// declared in py/obj.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/mpz.h"
#include "py/obj.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"

struct pv_obj_int_t {
    pv_obj_base_t base;
    mpz_t mpz;
};

// ---- construction (a small int whenever the value fits) ---------------------------
pv_obj_t pv_obj_new_int_from_ll(long long val);
pv_obj_t pv_obj_new_int_from_ull(unsigned long long val);
// An int object holding zero, for callers that fill its mpz themselves.
pv_obj_int_t *pv_obj_int_new_mpz(void);
// The digit run at *str in `base` (digits below the base and `_`), negated when neg;
// *str is advanced past what was taken.
pv_obj_t pv_obj_new_int_from_str_len(const char **str, size_t len, bool neg, size_t base);
// Truncates toward zero. ValueError for NaN, OverflowError for infinity.
pv_obj_t pv_obj_new_int_from_float(pv_float_t f);
// The unsigned value of len bytes in the given order.
pv_obj_t pv_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);

// ---- queries (small ints and int objects alike) ------------------------------------
// Bits of the magnitude (0 for 0).
size_t pv_obj_int_bit_length_impl(pv_obj_t self_in);
// Whether the value fits len bytes, as two's complement when is_signed.
bool pv_obj_int_fits_bytes(pv_obj_t self_in, size_t len, bool is_signed);
// Writes len bytes of two's complement in the given order, filled with the sign past
// the value (truncated when it does not fit).
void pv_obj_int_to_bytes_impl(pv_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);

// ---- the type's slots -----------------------------------------------------------
pv_obj_t pv_obj_int_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args);
void pv_obj_int_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind);
pv_obj_t pv_obj_int_unary_op(pv_unary_op_t op, pv_obj_t self_in);
// lhs is a small int or an int object; rhs anything. Null means not supported.
pv_obj_t pv_obj_int_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in);
// The right operand is neither an int nor a float nor a complex: booleans count as 0
// and 1, and an int times a sequence repeats the sequence.
pv_obj_t pv_obj_int_binary_op_extra_cases(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in);

// ---- text ---------------------------------------------------------------------------
// Buffer bytes that pv_obj_int_formatted needs for a magnitude of num_bits bits in
// `base`, with the sign, the prefix, the grouping characters and a NUL.
size_t pv_int_format_size(size_t num_bits, unsigned int base, const char *prefix, char comma);

// ---- small-int helpers of the runtime (floor semantics) ---------------------------
// denom must not be 0 (the runtime checks first); a -1 divisor negates, which can
// leave the small-int range.
// Inline: the interpreter's small-int fast path uses them.
inline pv_int_t pv_small_int_floor_divide(pv_int_t num, pv_int_t denom) {
    if (denom == 0) {
        return 0;
    }
    if (denom == -1) {
        return -num;
    }
    // Truncating division rounds toward zero; moving the numerator away from zero by
    // |denom| - 1 first makes it round down when the signs differ.
    if (num < 0 && denom > 0) {
        num = num + 1 - denom;
    } else if (num > 0 && denom < 0) {
        num = num - denom - 1;
    }
    return num / denom;
}

inline pv_int_t pv_small_int_modulo(pv_int_t dividend, pv_int_t divisor) {
    if (divisor == -1) {
        return 0;
    }
    pv_int_t r = dividend % divisor;
    if (r != 0 && (r < 0) != (divisor < 0)) {
        r += divisor;
    }
    return r;
}

