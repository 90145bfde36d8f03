// The integer fmod behind float % and divmod against the C library's fmodf, bit for
// bit, and the floored remainder against the formula it stands for.
#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "tests/unit/runtime/runtime_fixture.h"
#include "py/objfloat.h"

namespace {

using namespace runtime_test;

uint32_t bits_of(float f) {
    return __builtin_bit_cast(uint32_t, f);
}
float float_of(uint32_t b) {
    return __builtin_bit_cast(float, b);
}

// The remainder as first written: the library's fmodf, then the sign rule.
float reference_floor_mod(float x, float y) {
    float mod = fmodf(x, y);
    if (mod == 0) {
        return copysignf(0, y);
    }
    if ((mod < 0) != (y < 0)) {
        mod += y;
    }
    return mod;
}

// Operands that reach every branch: signed zeros, the subnormal range and its edge,
// values a step apart, the largest finite values, infinities and NaNs.
std::vector<float> special_values() {
    const uint32_t patterns[] = {
        0x00000000, 0x00000001, 0x00000002, 0x00000003, 0x007FFFFF, 0x00400000, 0x00800000, 0x00800001,
        0x00FFFFFF, 0x01000000, 0x3F800000, 0x3F800001, 0x3F7FFFFF, 0x40000000, 0x40400000, 0x3FC00000,
        0x42760000,  // 61.5
        0x4B7FFFFF, 0x4B800000, 0x4F000000, 0x7F000000, 0x7F7FFFFF, 0x7F800000, 0x7FC00000, 0x7F800001,
        0x7FFFFFFF, 0x3DCCCCCD, 0x2F800000, 0x0D800000, 0x501502F9,
    };
    std::vector<float> out;
    for (uint32_t p : patterns) {
        out.push_back(float_of(p));
        out.push_back(float_of(p | 0x80000000u));
    }
    return out;
}

TEST(FloatModulo, FmodMatchesLibraryOnSpecialPairs) {
    std::vector<float> values = special_values();
    for (float x : values) {
        for (float y : values) {
            ASSERT_EQ(bits_of(pv_float_fmod(x, y)), bits_of(fmodf(x, y)))
                << std::hex << bits_of(x) << " fmod " << bits_of(y);
        }
    }
}

// Random bit patterns cover every exponent pair; operands with nearby exponents and
// random mantissas cover the long-division steps that matter in practice.
TEST(FloatModulo, FmodMatchesLibraryOnRandomOperands) {
    std::mt19937 rng(20261220);
    for (int n = 0; n < 200000; n++) {
        uint32_t xb = (uint32_t)rng();
        uint32_t yb = (uint32_t)rng();
        if (n % 2 == 1) {
            // y's exponent within 0..40 below x's (subnormals included when x is small).
            int ex = (int)((xb >> 23) & 0xFF);
            int ey = ex - (int)(rng() % 41);
            if (ey < 0) {
                ey = 0;
            }
            yb = (yb & 0x807FFFFFu) | ((uint32_t)ey << 23);
        }
        float x = float_of(xb), y = float_of(yb);
        ASSERT_EQ(bits_of(pv_float_fmod(x, y)), bits_of(fmodf(x, y))) << std::hex << xb << " fmod " << yb;
    }
}

// Small multiples of simple fractions, as programs compute them: many exact
// remainders of zero and results whose sign needs the correction.
TEST(FloatModulo, FloorModMatchesFormula) {
    std::mt19937 rng(7);
    std::vector<float> values = special_values();
    for (int n = 0; n < 100000; n++) {
        float x = (float)((int)(rng() % 20001) - 10000) * 0.25f;
        float y = (float)((int)(rng() % 401) - 200) * 0.125f;
        values.push_back(n % 3 == 0 ? x * 1e-3f : x);
        values.push_back(y);
        if (y == 0) {
            continue;
        }
        ASSERT_EQ(bits_of(pv_float_floor_mod(x, y)), bits_of(reference_floor_mod(x, y))) << x << " % " << y;
    }
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        float x = values[i], y = values[i + 1];
        if (y == 0) {
            continue;
        }
        float rem = pv_float_floor_mod(x, y);
        float ref = reference_floor_mod(x, y);
        ASSERT_TRUE(bits_of(rem) == bits_of(ref) || (isnan(rem) && isnan(ref))) << x << " % " << y;
        // divmod's remainder is the same value.
        float q = x, r = y;
        pv_obj_float_divmod(&q, &r);
        ASSERT_TRUE(bits_of(r) == bits_of(rem) || (isnan(r) && isnan(rem))) << x << " divmod " << y;
    }
}

class FloatModuloOperator : public RuntimeTest {};

// The operator stores the remainder as a float word; a zero divisor still raises.
TEST_F(FloatModuloOperator, OperatorResultsAndErrors) {
    std::mt19937 rng(11);
    for (int n = 0; n < 20000; n++) {
        float x = float_of((uint32_t)rng());
        float y = (float)((int)(rng() % 2001) - 1000) * 0.0625f;
        if (y == 0 || isnan(x)) {
            continue;
        }
        pv_obj_t y_word = pv_obj_new_float(y);
        float y_stored = pv_obj_float_get(y_word);
        pv_obj_t result = pv_obj_float_binary_op(PV_BINARY_OP_MODULO, x, y_word);
        ASSERT_EQ(result, pv_obj_new_float(reference_floor_mod(x, y_stored))) << x << " % " << y;
        ASSERT_EQ(pv_obj_float_binary_op(PV_BINARY_OP_INPLACE_MODULO, x, y_word), result);
    }
    EXPECT_EQ(outcome([] { return pv_obj_float_binary_op(PV_BINARY_OP_MODULO, 5.0f, pv_obj_new_float(-0.0f)); }),
              "ZeroDivisionError: division by zero");
    EXPECT_EQ(outcome([] { return pv_obj_float_binary_op(PV_BINARY_OP_MODULO, 5.0f, i(0)); }),
              "ZeroDivisionError: division by zero");
    EXPECT_EQ(outcome([] { return pv_obj_float_binary_op(PV_BINARY_OP_MODULO, -7.5f, i(2)); }), "0.5");
    EXPECT_EQ(outcome([] { return pv_obj_float_binary_op(PV_BINARY_OP_MODULO, 7.5f, i(-2)); }), "-0.5");
    EXPECT_EQ(pv_obj_float_binary_op(PV_BINARY_OP_MODULO, 1.0f, q("a")), PV_OBJ_NULL);
}

}  // namespace
