// Integers seen from Python: literals, operators through the runtime's dispatch,
// int(), the methods with keyword arguments, printing. Each case is an expression
// evaluated by eval() and compared with its repr (or the exception's last line).
#include <string.h>

#include <string>

#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using namespace runtime_test;

// Runs integer arithmetic as Python source, so literal parsing, operator dispatch and keyword
// binding are exercised together with the int code itself. The tests hand check() tables of source
// text and expected text. No row depends on an earlier one, so rows can be added or moved freely.
// Backslashes meant for Python are doubled, because the C++ literal uses up one level first.
class IntPythonTest : public EvalTest {};

// The rows straddle 2**30, the first positive value that is no longer a small int, while -2**30
// still is one. So -0x40000000 * -1 starts from small operands and has to grow into an int object.
// The dict row writes 2**70 separately as key and as index, so the lookup rests on hash and value.
TEST_F(IntPythonTest, SmallAndBigMeetAtTheEdges) {
    check({
        {"2**30", "1073741824"},
        {"2**30 - 1 == 1073741823", "True"},
        {"-2**30", "-1073741824"},
        {"-(-2**30)", "1073741824"},
        {"-0x40000000 * -1", "1073741824"},
        {"1 << 40", "1099511627776"},
        {"123456789012345678901234567890 % 1000", "890"},
        {"0b1111_0000_1111_0000_1111_0000_1111_0000_1111", "64677154575"},
        {"0o7777777777777777", "281474976710655"},
        {"2**64 == 18446744073709551616", "True"},
        {"2**64 != 2**64 + 1", "True"},
        {"hash(2**40 + 5) == hash(5)", "True"},
        {"{2**70: 'x'}[2**70]", "'x'"},
    });
}

// Rounding goes towards minus infinity and the remainder takes the divisor's sign: -7 // 2 is -4,
// which leaves -7 + 8 = 1. Right shifts follow the same rule, so -1 >> 100 stays -1.
TEST_F(IntPythonTest, FloorSemanticsAndNegativeBits) {
    check({
        {"-7 // 2, -7 % 2, 7 % -2", "(-4, 1, -1)"},
        {"-(2**70) // 3, -(2**70) % 3", "(-393530540239137101142, 2)"},
        {"divmod(2**70, -7)", "(-168655945816773043347, -5)"},
        {"-1 >> 100", "-1"},
        {"-(2**70) >> 1 == -(2**69)", "True"},
        {"(-(2**70) - 1) >> 1 == -(2**69) - 1", "True"},
        {"-(2**70) & 0xFF", "0"},
        {"(2**70 - 1) ^ -1 == -(2**70)", "True"},
        {"~(2**70)", "-1180591620717411303425"},
        {"1 << -1", "ValueError: negative shift count"},
        {"2**70 // 0", "ZeroDivisionError: division by zero"},
        {"1 << 2**40", "OverflowError: overflow converting long int to machine word"},
    });
}

// Floats here are single precision. 2**200 turns into inf, so 2**200 / 2**200 is inf / inf, a NaN,
// and int() raises ValueError instead of giving 1. 1e39 also lies beyond the largest finite
// single, about 3.4e38.
TEST_F(IntPythonTest, FloatsMeetBigInts) {
    check({
        {"2**100 / 2**99", "2.0"},
        {"2**200 / 1", "inf"},
        {"2 ** -1", "0.5"},
        {"int(2**100 / 2**60)", "1099511627776"},
        {"int(2**200 / 2**200)", "ValueError: can't convert NaN to int"},
        {"int(1e39)", "OverflowError: can't convert inf to int"},
    });
}

// Base 0 takes the real base from the prefix in the text. 2**64 needs 65 bits, hence the ninth
// byte in its to_bytes() row.
TEST_F(IntPythonTest, ConstructionAndMethods) {
    check({
        {"int('1_000_000_000_000')", "1000000000000"},
        {"int('-ffffffffffffffffff', 16)", "-4722366482869645213695"},
        {"int(' 0x7fffffffffffffff ', 0)", "9223372036854775807"},
        {"int('12', 1)", "ValueError: base must be 2-36"},
        {"(255).to_bytes(1, 'big') == b'\\xff'", "True"},
        {"(256).to_bytes(1, 'big')", "OverflowError: value must fit in 1 byte(s)"},
        {"(-1).to_bytes(2, 'little', signed=True) == b'\\xff\\xff'", "True"},
        {"(2**64).to_bytes(9, byteorder='little') == b'\\0\\0\\0\\0\\0\\0\\0\\0\\1'", "True"},
        {"int.from_bytes(b'\\x01\\x00', 'little')", "1"},
        {"int.from_bytes(b'\\1\\1\\1\\1\\1\\1\\1\\1\\1', 'big')", "18519084246547628289"},
        {"int.from_bytes(b'\\x01', 'big', signed=True)", "NotImplementedError: signed=True"},
        {"int.from_bytes(b'\\x01', 'middle')", "ValueError: Invalid byteorder"},
        {"(-2**30).bit_length(), (2**100).bit_length(), (0).bit_length()", "(31, 101, 0)"},
        {"-2**64, 2**64", "(-18446744073709551616, 18446744073709551616)"},
    });
}

}  // namespace
