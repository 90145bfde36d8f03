// The array record seen from native code: the growth rule of append (eight slots at a
// time, spare slots zeroed), resizes that never reuse a viewed block, the constructors
// other layers call, the buffer slot's write refusal, and the packed-value layer's
// integer and binary16 helpers. Behaviour seen from Python is in tests/py.
#include <string.h>

#include <string>

#include "py/binary.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objarray.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using namespace runtime_test;

class ArrayTest : public RuntimeTest {
protected:
    static pv_obj_array_t *as_array(pv_obj_t o) {
        return (pv_obj_array_t *)PV_OBJ_TO_PTR(o);
    }
    static pv_obj_t new_array(const char *typecode) {
        return call(PV_OBJ_FROM_PTR(&pv_type_array), {q(typecode)});
    }
    static bool spare_is_zero(const pv_obj_array_t *a, size_t elem_size) {
        const uint8_t *p = (const uint8_t *)a->items + a->len * elem_size;
        for (size_t k = 0; k < a->free * elem_size; k++) {
            if (p[k] != 0) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(ArrayTest, AppendGrowsByEightAndKeepsSpareSlotsZeroed) {
    pv_obj_t a = new_array("i");
    EXPECT_EQ(as_array(a)->len, 0u);
    EXPECT_EQ(as_array(a)->free, 0u);
    pv_obj_array_append(a, i(-1));
    EXPECT_EQ(as_array(a)->len, 1u);
    EXPECT_EQ(as_array(a)->free, 7u);
    EXPECT_TRUE(spare_is_zero(as_array(a), 4));
    for (int k = 0; k < 7; k++) {
        pv_obj_array_append(a, i(-1));
    }
    EXPECT_EQ(as_array(a)->free, 0u);
    pv_obj_array_append(a, i(9));  // the ninth append grows again
    EXPECT_EQ(as_array(a)->len, 9u);
    EXPECT_EQ(as_array(a)->free, 7u);
    EXPECT_TRUE(spare_is_zero(as_array(a), 4));
}

TEST_F(ArrayTest, GrowthNeverHandsAViewedBlockBackToTheHeap) {
    pv_obj_t b = pv_obj_new_bytearray(4, "abcd");
    pv_obj_t view = call(PV_OBJ_FROM_PTR(&pv_type_memoryview), {b});
    // Only the view may keep the old block alive, so its address is kept hidden from
    // the collector's stack scan.
    uintptr_t hidden = ~(uintptr_t)as_array(view)->items;
    // The view record sits right after the bytearray's block, so growth must move.
    for (int k = 0; k < 64; k++) {
        pv_obj_array_append(b, i(k));
    }
    EXPECT_NE((uintptr_t)as_array(b)->items, ~hidden);
    gc_collect();
    for (int k = 0; k < 32; k++) {
        pv_obj_t junk = pv_obj_new_bytearray(4, "zzzz");
        EXPECT_NE((uintptr_t)as_array(junk)->items, ~hidden);
    }
    EXPECT_EQ((uintptr_t)as_array(view)->items, ~hidden);
    EXPECT_EQ(memcmp(as_array(view)->items, "abcd", 4), 0);
}

TEST_F(ArrayTest, ConstructorsForOtherLayers) {
    static uint8_t data[3] = {1, 2, 3};
    pv_obj_t view = pv_obj_new_memoryview('B', 3, data);
    pv_buffer_info_t info;
    EXPECT_TRUE(pv_get_buffer(view, &info, PV_BUFFER_READ));
    EXPECT_EQ(info.buf, data);
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_FALSE(pv_get_buffer(view, &info, PV_BUFFER_WRITE));
    as_array(view)->typecode |= PV_OBJ_ARRAY_TYPECODE_FLAG_RW;
    EXPECT_TRUE(pv_get_buffer(view, &info, PV_BUFFER_WRITE));
    EXPECT_EQ(info.typecode, 'B');

    pv_obj_t zeros = pv_obj_new_bytearray_of_zeros(5);
    EXPECT_EQ(print_obj(zeros), "bytearray(b'\\x00\\x00\\x00\\x00\\x00')");
    uint8_t *block = (uint8_t *)m_malloc_without_collect(2);
    block[0] = 'h';
    block[1] = 'i';
    pv_obj_t by_ref = pv_obj_new_bytearray_by_ref(2, block);
    EXPECT_EQ(as_array(by_ref)->items, block);
    EXPECT_EQ(print_obj(by_ref), "bytearray(b'hi')");
}

TEST_F(ArrayTest, IntegersInEitherByteOrder) {
    const uint8_t bytes[] = {0x80, 0x01, 0x02, 0xFF};
    EXPECT_EQ(pv_binary_get_int(2, false, false, bytes), 0x0180);
    EXPECT_EQ(pv_binary_get_int(2, false, true, bytes), 0x8001);
    EXPECT_EQ(pv_binary_get_int(2, true, true, bytes), -0x7FFF);
    EXPECT_EQ(pv_binary_get_int(4, true, false, bytes), (long long)(int32_t)0xFF020180);
    uint8_t out[4] = {};
    pv_binary_set_int(3, true, out, 0x11223344);
    EXPECT_EQ(memcmp(out, "\x22\x33\x44\x00", 4), 0);
    pv_binary_set_int(3, false, out, 0x11223344);
    EXPECT_EQ(memcmp(out, "\x44\x33\x22\x00", 4), 0);
}

TEST_F(ArrayTest, NativeAlignmentIsRelativeToTheBase) {
    uint8_t buf[16] = {};
    uint8_t *p = buf + 1;
    pv_binary_set_val('@', 'i', i(7), buf, &p);
    EXPECT_EQ(p, buf + 8);
    EXPECT_EQ(buf[4], 7);
    p = buf + 1;
    pv_binary_set_val('<', 'i', i(7), buf, &p);
    EXPECT_EQ(p, buf + 5);
    EXPECT_EQ(buf[1], 7);
    size_t align = 0;
    EXPECT_EQ(pv_binary_get_size('@', 'q', &align), 8u);
    EXPECT_EQ(align, 8u);
    EXPECT_EQ(pv_binary_get_size('>', 'q', &align), 8u);
    EXPECT_EQ(align, 1u);
    EXPECT_EQ(outcome([] {
                  return PV_OBJ_NEW_SMALL_INT((pv_int_t)pv_binary_get_size('<', BYTEARRAY_TYPECODE, nullptr));
              }),
              "ValueError: bad typecode");
}

TEST_F(ArrayTest, HalfPrecisionFollowsTheRoundingRule) {
    struct {
        uint32_t single;
        uint16_t half;
    } cases[] = {
        {0x3F800000, 0x3C00},  // 1.0
        {0x3F801000, 0x3C01},  // 1 + 2^-11: a halfway mantissa rounds up
        {0x477FF000, 0x7C00},  // 65520: the carry runs into infinity
        {0x33000000, 0x0001},  // 2^-25: half the smallest subnormal rounds up
        {0x32800000, 0x0000},  // 2^-26
        {0x80000000, 0x8000},  // -0.0
        {0x00000001, 0x0000},  // a single-precision subnormal
        {0x7F800000, 0x7C00},  // infinity
        {0x501502F9, 0x7C00},  // 1e10
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pv_binary_float_to_half(__builtin_bit_cast(float, c.single)), c.half) << std::hex << c.single;
    }
    uint16_t nan = pv_binary_float_to_half(__builtin_bit_cast(float, 0x7F800001u));
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x3FF, 0);
    EXPECT_EQ(__builtin_bit_cast(uint32_t, pv_binary_half_to_float(0x0001)), 0x33800000u);
    EXPECT_EQ(__builtin_bit_cast(uint32_t, pv_binary_half_to_float(0xFBFF)), 0xC77FE000u);
}

}  // namespace
