// Arbitrary-precision integer arithmetic on 16-bit digits.
//
// The functions named mpn_* work on bare magnitudes (digit arrays, least significant
// first) and know nothing of signs or allocation. The mpz_* operations above them
// handle signs, compute every result into a freshly allocated digit array and only
// then install it in the destination, so a destination may alias an operand and an
// allocation failure (which raises) leaves every operand as it was.
#include "py/mpz.h"

#include <string.h>

#include "py/malloc.h"
#include "py/misc.h"

namespace {

// ---- magnitudes -------------------------------------------------------------------

// Digits in use once the leading zero digits are dropped.
size_t mpn_normalise(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        len--;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Two adjacent digits as one 32-bit word (the lower digit in the low half), for the
// inner loops of multiplication and division: on a little-endian machine that is the
// word in memory, so a loop step handles two digits with one 32 x 32 -> 64 multiply.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && MPZ_DIG_SIZE == 16
#define MPZ_DIG_PAIRS 1
inline uint32_t dig_pair_load(const mpz_dig_t *d) {
    uint32_t w;
    memcpy(&w, d, sizeof(w));
    return w;
}
inline void dig_pair_store(mpz_dig_t *d, uint32_t w) {
    memcpy(d, &w, sizeof(w));
}
#else
#define MPZ_DIG_PAIRS 0
#endif

// out = a + b with alen >= blen; out has room for alen + 1 digits and may be a or b.
size_t mpn_add(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
#if MPZ_DIG_PAIRS
    // Two digits per step, each read before its place in out is written.
    for (; i + 2 <= blen; i += 2) {
        uint64_t sum = (uint64_t)dig_pair_load(a + i) + dig_pair_load(b + i) + carry;
        dig_pair_store(out + i, (uint32_t)sum);
        carry = (mpz_dbl_dig_t)(sum >> 32);
    }
    if (i < blen) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        out[i++] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i + 2 <= alen; i += 2) {
        uint32_t sum = dig_pair_load(a + i) + carry;
        dig_pair_store(out + i, sum);
        carry = sum < carry;
    }
#endif
    for (; i < blen; i++) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        out[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; i++) {
        carry += a[i];
        out[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        out[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// out = a - b with a >= b; out has room for alen digits and may be a or b.
size_t mpn_sub(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
#if MPZ_DIG_PAIRS
    // Two digits per step, each read before its place in out is written.
    for (; i + 2 <= blen; i += 2) {
        int64_t diff = (int64_t)dig_pair_load(a + i) - dig_pair_load(b + i) + borrow;
        dig_pair_store(out + i, (uint32_t)diff);
        borrow = (mpz_dbl_dig_signed_t)(diff >> 32);  // 0 or -1
    }
    if (i < blen) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        out[i++] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i + 2 <= alen; i += 2) {
        uint32_t w = dig_pair_load(a + i);
        dig_pair_store(out + i, w + (uint32_t)borrow);
        borrow = borrow != 0 && w == 0 ? -1 : 0;
    }
#endif
    for (; i < blen; i++) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        out[i] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;  // 0 or -1
    }
    for (; i < alen; i++) {
        borrow += a[i];
        out[i] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    PV_ASSERT(borrow == 0);
    return mpn_normalise(out, alen);
}

// out[0 .. n] += m * b[0 .. n) for one digit m; returns the carry out of out[n - 1]
// (at most one digit).
__attribute__((noinline)) mpz_dbl_dig_t mpn_addmul_1(mpz_dig_t *out, const mpz_dig_t *b, size_t n, mpz_dbl_dig_t m) {
    size_t j = 0;
    mpz_dbl_dig_t carry = 0;
#if MPZ_DIG_PAIRS
    for (; j + 2 <= n; j += 2) {
        // m * pair + pair + carry < 2^48 + 2^32 + 2^16: the carry stays one digit.
        uint64_t p = (uint64_t)m * dig_pair_load(b + j) + dig_pair_load(out + j) + carry;
        dig_pair_store(out + j, (uint32_t)p);
        carry = (mpz_dbl_dig_t)(p >> 32);
    }
#endif
    for (; j < n; j++) {
        // m * b[j] + out[j] + carry never exceeds 2^32 - 1.
        carry += out[j] + m * b[j];
        out[j] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    return carry;
}

// Exchanges two digit-array operands with their lengths.
inline void swap_operands(const mpz_dig_t *&a, size_t &alen, const mpz_dig_t *&b, size_t &blen) {
    const mpz_dig_t *t = a;
    a = b;
    b = t;
    size_t tlen = alen;
    alen = blen;
    blen = tlen;
}

// out = a * b, schoolbook; out holds alen + blen zeroed digits and aliases neither.
// The longer operand runs in the inner loop; the digits are the same either way.
size_t mpn_mul(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen > blen) {
        swap_operands(a, alen, b, blen);
    }
    for (size_t i = 0; i < alen; i++) {
        mpz_dbl_dig_t ai = a[i];
        if (ai == 0) {
            continue;
        }
        out[i + blen] = (mpz_dig_t)mpn_addmul_1(out + i, b, blen, ai);
    }
    return mpn_normalise(out, alen + blen);
}

// Long division works on limbs of two digits (32 bits): each quotient step then yields
// two digits, and each multiply-subtract step takes a whole limb with one 32 x 32 -> 64
// multiply, so the division does a quarter of the digit-wise work. The limbs are
// copies (built and taken apart digit by digit), so the digit order in memory does
// not matter.
typedef uint32_t mpz_limb_t;

// Limbs holding n digits.
constexpr size_t limbs_for_digits(size_t n) {
    return (n + 1) / 2;
}

// Limbs of scratch mpn_divmod needs: the working dividend (one limb more than the
// dividend; the quotient limbs replace its top as they are found) and the normalised
// divisor.
constexpr size_t divmod_work_limbs(size_t nlen, size_t dlen) {
    return limbs_for_digits(nlen) + 1 + limbs_for_digits(dlen);
}

// out = d[0 .. n) as limbs; returns the number of limbs written.
size_t limbs_from_digits(mpz_limb_t *out, const mpz_dig_t *d, size_t n) {
    size_t k = 0;
    for (; 2 * k + 1 < n; k++) {
#if MPZ_DIG_PAIRS
        out[k] = dig_pair_load(d + 2 * k);
#else
        out[k] = (mpz_limb_t)d[2 * k] | (mpz_limb_t)d[2 * k + 1] << MPZ_DIG_SIZE;
#endif
    }
    if (2 * k < n) {
        out[k] = d[2 * k];
        k++;
    }
    return k;
}

// out[0 .. n) = the low n digits of the limbs l.
void digits_from_limbs(mpz_dig_t *out, size_t n, const mpz_limb_t *l) {
    for (size_t i = 0; i < n; i++) {
        out[i] = (mpz_dig_t)(l[i / 2] >> (i % 2 * MPZ_DIG_SIZE));
    }
}

// u[0 .. n) -= q * v[0 .. n) for one limb q; returns what is left to subtract from
// u[n]: the product's high limb plus the last borrow. That fits a limb: a high limb of
// 2^32 - 1 leaves a zero low limb, which borrows nothing.
// Kept out of line: inlined into the division loop, the register-starved 32-bit
// build spills the carry and the multiplier.
__attribute__((noinline)) mpz_limb_t mpn_submul_1(mpz_limb_t *u, const mpz_limb_t *v, size_t n, mpz_limb_t q) {
    mpz_limb_t carry = 0;
    // One limb: the product plus the carry in, subtracted; the new carry is the
    // product's high limb plus the borrow.
#define MPN_SUBMUL_STEP(k) \
    do { \
        uint64_t p = (uint64_t)q * v[k] + carry; \
        mpz_limb_t w = u[k]; \
        mpz_limb_t d = w - (mpz_limb_t)p; \
        u[k] = d; \
        carry = (mpz_limb_t)(p >> 32) + (d > w); \
    } while (0)
    // Four limbs per pass: a quarter of the loop overhead of this, the division's
    // inner loop.
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        MPN_SUBMUL_STEP(i);
        MPN_SUBMUL_STEP(i + 1);
        MPN_SUBMUL_STEP(i + 2);
        MPN_SUBMUL_STEP(i + 3);
    }
    for (; i < n; i++) {
        MPN_SUBMUL_STEP(i);
    }
#undef MPN_SUBMUL_STEP
    return carry;
}

// Leading zero bits of a non-zero limb.
unsigned int limb_clz(mpz_limb_t l) {
    return (unsigned int)__builtin_clzl((unsigned long)l) - (unsigned int)(sizeof(unsigned long) * 8 - 32);
}

// A normalised limb divisor (top bit set) with its reciprocal floor((2^64 - 1) / d) -
// 2^32: dividing two limbs by it then takes two multiplies and a few corrections
// instead of a 64 / 32 division, which 32-bit machines do in software.
struct limb_divisor_t {
    mpz_limb_t d;
    mpz_limb_t inv;
};

limb_divisor_t limb_divisor(mpz_limb_t d) {
    return {d, (mpz_limb_t)(~(uint64_t)0 / d - ((uint64_t)1 << 32))};
}

// (hi * 2^32 + lo) / d for hi < d: the quotient limb, the remainder in *r. The
// estimate from the reciprocal is at most one off either way and is corrected.
inline mpz_limb_t limb_div_2by1(mpz_limb_t hi, mpz_limb_t lo, limb_divisor_t div, mpz_limb_t *r) {
    uint64_t q = (uint64_t)div.inv * hi + ((uint64_t)hi << 32 | lo);
    mpz_limb_t q1 = (mpz_limb_t)(q >> 32) + 1;
    const mpz_limb_t q0 = (mpz_limb_t)q;
    mpz_limb_t rem = lo - q1 * div.d;
    // The estimate is one too big about half the time: corrected without a branch,
    // which would be mispredicted as often.
    const mpz_limb_t too_big = (mpz_limb_t)0 - (mpz_limb_t)(rem > q0);
    q1 += too_big;
    rem += too_big & div.d;
    if (__builtin_expect(rem >= div.d, 0)) {
        q1++;
        rem -= div.d;
    }
    *r = rem;
    return q1;
}

// Limb i of the digits d[0 .. n) (zero beyond them).
inline mpz_limb_t limb_of_digits(const mpz_dig_t *d, size_t n, size_t i) {
    if (2 * i + 1 < n) {
#if MPZ_DIG_PAIRS
        return dig_pair_load(d + 2 * i);
#else
        return (mpz_limb_t)d[2 * i] | (mpz_limb_t)d[2 * i + 1] << MPZ_DIG_SIZE;
#endif
    }
    return 2 * i < n ? d[2 * i] : 0;
}

// Short division by a divisor of one limb (one or two digits), straight from the
// digits: the divisor is normalised and the dividend's limbs are shifted by the same
// amount as they are read, so no working copy is made. quo (when given) receives
// qdigits digits.
size_t mpn_divmod_1(mpz_dig_t *quo, size_t qdigits, mpz_dig_t *rem, const mpz_dig_t *num, size_t nlen,
                    mpz_limb_t den) {
    const unsigned int s = limb_clz(den);
    const limb_divisor_t div = limb_divisor(den << s);
    const size_t ul = limbs_for_digits(nlen);
    mpz_limb_t next = limb_of_digits(num, nlen, ul - 1);
    // The bits the shift moves out of the top limb start the running remainder.
    mpz_limb_t r = s == 0 ? 0 : next >> (32 - s);
    for (size_t i = ul; i-- > 0;) {
        const mpz_limb_t cur = next;
        next = i == 0 ? 0 : limb_of_digits(num, nlen, i - 1);
        const mpz_limb_t lo = s == 0 ? cur : cur << s | next >> (32 - s);
        const mpz_limb_t q = limb_div_2by1(r, lo, div, &r);
        if (quo != nullptr) {
            if (2 * i < qdigits) {
                quo[2 * i] = (mpz_dig_t)q;
            }
            if (2 * i + 1 < qdigits) {
                quo[2 * i + 1] = (mpz_dig_t)(q >> MPZ_DIG_SIZE);
            }
        }
    }
    r >>= s;
    rem[0] = (mpz_dig_t)r;
    if (r >> MPZ_DIG_SIZE != 0) {
        rem[1] = (mpz_dig_t)(r >> MPZ_DIG_SIZE);
        return 2;
    }
    return r != 0 ? 1 : 0;
}

// Truncating division of magnitudes, num >= den > 0 (both normalised). quo receives
// nlen - dlen + 1 digits (none when it is null) and rem dlen digits (the remainder).
// work holds divmod_work_limbs(nlen, dlen) limbs (none for a divisor of one limb, at
// most two digits). Returns the remainder's length; *qlen gets the quotient's.
size_t mpn_divmod(mpz_dig_t *quo, size_t *qlen, mpz_dig_t *rem, mpz_limb_t *work, const mpz_dig_t *num,
                  size_t nlen, const mpz_dig_t *den, size_t dlen) {
    const size_t qdigits = nlen - dlen + 1;
    if (dlen <= 2) {
        size_t rlen = mpn_divmod_1(quo, qdigits, rem, num, nlen, limb_of_digits(den, dlen, 0));
        if (quo != nullptr) {
            *qlen = mpn_normalise(quo, qdigits);
        }
        return rlen;
    }

    mpz_limb_t *u = work;
    size_t ul = limbs_from_digits(u, num, nlen);
    mpz_limb_t *v = u + ul + 1;
    size_t vl = limbs_from_digits(v, den, dlen);
    // Quotient limb j goes to u[j + vl], which the step for j has just emptied (the
    // running remainder is then below the divisor) and later steps do not read.
    const mpz_limb_t *q = u + vl;

    // Knuth's algorithm D. Normalise so that the divisor's top limb has its high
    // bit set: the quotient limb estimates are then at most 2 too big.
    const unsigned int s = limb_clz(v[vl - 1]);
    u[ul] = 0;
    if (s != 0) {
        for (size_t i = vl - 1; i > 0; i--) {
            v[i] = v[i] << s | v[i - 1] >> (32 - s);
        }
        v[0] <<= s;
        for (size_t i = ul; i > 0; i--) {
            u[i] = u[i] << s | u[i - 1] >> (32 - s);
        }
        u[0] <<= s;
    }

    const mpz_limb_t vtop = v[vl - 1];
    const mpz_limb_t vnext = v[vl - 2];
    const limb_divisor_t vdiv = limb_divisor(vtop);
    for (size_t j = ul - vl + 1; j-- > 0;) {
        // Estimate the limb from the top two dividend limbs and the top divisor
        // limb (capped at 2^32 - 1), and correct it with the next divisor limb
        // (after this it is at most one too big). The test is repeated only while
        // rhat fits a limb.
        mpz_limb_t qhat, rhat;
        bool rhat_fits = true;
        if (u[j + vl] < vtop) {
            qhat = limb_div_2by1(u[j + vl], u[j + vl - 1], vdiv, &rhat);
        } else {
            // The top dividend limb equals the divisor's: the estimate is capped.
            qhat = 0xFFFFFFFFu;
            rhat = u[j + vl - 1] + vtop;
            rhat_fits = rhat >= vtop;
        }
        while (rhat_fits && (uint64_t)qhat * vnext > ((uint64_t)rhat << 32 | u[j + vl - 2])) {
            qhat--;
            rhat += vtop;
            rhat_fits = rhat >= vtop;
        }

        // Subtract qhat times the divisor from the running dividend.
        const mpz_limb_t carry = mpn_submul_1(u + j, v, vl, qhat);
        const mpz_limb_t high = u[j + vl];
        u[j + vl] = high - carry;

        // The running value went negative: the limb was one too big, add back.
        if (high < carry) {
            qhat--;
            uint64_t sum = 0;
            for (size_t i = 0; i < vl; i++) {
                sum += (uint64_t)u[i + j] + v[i];
                u[i + j] = (mpz_limb_t)sum;
                sum >>= 32;
            }
            u[j + vl] += (mpz_limb_t)sum;
        }
        u[j + vl] = qhat;
    }

    // The remainder is the low limbs, shifted back.
    if (s != 0) {
        for (size_t i = 0; i + 1 < vl; i++) {
            u[i] = u[i] >> s | u[i + 1] << (32 - s);
        }
        u[vl - 1] >>= s;
    }

    if (quo != nullptr) {
        digits_from_limbs(quo, qdigits, q);
        *qlen = mpn_normalise(quo, qdigits);
    }
    digits_from_limbs(rem, dlen, u);
    return mpn_normalise(rem, dlen);
}

// The three bitwise operations, on infinite two's-complement values.
enum class bitwise_op { AND, OR, XOR };

// out = a op b where a negative operand (aneg, bneg) is converted to two's complement
// on the fly and the result, negative when rneg, is converted back. out has room for
// max(alen, blen) + 1 digits: the magnitude of a negative result can need one more.
size_t mpn_bitwise(mpz_dig_t *out, bitwise_op op, const mpz_dig_t *a, size_t alen, bool aneg, const mpz_dig_t *b,
                   size_t blen, bool bneg, bool rneg) {
    size_t n = alen > blen ? alen : blen;
    if (!aneg && !bneg) {
        // Two magnitudes: no conversions, and past the shorter operand AND gives zero
        // digits while OR and XOR copy the longer one.
        if (alen < blen) {
            swap_operands(a, alen, b, blen);
        }
        for (size_t i = 0; i < blen; i++) {
            out[i] = op == bitwise_op::AND ? (mpz_dig_t)(a[i] & b[i])
                     : op == bitwise_op::OR ? (mpz_dig_t)(a[i] | b[i])
                                            : (mpz_dig_t)(a[i] ^ b[i]);
        }
        if (op == bitwise_op::AND) {
            return mpn_normalise(out, blen);
        }
        if (alen > blen) {
            memcpy(out + blen, a + blen, (alen - blen) * sizeof(mpz_dig_t));
        }
        return mpn_normalise(out, alen);
    }
    // Each carry starts at 1: two's complement is the inverted digits plus one.
    mpz_dbl_dig_t carry_a = 1, carry_b = 1, carry_r = 1;
    for (size_t i = 0; i <= n; i++) {
        mpz_dbl_dig_t da = i < alen ? a[i] : 0;
        mpz_dbl_dig_t db = i < blen ? b[i] : 0;
        if (aneg) {
            da = (da ^ MPZ_DIG_MASK) + carry_a;
            carry_a = da >> MPZ_DIG_SIZE;
            da &= MPZ_DIG_MASK;
        }
        if (bneg) {
            db = (db ^ MPZ_DIG_MASK) + carry_b;
            carry_b = db >> MPZ_DIG_SIZE;
            db &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t r = op == bitwise_op::AND ? (da & db) : op == bitwise_op::OR ? (da | db) : (da ^ db);
        if (rneg) {
            r = (r ^ MPZ_DIG_MASK) + carry_r;
            carry_r = r >> MPZ_DIG_SIZE;
            r &= MPZ_DIG_MASK;
        }
        out[i] = (mpz_dig_t)r;
    }
    return mpn_normalise(out, n + 1);
}

// ---- digit arrays ------------------------------------------------------------------

// A zeroed, pointer-free array of n digits (none for n = 0). Raises the memory error.
mpz_dig_t *dig_alloc(size_t n) {
    if (n == 0) {
        return nullptr;
    }
    if (n > MPZ_ALLOC_MAX) {
        m_malloc_fail(MPZ_ALLOC_MAX * sizeof(mpz_dig_t));
    }
    return m_new_data(mpz_dig_t, n);
}

void dig_free(mpz_dig_t *dig) {
    if (dig != nullptr) {
        m_free(dig);
    }
}

// Where an operation builds a result of up to n digits (zeroed): straight in a fixed
// destination that has the room and shares no digits with an operand (b may be null),
// else a new array from dig_alloc. Either way mpz_install then makes it the result.
mpz_dig_t *result_dig(mpz_t *dest, size_t n, const mpz_t *a, const mpz_t *b) {
    if (dest->fixed_dig && n <= dest->alloc && dest->dig != a->dig && (b == nullptr || dest->dig != b->dig)) {
        if (n > 0) {
            memset(dest->dig, 0, n * sizeof(mpz_dig_t));
        }
        return dest->dig;
    }
    return dig_alloc(n);
}

// Makes dest hold the computed result dig[0..len): dest's own fixed digits (from
// result_dig), or an array of alloc digits from dig_alloc, now owned by dest. A fixed
// destination takes a copy of the latter instead.
void mpz_install(mpz_t *dest, mpz_dig_t *dig, size_t alloc, size_t len, bool neg) {
    if (dest->fixed_dig) {
        if (dig != dest->dig) {
            PV_ASSERT(len <= dest->alloc);
            if (len > 0) {
                memcpy(dest->dig, dig, len * sizeof(mpz_dig_t));
            }
            dig_free(dig);
        }
    } else {
        dig_free(dest->dig);
        dest->dig = dig;
        dest->alloc = alloc;
    }
    dest->len = len;
    dest->neg = neg && len > 0;
}

// dest = a + (b with sign b_neg): addition and subtraction by sign and magnitude.
void add_signed(mpz_t *dest, const mpz_t *a, const mpz_t *b, bool b_neg) {
    const mpz_t *big = a;
    const mpz_t *small = b;
    bool big_neg = a->neg;
    bool small_neg = b_neg;
    if (mpn_cmp(a->dig, a->len, b->dig, b->len) < 0) {
        big = b;
        small = a;
        big_neg = b_neg;
        small_neg = a->neg;
    }
    size_t alloc = big->len + 1;
    mpz_dig_t *dig = result_dig(dest, alloc, a, b);
    size_t len;
    if (big_neg == small_neg) {
        len = mpn_add(dig, big->dig, big->len, small->dig, small->len);
    } else {
        len = mpn_sub(dig, big->dig, big->len, small->dig, small->len);
    }
    mpz_install(dest, dig, alloc, len, big_neg);
}

// dest = z's magnitude plus one (delta = 1) or minus one (delta = -1), with sign neg.
void mag_step(mpz_t *dest, const mpz_t *z, int delta, bool neg) {
    static const mpz_dig_t one = 1;
    size_t alloc = z->len + 1;
    mpz_dig_t *dig = dig_alloc(alloc);
    size_t len;
    if (delta > 0) {
        len = z->len == 0 ? (dig[0] = 1, 1) : mpn_add(dig, z->dig, z->len, &one, 1);
    } else {
        len = mpn_sub(dig, z->dig, z->len, &one, 1);
    }
    mpz_install(dest, dig, alloc, len, neg);
}

void bitwise(mpz_t *dest, bitwise_op op, const mpz_t *lhs, const mpz_t *rhs) {
    bool aneg = lhs->neg, bneg = rhs->neg;
    bool rneg = op == bitwise_op::AND ? (aneg && bneg) : op == bitwise_op::OR ? (aneg || bneg) : (aneg != bneg);
    size_t alloc = (lhs->len > rhs->len ? lhs->len : rhs->len) + 1;
    mpz_dig_t *dig = result_dig(dest, alloc, lhs, rhs);
    size_t len = mpn_bitwise(dig, op, lhs->dig, lhs->len, aneg, rhs->dig, rhs->len, bneg, rneg);
    mpz_install(dest, dig, alloc, len, rneg);
}

// Value of a digit character in any base up to 36, or 36 for anything else.
unsigned int char_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return (unsigned int)(c - 'a') + 10;
    }
    return 36;
}

}  // namespace

// ---- set-up and release --------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, pv_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, pv_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        dig_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    mpz_set(z, src);
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del_obj(mpz_t, z);
    }
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need <= z->alloc) {
        return;
    }
    PV_ASSERT(!z->fixed_dig);
    if (need > MPZ_ALLOC_MAX) {
        m_malloc_fail(MPZ_ALLOC_MAX * sizeof(mpz_dig_t));
    }
    z->dig = z->dig == nullptr ? m_new_data(mpz_dig_t, need) : m_renew(mpz_dig_t, z->dig, need);
    z->alloc = need;
}

// ---- assignment -----------------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len > 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, pv_int_t val) {
    mpz_set_from_ll(z, val, true);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ULL - (unsigned long long)val : (unsigned long long)val;
    if (mag <= 0xFFFFFFFFu) {
        // Word-sized values (every small int among them) without 64-bit shifts.
        const uint32_t m = (uint32_t)mag;
        const size_t n = m == 0 ? 0 : m <= MPZ_DIG_MASK ? 1 : 2;
        mpz_need_dig(z, n);
        if (n > 0) {
            z->dig[0] = (mpz_dig_t)m;
        }
        if (n > 1) {
            z->dig[1] = (mpz_dig_t)(m >> MPZ_DIG_SIZE);
        }
        z->len = n;
        z->neg = neg;
        return;
    }
    size_t n = 0;
    for (unsigned long long m = mag; m != 0; m >>= MPZ_DIG_SIZE) {
        n++;
    }
    mpz_need_dig(z, n);
    for (size_t i = 0; i < n; i++) {
        z->dig[i] = (mpz_dig_t)(mag & MPZ_DIG_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = n;
    z->neg = neg;
}

void mpz_set_from_float(mpz_t *z, pv_float_t f) {
    uint32_t u = __builtin_bit_cast(uint32_t, f);
    int exp = (int)((u >> 23) & 0xFF) - 127;
    uint32_t mant = (u & 0x7FFFFF) | 0x800000;
    if (exp < 0 || exp == 128) {
        // Below 1 (zeros and subnormals included) truncates to 0; infinities and NaN
        // are the caller's to reject.
        mpz_set_from_int(z, 0);
        return;
    }
    if (exp < 23) {
        mpz_set_from_ll(z, mant >> (23 - exp), false);
    } else {
        mpz_set_from_ll(z, mant, false);
        mpz_shl_inpl(z, z, (size_t)(exp - 23));
    }
    z->neg = (u >> 31) != 0 && z->len > 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    PV_ASSERT(base >= 2 && base <= 36);
    // Find the digit run first, to size the array once.
    size_t n_chars = 0;
    size_t consumed = 0;
    for (; consumed < len; consumed++) {
        unsigned char c = (unsigned char)str[consumed];
        if (c == '_') {
            continue;
        }
        if (char_digit_value(c) >= base) {
            break;
        }
        n_chars++;
    }
    // At most 6 bits per character (base 36), and one digit of slack.
    unsigned int bits_per_char = 32 - (unsigned int)__builtin_clz(base - 1);
    size_t alloc = n_chars * bits_per_char / MPZ_DIG_SIZE + 1;
    mpz_dig_t *dig = dig_alloc(alloc);
    size_t dlen = 0;

    // Characters are taken in chunks: value = value * base^k + chunk, with base^k kept
    // within one digit so the multiply-add stays in a double digit.
    mpz_dbl_dig_t mult = 1, chunk = 0;
    for (size_t i = 0; i <= consumed; i++) {
        bool end = i == consumed;
        if (!end) {
            if (str[i] == '_') {
                continue;
            }
            chunk = chunk * base + char_digit_value((unsigned char)str[i]);
            mult *= base;
        }
        if (mult != 1 && (end || mult * base > MPZ_DIG_MASK + 1)) {
            mpz_dbl_dig_t carry = chunk;
            for (size_t j = 0; j < dlen; j++) {
                carry += (mpz_dbl_dig_t)dig[j] * mult;
                dig[j] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
                carry >>= MPZ_DIG_SIZE;
            }
            if (carry != 0) {
                PV_ASSERT(dlen < alloc);
                dig[dlen++] = (mpz_dig_t)carry;
            }
            mult = 1;
            chunk = 0;
        }
    }
    mpz_install(z, dig, alloc, dlen, neg);
    return consumed;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t alloc = (len + 1) / 2;
    mpz_dig_t *dig = dig_alloc(alloc);
    for (size_t i = 0; i < len; i++) {
        // i counts bytes from the least significant end.
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        dig[i / 2] = (mpz_dig_t)(dig[i / 2] | (mpz_dig_t)b << (8 * (i % 2)));
    }
    mpz_install(z, dig, alloc, mpn_normalise(dig, alloc), false);
}

// ---- comparison and arithmetic -------------------------------------------------------

int mpz_cmp(const mpz_t *z1, const mpz_t *z2) {
    if (z1->neg != z2->neg) {
        return z1->neg ? -1 : 1;
    }
    int c = mpn_cmp(z1->dig, z1->len, z2->dig, z2->len);
    return z1->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    bool neg = !z->neg;
    mpz_set(dest, z);
    dest->neg = neg && dest->len > 0;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (z->neg) {
        mag_step(dest, z, -1, false);  // ~(-m) = m - 1
    } else {
        mag_step(dest, z, 1, true);  // ~m = -(m + 1)
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t n_dig = rhs / MPZ_DIG_SIZE;
    unsigned int n_bit = (unsigned int)(rhs % MPZ_DIG_SIZE);
    if (n_dig > MPZ_ALLOC_MAX - lhs->len - 1) {
        m_malloc_fail(MPZ_ALLOC_MAX * sizeof(mpz_dig_t));
    }
    size_t alloc = lhs->len + n_dig + 1;
    mpz_dig_t *dig = dig_alloc(alloc);
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < lhs->len; i++) {
        carry |= (mpz_dbl_dig_t)lhs->dig[i] << n_bit;
        dig[n_dig + i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    dig[n_dig + lhs->len] = (mpz_dig_t)carry;
    mpz_install(dest, dig, alloc, mpn_normalise(dig, alloc), lhs->neg);
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    size_t n_dig = rhs / MPZ_DIG_SIZE;
    unsigned int n_bit = (unsigned int)(rhs % MPZ_DIG_SIZE);
    if (n_dig >= lhs->len) {
        // Everything shifts out: 0, or -1 for a negative number.
        mpz_set_from_int(dest, lhs->neg ? -1 : 0);
        return;
    }
    // Whether a 1 bit falls off the end (a negative result then rounds down).
    bool lost = (lhs->dig[n_dig] & (((mpz_dbl_dig_t)1 << n_bit) - 1)) != 0;
    for (size_t i = 0; i < n_dig && !lost; i++) {
        lost = lhs->dig[i] != 0;
    }
    size_t len = lhs->len - n_dig;
    size_t alloc = len + 1;
    mpz_dig_t *dig = dig_alloc(alloc);
    for (size_t i = 0; i < len; i++) {
        mpz_dbl_dig_t d = lhs->dig[n_dig + i];
        if (n_dig + i + 1 < lhs->len) {
            d |= (mpz_dbl_dig_t)lhs->dig[n_dig + i + 1] << MPZ_DIG_SIZE;
        }
        dig[i] = (mpz_dig_t)((d >> n_bit) & MPZ_DIG_MASK);
    }
    len = mpn_normalise(dig, len);
    if (lhs->neg && lost) {
        static const mpz_dig_t one = 1;
        len = len == 0 ? (dig[0] = 1, 1) : mpn_add(dig, dig, len, &one, 1);
    }
    mpz_install(dest, dig, alloc, len, lhs->neg);
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_signed(dest, lhs, rhs, rhs->neg);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_signed(dest, lhs, rhs, !rhs->neg && rhs->len > 0);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, bitwise_op::AND, lhs, rhs);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, bitwise_op::OR, lhs, rhs);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, bitwise_op::XOR, lhs, rhs);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_install(dest, nullptr, 0, 0, false);
        return;
    }
    size_t alloc = lhs->len + rhs->len;
    mpz_dig_t *dig = result_dig(dest, alloc, lhs, rhs);
    size_t len = mpn_mul(dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    mpz_install(dest, dig, alloc, len, lhs->neg != rhs->neg);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // Binary exponentiation from the least significant exponent bit. The exponent's
    // digits are read before dest is written, so dest may alias it.
    mpz_t base, result;
    mpz_init_zero(&base);
    mpz_set(&base, lhs);
    mpz_init_from_int(&result, 1);
    for (size_t i = 0; i < rhs->len; i++) {
        mpz_dig_t d = rhs->dig[i];
        bool last_dig = i + 1 == rhs->len;
        for (unsigned int bit = 0; bit < MPZ_DIG_SIZE; bit++) {
            if (d & 1) {
                mpz_mul_inpl(&result, &result, &base);
            }
            d = (mpz_dig_t)(d >> 1);
            if (last_dig && d == 0) {
                break;
            }
            mpz_mul_inpl(&base, &base, &base);
        }
    }
    mpz_deinit(&base);
    mpz_install(dest, result.dig, result.alloc, result.len, result.neg);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    PV_ASSERT(rhs->len > 0 && quo != rem && rem != nullptr);
    const bool lneg = lhs->neg, rneg = rhs->neg;
    const size_t nlen = lhs->len, dlen = rhs->len;
    int c = mpn_cmp(lhs->dig, nlen, rhs->dig, dlen);

    // Truncated magnitudes first; the quotient gets a spare digit for the floor
    // correction. The remainder never needs more digits than the divisor: it is below
    // it, and so is the corrected |rhs| - remainder.
    size_t q_alloc = quo == nullptr ? 0 : (c < 0 ? 0 : nlen - dlen + 1) + 1;
    size_t r_alloc = dlen;
    mpz_dig_t *qd = quo == nullptr ? nullptr : result_dig(quo, q_alloc, lhs, rhs);
    mpz_dig_t *rd = result_dig(rem, r_alloc, lhs, rhs);
    size_t qlen = 0, rlen;
    if (c < 0) {
        qlen = 0;
        if (nlen > 0) {
            memcpy(rd, lhs->dig, nlen * sizeof(mpz_dig_t));
        }
        rlen = nlen;
    } else if (c == 0) {
        qlen = 0;
        if (qd != nullptr) {
            qd[0] = 1;
            qlen = 1;
        }
        rlen = 0;
    } else {
        mpz_limb_t *work = nullptr;
        if (dlen > 2) {
            work = m_new_data(mpz_limb_t, divmod_work_limbs(nlen, dlen));
        }
        rlen = mpn_divmod(qd, &qlen, rd, work, lhs->dig, nlen, rhs->dig, dlen);
        if (work != nullptr) {
            m_free(work);
        }
    }

    // Floor semantics: when the signs differ and something remains, the quotient
    // moves one further from zero and the remainder becomes |rhs| - remainder.
    if (lneg != rneg && rlen > 0) {
        if (qd != nullptr) {
            static const mpz_dig_t one = 1;
            qlen = qlen == 0 ? (qd[0] = 1, 1) : mpn_add(qd, qd, qlen, &one, 1);
        }
        rlen = mpn_sub(rd, rhs->dig, dlen, rd, rlen);
    }
    if (quo != nullptr) {
        mpz_install(quo, qd, q_alloc, qlen, lneg != rneg);
    }
    mpz_install(rem, rd, r_alloc, rlen, rneg);
}

// ---- conversion ------------------------------------------------------------------------

pv_int_t mpz_hash(const mpz_t *z) {
    uint32_t h = 0;
    for (size_t i = z->len; i-- > 0;) {
        h = (h << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (pv_int_t)(z->neg ? 0u - h : h);
}

bool mpz_as_int_checked(const mpz_t *z, pv_int_t *value) {
    if (z->len > MPZ_NUM_DIG_FOR_INT) {
        return false;
    }
    uint32_t mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg ? mag > 0x80000000u : mag > 0x7FFFFFFFu) {
        return false;
    }
    *value = (pv_int_t)(z->neg ? 0u - mag : mag);
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    const uint8_t fill = z->neg ? 0xFF : 0x00;
    bool fits = as_signed || !z->neg;
    mpz_dbl_dig_t carry = 1;
    size_t n = 0;  // bytes produced, from the least significant
    uint8_t last = 0;
    for (size_t i = 0; i < z->len; i++) {
        mpz_dbl_dig_t d = z->dig[i];
        if (z->neg) {
            d = (d ^ MPZ_DIG_MASK) + carry;
            carry = d >> MPZ_DIG_SIZE;
        }
        for (unsigned int k = 0; k < 2; k++, n++) {
            uint8_t b = (uint8_t)(d >> (8 * k));
            if (n < len) {
                buf[big_endian ? len - 1 - n : n] = b;
                last = b;
            } else if (b != fill) {
                fits = false;
            }
        }
    }
    for (; n < len; n++) {
        buf[big_endian ? len - 1 - n : n] = fill;
        last = fill;
    }
    // A signed value also needs its sign bit in the top byte kept.
    if (as_signed && (len == 0 ? z->len > 0 : ((last & 0x80) != 0) != (z->neg != 0))) {
        fits = false;
    }
    return fits;
}

pv_float_t mpz_as_float(const mpz_t *z) {
    pv_float_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = v * 65536.0f + (pv_float_t)z->dig[i];
    }
    return z->neg ? -v : v;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma,
                       char *str) {
    PV_ASSERT(base >= 2 && base <= 36);
    char *s = str;
    if (z->len == 0) {
        size_t plen = strlen(prefix);
        memcpy(s, prefix, plen);
        s += plen;
        *s++ = '0';
        *s = '\0';
        return (size_t)(s - str);
    }

    // Divide a copy by the largest power of the base within one digit, so each
    // division yields several text digits (least significant first).
    mpz_dbl_dig_t chunk_div = base;
    unsigned int chunk_chars = 1;
    while (chunk_div * base <= MPZ_DIG_MASK + 1) {
        chunk_div *= base;
        chunk_chars++;
    }
    mpz_dig_t *work = dig_alloc(z->len);
    memcpy(work, z->dig, z->len * sizeof(mpz_dig_t));
    size_t wlen = z->len;
    const unsigned int group = base == 10 ? 3 : 4;
    size_t n_digits = 0;
    while (wlen > 0) {
        mpz_dbl_dig_t r = 0;
        for (size_t i = wlen; i-- > 0;) {
            r = (r << MPZ_DIG_SIZE) | work[i];
            work[i] = (mpz_dig_t)(r / chunk_div);
            r %= chunk_div;
        }
        wlen = mpn_normalise(work, wlen);
        for (unsigned int k = 0; k < chunk_chars && (wlen > 0 || r > 0); k++) {
            if (comma != 0 && n_digits > 0 && n_digits % group == 0) {
                *s++ = comma;
            }
            unsigned int d = (unsigned int)(r % base);
            r /= base;
            *s++ = (char)(d < 10 ? '0' + d : base_char + d - 10);
            n_digits++;
        }
    }
    dig_free(work);

    // The prefix and sign go in reversed, then the whole text is turned around.
    for (size_t plen = strlen(prefix); plen-- > 0;) {
        *s++ = prefix[plen];
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *lo = str, *hi = s - 1; lo < hi; lo++, hi--) {
        char t = *lo;
        *lo = *hi;
        *hi = t;
    }
    *s = '\0';
    return (size_t)(s - str);
}
