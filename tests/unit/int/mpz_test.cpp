// The digit arithmetic below the int type: destinations that alias operands, numbers
// over fixed caller-owned digits, and the conversions the object layer relies on
// (bytes with their fit rule, floats, text with grouping).
#include <math.h>

#include <string>

#include "tests/unit/int/int_test_util.h"

namespace {

using MpzTest = objmodel_test::ObjModelTest;

// The length comes from the call's return value, so the text need not be terminated. The number
// must fit the 256-byte buffer; the longest one in these tests has 59 digits.
std::string text(const mpz_t *z, unsigned int base = 10, char comma = 0) {
    char buf[256];
    size_t n = mpz_as_str_inpl(z, base, "", 'a', comma, buf);
    return std::string(buf, n);
}

// The bool doubles as an offset that steps over the minus sign: for "-98" the digits start at
// index 1, the length is 2 and the sign travels separately as neg.
void set(mpz_t *z, const char *decimal) {
    bool neg = *decimal == '-';
    mpz_set_from_str(z, decimal + neg, strlen(decimal + neg), neg, 10);
}

// Each step works on the previous step's result, so reordering the calls changes the later
// expected values.
TEST_F(MpzTest, DestinationMayAliasOperands) {
    mpz_t a, b, q, r;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    set(&a, "123456789012345678901234567890");
    mpz_add_inpl(&a, &a, &a);
    EXPECT_EQ(text(&a), "246913578024691357802469135780");
    mpz_mul_inpl(&a, &a, &a);
    EXPECT_EQ(text(&a), "60966315012955347001981406250144795150007620799500076208400");
    set(&b, "-98765432109876543210");
    // Here the destination is the second operand, and subtracting a negative b makes the result
    // larger than a.
    mpz_sub_inpl(&b, &a, &b);
    EXPECT_EQ(text(&b), "60966315012955347001981406250144795150106386231609952751610");
    // Quotient into the dividend, remainder into the divisor.
    set(&q, "-1000000000000000000000000000001");
    set(&r, "7777777777777");
    // The quotient rounds down: truncation would give ...428 with remainder -4444444454445, and
    // one step lower gives ...429 with a remainder of the divisor's sign.
    mpz_divmod_inpl(&q, &r, &q, &r);
    EXPECT_EQ(text(&q), "-128571428571441429");
    EXPECT_EQ(text(&r), "3333333323332");
    mpz_set_from_int(&q, 3);
    mpz_t e;
    mpz_init_from_int(&e, 5);
    // The destination is the exponent, which must still be read as 5 while 3 is raised to it.
    mpz_pow_inpl(&e, &q, &e);
    EXPECT_EQ(text(&e), "243");
    mpz_neg_inpl(&e, &e);
    // The value is -243 at this point, so the zero result also has to drop the sign.
    mpz_xor_inpl(&e, &e, &e);
    EXPECT_EQ(text(&e), "0");
    EXPECT_FALSE(mpz_is_neg(&e));
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&q);
    mpz_deinit(&r);
    mpz_deinit(&e);
}

TEST_F(MpzTest, FixedDigitsAreNeverReplaced) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t z;
    mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_INT, -0x7FFFFFFF);
    EXPECT_EQ(text(&z), "-2147483647");
    mpz_t one;
    mpz_init_from_int(&one, 1);
    // The magnitude becomes 2147483648, which fits a 32-bit int only as a negative number.
    mpz_sub_inpl(&z, &z, &one);
    EXPECT_EQ(z.dig, dig);
    EXPECT_EQ(text(&z), "-2147483648");
    pv_int_t v;
    ASSERT_TRUE(mpz_as_int_checked(&z, &v));
    EXPECT_EQ(v, INT32_MIN);
    mpz_sub_inpl(&z, &z, &one);
    EXPECT_FALSE(mpz_as_int_checked(&z, &v));
    mpz_deinit(&z);  // leaves the caller's digits alone
    EXPECT_EQ(z.dig, dig);
    mpz_deinit(&one);
}

TEST_F(MpzTest, BytesInBothOrdersWithTheFitRule) {
    // When a value does not fit, its low bytes are still expected: -129 is ...ff7f in two's
    // complement, so one byte holds 7f.
    struct {
        const char *value;
        size_t len;
        bool is_signed;
        bool fits;
        const char *little_endian;  // bytes as written, least significant first
    } cases[] = {
        {"255", 1, false, true, "\xff"},
        {"255", 1, true, false, "\xff"},
        {"-128", 1, true, true, "\x80"},
        {"-129", 1, true, false, "\x7f"},
        {"-1", 3, true, true, "\xff\xff\xff"},
        {"-1", 3, false, false, "\xff\xff\xff"},
        {"65536", 2, false, false, "\x00\x00"},
        {"65536", 3, true, true, "\x00\x00\x01"},
        {"-4294967296", 5, true, true, "\x00\x00\x00\x00\xff"},
        {"0", 0, true, true, ""},
        {"1", 0, false, false, ""},
    };
    for (const auto &c : cases) {
        mpz_t z;
        mpz_init_zero(&z);
        set(&z, c.value);
        uint8_t le[8], be[8];
        EXPECT_EQ(mpz_as_bytes(&z, false, c.is_signed, c.len, le), c.fits) << c.value << " in " << c.len;
        mpz_as_bytes(&z, true, c.is_signed, c.len, be);
        for (size_t i = 0; i < c.len; i++) {
            // The cast keeps a signed char such as \xff from comparing as -1. The loop runs to
            // len, so zero bytes inside the literals count too.
            EXPECT_EQ(le[i], (uint8_t)c.little_endian[i]) << c.value << " byte " << i;
            EXPECT_EQ(be[c.len - 1 - i], le[i]) << c.value << " byte " << i;
        }
        mpz_deinit(&z);
    }
    mpz_t z;
    mpz_init_zero(&z);
    const uint8_t raw[] = {0x00, 0x00, 0x12, 0x34, 0x56};
    mpz_set_from_bytes(&z, true, sizeof(raw), raw);
    EXPECT_EQ(text(&z, 16), "123456");
    EXPECT_EQ(z.len, 2u);  // leading zero bytes leave no zero digits
    // The same bytes read from the other end: the two zeros are now the least significant and stay
    // in the value.
    mpz_set_from_bytes(&z, false, sizeof(raw), raw);
    EXPECT_EQ(text(&z, 16), "5634120000");
    mpz_deinit(&z);
}

TEST_F(MpzTest, FloatConversionBothWays) {
    struct {
        pv_float_t f;
        const char *value;
    } cases[] = {
        {0.0f, "0"}, {0.99f, "0"}, {1.5f, "1"}, {-1.99f, "-1"}, {8388607.5f, "8388607"},
        {16777216.0f, "16777216"}, {-ldexpf(1.0f, 100), "-1267650600228229401496703205376"},
        {3.4028235e38f, "340282346638528859811704183484516925440"},
    };
    for (const auto &c : cases) {
        mpz_t z;
        mpz_init_zero(&z);
        mpz_set_from_float(&z, c.f);
        EXPECT_EQ(text(&z), c.value) << c.f;
        // Exact comparison works because a float's whole part is itself a float, so the round trip
        // loses nothing.
        EXPECT_EQ(mpz_as_float(&z), truncf(c.f)) << c.f;
        mpz_deinit(&z);
    }
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_int(&z, 1);
    // 2^128 lies just above the largest finite float, 2^128 - 2^104, which the table covers.
    mpz_shl_inpl(&z, &z, 128);
    EXPECT_EQ(mpz_as_float(&z), INFINITY);
    mpz_deinit(&z);
}

TEST_F(MpzTest, TextWithPrefixSignAndGrouping) {
    mpz_t z;
    mpz_init_zero(&z);
    set(&z, "-1234567");
    char buf[64];
    // Hex digits group in fours and decimal ones in threes; the sign goes before the prefix.
    size_t n = mpz_as_str_inpl(&z, 16, "0x", 'A', '_', buf);
    EXPECT_EQ(std::string(buf, n), "-0x12_D687");
    EXPECT_EQ(text(&z, 10, ','), "-1,234,567");
    mpz_set_from_int(&z, 0);
    n = mpz_as_str_inpl(&z, 8, "0o", 'a', ',', buf);
    EXPECT_EQ(std::string(buf, n), "0o0");
    // The consumed count stops at the first byte that is no digit of the base.
    EXPECT_EQ(mpz_set_from_str(&z, "1_0z9", 5, false, 10), 3u);
    EXPECT_EQ(text(&z), "10");
    // The underscore is consumed but adds no digit, and both letter cases mean 35: zzzz is 36^4 -
    // 1 = 1679615, negated by the flag.
    EXPECT_EQ(mpz_set_from_str(&z, "Zz_zZ!", 6, true, 36), 5u);
    EXPECT_EQ(text(&z), "-1679615");
    mpz_deinit(&z);
}

}  // namespace
