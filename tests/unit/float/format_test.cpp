// The float formatter: texts for each kind at several precisions, the rounding and
// round-trip search, the buffer limits, and a sweep showing that shortest mode reads
// back as the same float word.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "py/formatfloat.h"
#include "py/obj.h"
#include "py/parsenum.h"

namespace {

// The value as a float word holds it.
float stored(float f) {
    return pv_obj_float_get(pv_obj_new_float(f));
}

std::string format(float f, char fmt, int prec, char sign = 0, size_t buf_size = 33) {
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    size_t len = pv_format_float(stored(f), buf, buf_size, fmt, prec, sign);
    EXPECT_LT(len, buf_size);
    EXPECT_EQ(buf[len], '\0');
    EXPECT_EQ(buf[buf_size], 'x') << "wrote past the buffer";
    return std::string(buf, len);
}

struct FormatCase {
    float value;
    char fmt;
    int prec;
    const char *text;
};

TEST(FloatFormat, Texts) {
    const FormatCase cases[] = {
        // Shortest mode (repr): positional below 1e16.
        {1.0f, 'g', 99, "1"},
        {0.1f, 'g', 99, "0.1"},
        {1e16f, 'g', 99, "1e+16"},
        {1e15f, 'g', 99, "1000000000000000"},
        {123456.0f, 'g', 99, "123456"},
        {1234.5f, 'g', 99, "1234.5"},
        {1e-5f, 'g', 99, "1e-05"},
        {0.0001f, 'g', 99, "0.0001"},
        {-0.0f, 'g', 99, "-0"},
        {1e10f, 'g', 99, "10000000000"},
        // Needs 7 digits: the search at step 8, 4, 2 finds the one that reads back.
        {1.0f / 3, 'g', 99, "0.3333333"},
        {3.14159265f, 'g', 99, "3.141592"},
        // 2^24 reads back from 16777220 first: the word cannot tell them apart.
        {16777216.0f, 'g', 99, "16777220"},
        // Exponent kind; the 4-digit candidates never read back and the closer wins.
        {12345.678f, 'e', 3, "1.235e+04"},
        {1.5f, 'e', -1, "1.500000e+00"},
        {3.0f, 'e', 0, "3e+00"},
        {1.5e-7f, 'E', 2, "1.50E-07"},
        // General kind with a precision.
        {1.5f, 'g', -1, "1.5"},
        {123456789.0f, 'g', -1, "1.23457e+08"},
        {100000.0f, 'g', -1, "100000"},
        {1e6f, 'g', -1, "1e+06"},
        {999999.5f, 'g', -1, "1e+06"},
        {1234.0f, 'G', 3, "1.23E+03"},
        {0.00001234f, 'g', 3, "1.23e-05"},
        // Fixed kind: leading zeros, carries, zeros for digits beyond nine.
        {1.5f, 'f', -1, "1.500000"},
        {0.05f, 'f', 3, "0.050"},
        {0.00123f, 'f', 6, "0.001230"},
        {1e-10f, 'f', 2, "0.00"},
        {9.99f, 'f', 1, "10.0"},
        {0.1f, 'f', 20, "0.10000000000000000000"},
        {0.5f, 'f', 0, "0"},
        {1.5f, 'f', 0, "2"},
        {0.0f, 'f', 2, "0.00"},
        {0.0f, 'e', 2, "0.00e+00"},
        // Too long for the buffer in positional notation: the general kind.
        {1e30f, 'f', 2, "1e+30"},
        {1e30f, 'f', 1, "1e+30"},
        {1e29f, 'f', 1, "100000000000000000000000000000.0"},
        {-1e29f, 'f', 1, "-1e+29"},
        // Anything but f and g is the exponent kind.
        {2.0f, 'x', 1, "2.0e+00"},
    };
    for (const FormatCase &c : cases) {
        EXPECT_EQ(format(c.value, c.fmt, c.prec), c.text) << c.value << " " << c.fmt << " " << c.prec;
    }
}

TEST(FloatFormat, SignsAndSpecialValues) {
    EXPECT_EQ(format(2.0f, 'f', 1, ' '), " 2.0");
    EXPECT_EQ(format(2.0f, 'f', 1, '+'), "+2.0");
    EXPECT_EQ(format(-2.0f, 'f', 1, '+'), "-2.0");
    EXPECT_EQ(format(__builtin_inff(), 'g', 99), "inf");
    EXPECT_EQ(format(-__builtin_inff(), 'G', 99), "-INF");
    EXPECT_EQ(format(__builtin_nanf(""), 'f', 2, '+'), "+nan");
    // The sign of a NaN is not printed.
    EXPECT_EQ(format(-__builtin_nanf(""), 'E', 2), "NAN");
}

TEST(FloatFormat, StaysInsideSmallBuffers) {
    // The precision is limited by the buffer and the exponent is always kept.
    EXPECT_EQ(format(1.0f / 3, 'e', 30, 0, 19), "3.333333000000e-01");
    // Too long for positional notation: the general kind, trailing zeros removed.
    EXPECT_EQ(format(-123456.0f, 'f', 30, 0, 19), "-123456");
    EXPECT_EQ(format(-123456.0f, 'f', 10, 0, 19), "-123456.0000000000");
    EXPECT_EQ(format(1.0f, 'f', 2, 0, 1), "");
}

// Shortest mode reads back as the same float word over many magnitudes and mantissas.
TEST(FloatFormat, ShortestModeReadsBack) {
    uint32_t state = 12345;
    for (int i = 0; i < 20000; i++) {
        state = state * 1664525u + 1013904223u;
        uint32_t bits = state & 0x7FFFFFFF;
        if ((bits & 0x7F800000) == 0x7F800000) {
            continue;
        }
        float f = stored(__builtin_bit_cast(float, bits));
        char buf[33];
        size_t len = pv_format_float(f, buf, sizeof(buf), 'g', 99, 0);
        float back = 0;
        pv_parse_float_internal(buf, len, &back);
        ASSERT_EQ(pv_obj_new_float(back), pv_obj_new_float(f)) << buf << " from bits " << std::hex << bits;
    }
}

}  // namespace
