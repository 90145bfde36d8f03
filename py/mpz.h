// Arbitrary-precision integers: sign and magnitude over 16-bit digits, least
// significant first. This layer knows nothing of objects; the int type (py/objint.h)
// wraps one mpz_t per heap integer and turns results back into small ints.
//
// Every operation writes a destination that may alias an operand. Results are always
// normalised (no leading zero digits) and zero is never negative. Digit arrays come
// from the GC heap as pointer-free blocks; a number with `fixed_dig` set works in a
// buffer owned by its caller (small ints taking part in big operations live in two
// digits on the machine stack, short int objects right after their record) and is
// never grown or freed; an operation whose result fits such a destination, which is
// not one of its operands, computes the result straight into it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/pvconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE 16
#define MPZ_DIG_MASK ((mpz_dbl_dig_t)0xFFFF)
// Digits that hold any machine word, and any 64-bit value.
#define MPZ_NUM_DIG_FOR_INT ((sizeof(pv_int_t) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)
#define MPZ_NUM_DIG_FOR_LL ((sizeof(long long) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)

struct mpz_t {
    // One word: the sign, whether the digit buffer belongs to someone else, and the
    // number of digits allocated.
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;       // digits in use; 0 for zero
    mpz_dig_t *dig;   // least significant first
};

// The largest digit count the 30-bit `alloc` field can describe.
#define MPZ_ALLOC_MAX (((size_t)1 << 30) - 1)

static inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
static inline bool mpz_is_neg(const mpz_t *z) {
    return z->neg != 0;
}
// Bits the magnitude can occupy (a bound for text buffers).
static inline size_t mpz_max_num_bits(const mpz_t *z) {
    return z->len * MPZ_DIG_SIZE;
}

// ---- set-up and release ----------------------------------------------------------
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, pv_int_t val);
// A number over the caller's `alloc` digits (at least MPZ_NUM_DIG_FOR_INT for any val).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, pv_int_t val);
void mpz_deinit(mpz_t *z);
// A heap copy (record and digits) of src; release it with mpz_free.
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);
// Grows the digit array of a non-fixed number to hold at least `need` digits.
void mpz_need_dig(mpz_t *z, size_t need);

// ---- assignment ------------------------------------------------------------------
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, pv_int_t val);
// val is read as signed or as unsigned 64 bits.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The float truncated toward zero; a finite value is expected.
void mpz_set_from_float(mpz_t *z, pv_float_t f);
// Digits 0-9, a-z, A-Z below `base` (2..36), `_` skipped; stops at the first other
// byte. Returns the bytes consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// An unsigned magnitude from len bytes in the given order.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// ---- comparison and arithmetic ----------------------------------------------------
// <0, 0 or >0 as z1 is less than, equal to or greater than z2.
int mpz_cmp(const mpz_t *z1, const mpz_t *z2);
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// dest = ~z = -z - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// Floors: a negative number that loses a 1 bit rounds toward negative infinity.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Bitwise operations behave as on infinite two's-complement values.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs to the power rhs; an exponent of 0 gives 1, a negative one or a zero base 0.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: the remainder takes the divisor's sign. rhs must not be zero, and
// quo and rem must be distinct; quo may be null when only the remainder is wanted.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// ---- conversion -------------------------------------------------------------------
// The low 32 bits of the magnitude, negated for a negative number.
pv_int_t mpz_hash(const mpz_t *z);
// The same value as a machine word, when it fits (else false and *value untouched).
bool mpz_as_int_checked(const mpz_t *z, pv_int_t *value);
// len bytes in the given order: two's complement for a negative value, the rest filled
// with the sign. False when the value does not fit (the bytes are written anyway).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// Single precision; beyond the float range gives infinity.
pv_float_t mpz_as_float(const mpz_t *z);
// Writes "-", the prefix and the digits in `base` (2..36, letters from base_char), with
// `comma` (0 for none) between groups of 3 (base 10) or 4 digits, then a NUL, into str
// (room from pv_int_format_size). Returns the length without the NUL.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma,
                       char *str);
