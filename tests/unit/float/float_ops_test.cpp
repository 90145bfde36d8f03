// Floats, complex numbers and math seen from Python: each case is an expression whose
// repr (or the exception's text) is compared.
#include <string.h>

#include <string>

#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using namespace runtime_test;

// Evaluates Python expressions and compares printed results, then checks a few results at the
// level of bits. The table tests hand check pairs of expression and expected text, often packing
// several values into one tuple so that a single repr covers them. ResultsBitForBit calls the eval
// builtin itself and reads the float back, because it compares raw words instead of text. Expected
// digits depend on how a float word stores a single, so some differ in the last places from plain
// single precision.
class FloatPythonTest : public EvalTest {};

// Floor division rounds down and the remainder takes the divisor's sign: -7.5 / 2 is -3.75, so the
// quotient is -4 and the remainder -7.5 + 8 = 0.5. A zero remainder follows the divisor's sign
// too. In the 16777213 row the singles end in 0xD, 0xC and 0xB; copying bits 3 and 2 downwards
// makes these 0xF, 0xF and 0xA, so the first two compare equal and the third does not.
TEST_F(FloatPythonTest, Arithmetic) {
    check({
        {"1.5 + 2, 2 - 0.5, 3 * 0.5, 1 / 4", "(3.5, 1.5, 1.5, 0.25)"},
        {"-7.5 // 2, -7.5 % 2, 7.5 % -2, 7.5 // -2", "(-4.0, 0.5, -0.5, -4.0)"},
        {"divmod(-7.5, 2)", "(-4.0, 0.5)"},
        {"-0.0 % 5, 0.0 % -5", "(0.0, -0.0)"},
        {"5.0 % 0", "ZeroDivisionError: division by zero"},
        {"5.0 // 0.0", "ZeroDivisionError: division by zero"},
        {"1 / 0.0", "ZeroDivisionError: division by zero"},
        {"0.0 ** -1", "ZeroDivisionError: division by zero"},
        {"2.0 ** 10, 2 ** 0.5, 4 ** -0.5", "(1024.0, 1.4142132, 0.5)"},
        {"(-8.0) ** (1/3)", "(1+1.7320508j)"},
        {"1.5 < 2, 2 <= 1.5, 1.0 == 1, 2**70 > 1.0", "(True, False, True, True)"},
        {"float('nan') == float('nan'), float('nan') < 1", "(False, False)"},
        // Every value is stored as a float word, rounded to 30 bits.
        {"16777213.0 == 16777212.0, 16777213.0 == 16777211.0", "(True, False)"},
        {"1.5 | 1", "TypeError: unsupported types for __or__: 'float', 'int'"},
        {"1.5 + 'a'", "TypeError: unsupported types for __add__: 'float', 'str'"},
    });
}

// The bits of results as float words hold them: the low two bits are always copies of
// bits 2 and 3.
TEST_F(FloatPythonTest, ResultsBitForBit) {
    // The nearest single to 1/3 is 0x3EAAAAAB; its bits 3 and 2 are 10, so the stored word reads
    // back as 0x3EAAAAAA. The last two rows pin overflow to infinity and underflow to a zero that
    // keeps its minus sign.
    const std::pair<const char *, uint32_t> cases[] = {
        {"1e10", 0x501502FA},        // 10000001024, as int(1e10) shows
        {"0.1 + 0.2", 0x3E99999A},
        {"1.0 / 3", 0x3EAAAAAA},
        {"2.0 ** 0.5", 0x3FB504F0},
        {"-7.5 // 2", 0xC0800000},
        {"3 * 0.1", 0x3E99999A},
        {"1e38 * 10", 0x7F800000},
        {"-1e-45 * 1e-10", 0x80000000},
    };
    for (const auto &c : cases) {
        pv_obj_t text = pv_obj_new_str(c.first, strlen(c.first));
        // Each expression gets a new globals dictionary, so nothing bound by one case can reach
        // the next.
        pv_obj_t result = call(builtin("eval"), {text, pv_obj_new_dict(1)});
        // The assertion ends the test here, before pv_obj_float_get is applied to something that
        // is not a float.
        ASSERT_TRUE(pv_obj_is_float(result)) << c.first;
        // Comparing bits separates -0.0 from 0.0, which a float comparison would treat as equal.
        EXPECT_EQ(__builtin_bit_cast(uint32_t, pv_obj_float_get(result)), c.second) << c.first;
    }
}

// Text may carry surrounding spaces and may be bytes, but an imaginary literal is refused with
// ValueError. Conversion to int drops the fraction towards zero, so -2.9 gives -2.
TEST_F(FloatPythonTest, Construction) {
    check({
        {"float(), float(2), float('  1.5e3 '), float(b'-2.5'), float('inf'), float('-nan')",
         "(0.0, 2.0, 1500.0, -2.5, inf, nan)"},
        {"float(True), float(2**70)", "(1.0, 1.180592e+21)"},
        {"float('1.5j')", "ValueError: invalid syntax for number"},
        {"float([])", "TypeError: can't convert list to float"},
        {"int(1e10), int(-2.9), int(2.0**40)", "(10000001024, -2, 1099511627776)"},
        {"abs(-2.5), -(2.5), +2.5, bool(0.0), bool(-0.0), bool(0.1)", "(2.5, -2.5, 2.5, False, False, True)"},
    });
}

// Equal numbers must hash alike whatever their type, or the mixed dictionary lookups below would
// miss. A fractional float hashes as its truncated integer, -2.5 as -2. A complex combines its
// parts with xor, so infinity with a NaN imaginary part gives 314159 ^ 0 = 314159.
TEST_F(FloatPythonTest, HashIsDefinedEverywhere) {
    check({
        {"hash(1.5) == hash(1), hash(-2.5) == hash(-2)", "(True, True)"},
        {"hash(2.0**40) == hash(2**40), hash(-2.0**50) == hash(-2**50)", "(True, True)"},
        {"hash(1e30) == hash(int(1e30)), hash(3e38) == hash(int(3e38))", "(True, True)"},
        {"hash(float('inf')), hash(float('-inf')), hash(float('nan'))", "(314159, -314159, 0)"},
        {"{1.0: 'a', 2**40: 'b'}[1], {2**40: 'b'}[2.0**40]", "('a', 'b')"},
        {"hash(complex(2.5, 3)) == hash(2) ^ hash(3), hash(complex(4, 0)) == hash(4.0)", "(True, True)"},
        {"hash(complex(float('inf'), float('nan')))", "314159"},
    });
}

// Ties go to the even digit. Digit counts such as 50 or -400 need a power of ten outside the
// single range, yet the result must be the value itself or a zero of the same sign.
TEST_F(FloatPythonTest, RoundStaysFinite) {
    check({
        {"round(2.5), round(3.5), round(-2.5)", "(2, 4, -2)"},
        {"round(1.25, 1), round(1234.5, -2), round(0.125, 2)", "(1.2, 1200.0, 0.12)"},
        {"round(1.5e10, 50), round(3e38, 10), round(-3.7, 400)", "(15000000000.0, 3e+38, -3.7)"},
        {"round(3.7, -50), round(-3.7, -400), round(3e38, -38)", "(0.0, -0.0, 3e+38)"},
        {"round(float('inf'), 2), round(float('nan'), -2)", "(inf, nan)"},
        {"round(float('inf'))", "OverflowError: overflow converting long int to machine word"},
    });
}

// Both arguments of complex may be complex, and the second is multiplied by 1j: (1+2j) + (1+1j) *
// 1j = (1+2j) + (-1+1j) = 3j.
TEST_F(FloatPythonTest, Complex) {
    check({
        {"complex('1+2j') == (1+2j), complex(), complex(2), complex(1, 2)", "(True, 0j, (2+0j), (1+2j))"},
        {"complex('  -1.5-2.5j '), complex('3j'), complex(1+2j, 1+1j)", "((-1.5-2.5j), 3j, 3j)"},
        {"(1+2j) + 1, (1+2j) * (3-1j), 2 - 1j, 1.5 * 2j", "((2+2j), (5+5j), (2-1j), 3j)"},
        {"(1+2j) / 2, (1+2j) / 2j, (1+2j) / (1+1j)", "((0.5+1j), (1-0.5j), (1.5+0.5j))"},
        {"(1+2j) / 0", "ZeroDivisionError: complex divide by zero"},
        {"(1+2j) // 1", "TypeError: can't truncate-divide a complex number"},
        {"0j ** -1", "ZeroDivisionError: 0.0 to a complex power"},
        {"0j ** 0, 0j ** 2", "((1+0j), 0j)"},
        // Powers go through the polar form in single precision.
        {"(1j) ** 2", "(-1-8.742278e-08j)"},
        {"abs(3+4j), -(1-1j), bool(0j), bool(1j)", "(5.0, (-1+1j), False, True)"},
        {"(1+2j).real, (1+2j).imag", "(1.0, 2.0)"},
        {"(1+2j) == 1, (1+0j) == 1.0, 1.0 == (1+0j)", "(False, True, True)"},
        {"(1+2j) < (1+3j)", "TypeError: unsupported types for __lt__: 'complex', 'complex'"},
        {"complex('1+2')", "ValueError: invalid syntax for number"},
        {"complex([])", "TypeError: can't convert list to complex"},
    });
}

// Each case is one expression, so the module comes from __import__ instead of an import statement.
// Pi prints as 3.141592 because its single 0x40490FDB is stored as 0x40490FDA, which also brings
// degrees(pi) to 179.99996. A logarithm to base 1 would divide by log(1) = 0 and must be reported
// as a domain error.
TEST_F(FloatPythonTest, MathModule) {
    check({
        {"__import__('math').pi, __import__('math').e", "(3.141592, 2.718282)"},
        {"__import__('math').sqrt(16), __import__('math').sqrt(-0.0)", "(4.0, -0.0)"},
        {"__import__('math').sqrt(-1)", "ValueError: math domain error"},
        {"__import__('math').log(0)", "ValueError: math domain error"},
        {"__import__('math').log(8, 2), __import__('math').log(1)", "(3.0, 0.0)"},
        {"__import__('math').log(8, 1)", "ValueError: math domain error"},
        {"__import__('math').floor(-2.5), __import__('math').ceil(2.1), __import__('math').trunc(-2.7)",
         "(-3, 3, -2)"},
        {"__import__('math').floor(float('nan'))", "ValueError: can't convert NaN to int"},
        {"__import__('math').ceil(float('inf'))", "OverflowError: can't convert inf to int"},
        // The word keeps 1e20 three units of the last place above the nearest single.
        {"__import__('math').floor(1e20)", "100000028392366800896"},
        {"__import__('math').frexp(8.0), __import__('math').ldexp(0.5, 4), __import__('math').modf(-2.5)",
         "((0.5, 4), 8.0, (-0.5, -2.0))"},
        {"__import__('math').copysign(2, -0.0), __import__('math').fabs(-3)", "(-2.0, 3.0)"},
        {"__import__('math').isnan(float('nan')), __import__('math').isinf(1e38 * 10), "
         "__import__('math').isfinite(1e38)",
         "(True, True, True)"},
        {"__import__('math').degrees(__import__('math').pi), __import__('math').radians(180)",
         "(179.99996, 3.141592)"},
        {"__import__('math').atan2(1, 1) * 4, __import__('math').fmod(7, -2), __import__('math').pow(2, 0.5)",
         "(3.141592, 1.0, 1.4142132)"},
        {"__import__('math').sqrt('x')", "TypeError: can't convert str to float"},
    });
}

}  // namespace
