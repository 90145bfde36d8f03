// Number parsing shared with int() and float(): integers in every base with their
// prefixes and error texts, the hand-over of long digit runs to the big-integer
// parser, single-precision decimals bit for bit (including where the algorithm
// rounds differently from a correctly rounded parse), imaginary and complex numbers.
#include <math.h>
#include <string.h>

#include "tests/unit/compiler_front/front_fixture.h"

namespace front_test {
namespace {

// Values and errors are compared as text: the two helpers run a parser under raised_by and return
// either the printed result or "type:message". Passing no lexer gives the errors of int() and
// float(); passing one turns them into syntax errors with a line. The lower layers,
// pv_parse_float_internal and pv_decimal_exp, are called directly and compared by their bits,
// because printed decimals could hide a difference in the last place.
class ParseNumTest : public FrontTest {
protected:
    // The int for text, or the raise described as "<type>:<message>".
    static std::string integer(const std::string &text, size_t base, pv_lexer_t *lex = nullptr) {
        // The parser gets a pointer and a length, so it cannot count on a terminator. If it
        // raises, the result stays null and is not looked at.
        pv_obj_t result = PV_OBJ_NULL;
        void *exc = memory_test::raised_by([&] { result = pv_parse_num_integer(text.data(), text.size(), base, lex); });
        if (exc != nullptr) {
            Raised r = describe_raised(exc);
            return r.type + ":" + r.message;
        }
        return repr_obj(result);
    }

    // The two flags are independent: allow_imag admits a "j" suffix, and force_complex makes the
    // result complex even without one, so "3" with both gives complex(3, 0).
    static std::string decimal(const char *text, bool allow_imag, bool force_complex) {
        pv_obj_t result = PV_OBJ_NULL;
        void *exc = memory_test::raised_by(
            [&] { result = pv_parse_num_decimal(text, strlen(text), allow_imag, force_complex, nullptr); });
        if (exc != nullptr) {
            Raised r = describe_raised(exc);
            return r.type + ":" + r.message;
        }
        return repr_obj(result);
    }
};

// Base 0 takes the base from the prefix, and the error names the base found that way: "0b102"
// complains about base 2. An explicit base accepts its own prefix, so "0XFF" and "ff" agree in
// base 16, but "0x1" in base 10 stops at the x. Letters count in either case: "zz" in base 36 is
// 35 * 36 + 35 = 1295. With base 0 a leading zero is fine for zero itself, not for "012".
TEST_F(ParseNumTest, IntegersInEveryBase) {
    struct Case {
        const char *text;
        size_t base;
        const char *result;
    } cases[] = {
        {"0", 0, "0"},
        {"00", 0, "0"},
        {"0_0", 0, "0"},
        {"1_000", 0, "1000"},
        {"  -42  ", 10, "-42"},
        {"+7", 0, "7"},
        {"0x_ff", 0, "255"},
        {"0XFF", 16, "255"},
        {"ff", 16, "255"},
        {"0o17", 0, "15"},
        {"0b101", 2, "5"},
        {"zz", 36, "1295"},
        {"Zz", 36, "1295"},
        {"1073741823", 10, "1073741823"},
        {"-1073741823", 10, "-1073741823"},
        {"012", 0, "ValueError:invalid syntax for integer with base 0"},
        {"0b102", 0, "ValueError:invalid syntax for integer with base 2"},
        {"0x1", 10, "ValueError:invalid syntax for integer with base 10"},
        {"0x", 0, "ValueError:invalid syntax for integer with base 16"},
        {"", 10, "ValueError:invalid syntax for integer with base 10"},
        {"_", 10, "ValueError:invalid syntax for integer with base 10"},
        {"-", 10, "ValueError:invalid syntax for integer with base 10"},
        {"12 3", 10, "ValueError:invalid syntax for integer with base 10"},
        {"1", 1, "ValueError:base must be 2-36"},
        {"1", 37, "ValueError:base must be 2-36"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(integer(c.text, c.base), c.result);
    }
}

TEST_F(ParseNumTest, LongDigitRunsGoToTheBigIntegerParser) {
    // The small-int range ends at -2^30 and 2^30 - 1.
    EXPECT_EQ(integer("  -0x4000_0000 ", 0), "-1073741824");
    // The negative limit still fits a small int, so it is checked before the test may skip.
    EXPECT_EQ(integer("-1073741824", 10), "-1073741824");
    // 2^30 is the first positive value past the small-int range, which makes it the probe for
    // big-integer support.
    std::string big = integer("1073741824", 10);
    if (is_missing_big_int(big)) {
        GTEST_SKIP() << "the int type has no big ints yet";
    }
    EXPECT_EQ(big, "1073741824");
    // These cover a sign and separators passed along with the digits, -(2^64), and a long run in
    // base 2: seventy ones are 2^70 - 1.
    EXPECT_EQ(integer("-0x1_0000_0000_0000_0000", 0), "-18446744073709551616");
    EXPECT_EQ(integer("0b" + std::string(70, '1'), 0), "1180591620717411303423");
    // What the big-integer parser leaves over is still checked.
    EXPECT_EQ(integer("99999999999999999999x", 10), "ValueError:invalid syntax for integer with base 10");
}

TEST_F(ParseNumTest, LiteralErrorsBecomeSyntaxErrorsAtTheToken) {
    pv_lexer_t *lex = new_lexer("x\n");
    // The source has a single line, so a 7 in the error can have come only from the lexer's token
    // line.
    lex->tok_line = 7;
    pv_obj_t result = PV_OBJ_NULL;
    void *exc = memory_test::raised_by([&] { result = pv_parse_num_integer("0b2", 3, 0, lex); });
    Raised r = describe_raised(exc);
    EXPECT_EQ(r.type, "SyntaxError");
    EXPECT_EQ(r.message, "invalid syntax for integer with base 2");
    EXPECT_EQ(r.line, 7u);
    // An exponent sign without digits is an error in the literal, not a number followed by other
    // text.
    exc = memory_test::raised_by([&] { result = pv_parse_num_decimal("1e+", 3, true, false, lex); });
    r = describe_raised(exc);
    EXPECT_EQ(r.type, "SyntaxError");
    EXPECT_EQ(r.message, "invalid syntax for number");
    EXPECT_EQ(r.line, 7u);
    // The number parsers borrow the lexer to report errors, so it outlives both raises and is
    // freed here.
    pv_lexer_free(lex);
    (void)result;
}

// The table includes the edges of single precision: 1e-45 gives the smallest subnormal, 1e-50
// becomes zero and 1e39 infinity. The two exponents of thirteen digits do not fit 32 bits; they
// must end at infinity or zero and not wrap round to an ordinary value.
TEST_F(ParseNumTest, FloatParsingIsBitExact) {
    struct Case {
        const char *text;
        uint32_t bits;
    } cases[] = {
        {"1.5", 0x3FC00000},
        {"0.1", 0x3DCCCCCD},
        {"1e10", 0x501502F9},
        {"1_0.2_5", 0x41240000},
        {"000.000", 0x00000000},
        {"3", 0x40400000},
        {"1e-45", 0x00000001},
        {"1e-50", 0x00000000},
        {"1e39", 0x7F800000},
        {"1e999", 0x7F800000},
        {"1e1073741809999", 0x7F800000},
        {"123e-1073741809999", 0x00000000},
        // Rounded twice (the mantissa to single, then the scaled value): the nearest
        // single would be 1.0 (0x3F800000).
        {"1.00000005", 0x3F800001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Minus one is not the answer to any case, so a parser that leaves f unwritten is caught.
        pv_float_t f = -1;
        const char *end = pv_parse_float_internal(c.text, strlen(c.text), &f);
        EXPECT_EQ(end, c.text + strlen(c.text));
        EXPECT_EQ(float_bits(f), c.bits);
    }
    // Digits beyond what the mantissa takes only scale the value.
    pv_float_t many = 0, few = 0;
    // The first ten digits are kept and the other 13 raise the exponent from 10 to 23. In the
    // fraction below, the zero before the point takes no place among the ten, and the later digits
    // are dropped, leaving 1234567890e-10.
    const char *text = "12345678901234567890123e10";
    pv_parse_float_internal(text, strlen(text), &many);
    pv_parse_float_internal("1234567890e23", 13, &few);
    EXPECT_EQ(float_bits(many), float_bits(few));
    text = "0.1234567890123456789";
    pv_parse_float_internal(text, strlen(text), &many);
    pv_parse_float_internal("1234567890e-10", 14, &few);
    EXPECT_EQ(float_bits(many), float_bits(few));
}

// The returned pointer has three meanings that callers must tell apart: a place after the start is
// where the number ended, the start itself means no number was found, and null means an exponent
// without digits. Stopping early is not an error at this level: "1.2.3" ends at the second point,
// and the caller decides whether leftovers are allowed.
TEST_F(ParseNumTest, FloatParserStopsAndRefuses) {
    pv_float_t f = 0;
    const char *t = "1.5x";
    EXPECT_EQ(pv_parse_float_internal(t, 4, &f), t + 3);
    EXPECT_EQ(float_bits(f), 0x3FC00000u);
    t = "1.2.3";
    EXPECT_EQ(pv_parse_float_internal(t, 5, &f), t + 3);
    t = "abc";
    EXPECT_EQ(pv_parse_float_internal(t, 3, &f), t);  // nothing parsed
    t = ".e5";
    EXPECT_EQ(pv_parse_float_internal(t, 3, &f), t);
    EXPECT_EQ(pv_parse_float_internal("1e", 2, &f), nullptr);
    EXPECT_EQ(pv_parse_float_internal("1e+", 3, &f), nullptr);
    EXPECT_EQ(pv_parse_float_internal("1e+j", 4, &f), nullptr);
}

TEST_F(ParseNumTest, DecimalScaling) {
    EXPECT_EQ(float_bits(pv_decimal_exp(1, -1)), 0x3DCCCCCDu);
    EXPECT_EQ(float_bits(pv_decimal_exp(3, 0)), 0x40400000u);
    EXPECT_EQ(float_bits(pv_decimal_exp(0, 30)), 0u);
    // The expected value splits 10^38 into 2^38 and 5^38. Scaling by a power of two adds no
    // rounding, and 10^38 is still below the largest single; 10^39 is not, hence the infinity
    // below.
    EXPECT_EQ(float_bits(pv_decimal_exp(1, 38)), float_bits(ldexpf(1, 38) * powf(5, 38)));
    EXPECT_TRUE(isinf(pv_decimal_exp(1, 39)));
    EXPECT_EQ(pv_decimal_exp(1, -60), 0.0f);
}

// A sum needs both flags and must have its imaginary part last: "1+2j" passes, "1j+2" and "1+2" do
// not. A bare "j" counts as 1j.
TEST_F(ParseNumTest, DecimalImaginaryAndComplex) {
    struct Case {
        const char *text;
        bool allow_imag, force_complex;
        const char *result;
    } cases[] = {
        {" 2.5 ", false, false, "float:2.5"},
        {"-0.25", false, false, "float:-0.25"},
        {"inf", false, false, "float:inf"},
        {"-Infinity", false, false, "float:-inf"},
        {"nAn", false, false, "float:nan"},
        {"1.5j", true, false, "complex(0, 1.5)"},
        {"j", true, false, "complex(0, 1)"},
        {"-2J", true, false, "complex(0, -2)"},
        {"1+2j", true, true, "complex(1, 2)"},
        {"1-j", true, true, "complex(1, -1)"},
        {"3", true, true, "complex(3, 0)"},
        {"1.5j", false, false, "ValueError:invalid syntax for number"},
        {"", false, false, "ValueError:invalid syntax for number"},
        {"-", false, false, "ValueError:invalid syntax for number"},
        {"1e", false, false, "ValueError:invalid syntax for number"},
        {"1.2.3", false, false, "ValueError:invalid syntax for number"},
        {"1+2", true, true, "ValueError:invalid syntax for number"},
        {"1j+2", true, true, "ValueError:invalid syntax for number"},
        {"1+2j", true, false, "ValueError:invalid syntax for number"},
        {"infx", false, false, "ValueError:invalid syntax for number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimal(c.text, c.allow_imag, c.force_complex), c.result);
    }
    // The float word keeps 30 bits; NaN is the one canonical NaN word.
    pv_obj_t nan_word = pv_parse_num_decimal("-nan", 4, false, false, nullptr);
    // The words are compared, since a NaN is unequal to itself as a value. The minus sign in the
    // text does not change the word.
    EXPECT_EQ(nan_word, PV_OBJ_FLOAT_NAN_WORD);
}

}  // namespace
}  // namespace front_test
