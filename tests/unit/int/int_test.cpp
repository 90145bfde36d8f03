// The int type on its own: the edges between small ints and int objects, floor
// semantics, shifts and bitwise operations on negatives, float and bytes conversion,
// int(), printing and formatting, and the exact errors of each operation.
#include <math.h>

#include <string>

#include "py/parsenum.h"
#include "py/print.h"
#include "tests/unit/int/int_test_util.h"

namespace {

using namespace int_test;
using objmodel_test::printed_by;
using IntTest = objmodel_test::ObjModelTest;

// Calls the int type's C entry points directly, without the runtime's dispatch, and checks values,
// object identity and error texts. The short helpers build operands: small() for values in the
// small range, pow2() and neg() for larger ones. Results are compared in two ways. EXPECT_EQ on
// two pv_obj_t compares handles, so equality with small(n) also proves that the result came back
// as a small int; int objects are compared through their text from dec(). Errors are caught with
// raised_by() and compared as text.
pv_obj_t op(pv_binary_op_t o, pv_obj_t a, pv_obj_t b) {
    return pv_obj_int_binary_op(o, a, b);
}
// The value must lie within -0x40000000..0x3FFFFFFF. Larger operands are made with pow2() or
// int_from() instead.
pv_obj_t small(pv_int_t v) {
    return PV_OBJ_NEW_SMALL_INT(v);
}
// 2 ** n as an int.
pv_obj_t pow2(int n) {
    // From n = 30 on the result no longer fits a small int, so this doubles as the usual source of
    // int objects in these tests.
    return op(PV_BINARY_OP_LSHIFT, small(1), small(n));
}
// Can cross the boundary either way: 2**30 becomes the small int -0x40000000, and that one negated
// becomes an int object again.
pv_obj_t neg(pv_obj_t a) {
    return pv_obj_int_unary_op(PV_UNARY_OP_NEGATIVE, a);
}
// Two int objects of equal value may be different objects, so their text is compared rather than
// their handles.
std::string dec(pv_obj_t o) {
    return int_text(o);
}

// The small range is lopsided: -0x40000000 is inside, +0x40000000 is the first value outside.
// Results have to be demoted when they fit, or the handle comparisons with small() fail.
TEST_F(IntTest, SmallIntRangeEdges) {
    pv_obj_t two30 = pow2(30);
    EXPECT_TRUE(pv_obj_is_type(two30, &pv_type_int));
    EXPECT_EQ(op(PV_BINARY_OP_SUBTRACT, two30, small(1)), small(0x3FFFFFFF));
    EXPECT_EQ(neg(two30), small(-0x40000000));
    // One step beyond each end leaves the small range, and coming back demotes.
    pv_obj_t below = op(PV_BINARY_OP_SUBTRACT, small(-0x40000000), small(1));
    EXPECT_TRUE(pv_obj_is_type(below, &pv_type_int));
    EXPECT_EQ(dec(below), "-1073741825");
    EXPECT_EQ(op(PV_BINARY_OP_ADD, below, small(1)), small(-0x40000000));
    EXPECT_TRUE(pv_obj_is_type(neg(small(-0x40000000)), &pv_type_int));
    EXPECT_EQ(pv_obj_new_int_from_ll(-0x40000000LL), small(-0x40000000));
    EXPECT_TRUE(pv_obj_is_type(pv_obj_new_int_from_ll(0x40000000LL), &pv_type_int));
    // The unsigned constructors must not read the top bit as a sign: 0xFFFFFFFFFFFFFFFF has to
    // print as 2**64 - 1, not as -1.
    EXPECT_EQ(dec(pv_obj_new_int_from_ull(0xFFFFFFFFFFFFFFFFULL)), "18446744073709551615");
    // INT64_MIN has no positive counterpart in 64 bits, so its magnitude cannot be obtained by a
    // plain signed negation.
    EXPECT_EQ(dec(pv_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(dec(pv_obj_new_int_from_uint(0xFFFFFFFFu)), "4294967295");
    // A digit run that the small-int parser hands over may still come back small.
    EXPECT_EQ(int_from("-1073741824"), small(-0x40000000));
    // The length of the text says nothing about the size of the value: 31 digits with leading
    // zeros still give a small 42.
    EXPECT_EQ(int_from("0000000000000000000000000000042"), small(42));
}

TEST_F(IntTest, FloorDivisionAndModuloSigns) {
    // The rows cover the four sign combinations for small and big dividends, a divisor larger than
    // the dividend, and exact division. In each, q * b + r == a.
    struct {
        const char *a, *b, *q, *r;
    } cases[] = {
        {"-7", "2", "-4", "1"},
        {"7", "-2", "-4", "-1"},
        {"-7", "-2", "3", "-1"},
        {"7", "2", "3", "1"},
        {"-1180591620717411303424", "3", "-393530540239137101142", "2"},  // -(2**70)
        {"1180591620717411303424", "-3", "-393530540239137101142", "-2"},
        {"-1180591620717411303424", "-3", "393530540239137101141", "-1"},
        {"5", "1180591620717411303424", "0", "5"},
        {"-5", "1180591620717411303424", "-1", "1180591620717411303419"},
        {"1180591620717411303424", "1180591620717411303424", "1", "0"},
        {"-1180591620717411303424", "1180591620717411303424", "-1", "0"},
    };
    // For -5 and 2**70 the truncated quotient would be 0 with remainder -5. Flooring lowers the
    // quotient to -1 and adds the divisor to the remainder, which gives 2**70 - 5 =
    // 1180591620717411303419.
    for (const auto &c : cases) {
        pv_obj_t a = int_from(c.a), b = int_from(c.b);
        EXPECT_EQ(dec(op(PV_BINARY_OP_FLOOR_DIVIDE, a, b)), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(dec(op(PV_BINARY_OP_MODULO, a, b)), c.r) << c.a << " % " << c.b;
        EXPECT_EQ(dec(op(PV_BINARY_OP_INPLACE_MODULO, a, b)), c.r) << c.a << " %= " << c.b;
    }
}

// These helpers work on plain machine integers, not objects. The quotient can leave the small
// range, as -0x40000000 // -1 = 0x40000000 shows, so a caller must not box it as a small int
// unchecked. Exact cases such as -8 // 2 must not be lowered by a further one.
TEST_F(IntTest, SmallIntFloorHelpers) {
    struct {
        pv_int_t a, b, q, r;
    } cases[] = {
        {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {7, 2, 3, 1},   {-8, 2, -4, 0},
        {0, -3, 0, 0},  {-1, 5, -1, 4},  {1, -5, -1, -4}, {5, -1, -5, 0}, {-0x40000000, -1, 0x40000000, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pv_small_int_floor_divide(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(pv_small_int_modulo(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
}

TEST_F(IntTest, ShiftsAndBitwiseOnNegatives) {
    pv_obj_t two70 = pow2(70);
    pv_obj_t two69 = pow2(69);
    // A right shift floors, so once the shift passes the top bit a negative value ends at -1 and a
    // positive one at 0.
    EXPECT_EQ(op(PV_BINARY_OP_RSHIFT, small(-1), small(100)), small(-1));
    EXPECT_EQ(op(PV_BINARY_OP_RSHIFT, neg(two70), small(1000)), small(-1));
    EXPECT_EQ(op(PV_BINARY_OP_RSHIFT, two70, small(1000)), small(0));
    EXPECT_EQ(dec(op(PV_BINARY_OP_RSHIFT, neg(two70), small(1))), dec(neg(two69)));
    // -(2**70) - 1 is odd, so the shift drops a set bit. Shifting only the magnitude would give
    // -(2**69); flooring requires one less, -(2**69) - 1.
    pv_obj_t m = op(PV_BINARY_OP_SUBTRACT, neg(two70), small(1));
    EXPECT_EQ(dec(op(PV_BINARY_OP_RSHIFT, m, small(1))), dec(op(PV_BINARY_OP_SUBTRACT, neg(two69), small(1))));
    // Bitwise operations treat negatives as two's complement with endless sign bits. -(2**70) has
    // its low 70 bits clear, so the mask 0xFF finds nothing.
    EXPECT_EQ(op(PV_BINARY_OP_AND, neg(two70), small(0xFF)), small(0));
    // Seventy one-bits. Inverting them gives -(ones + 1) = -(2**70), and XOR with -1 must agree
    // with that.
    pv_obj_t ones = op(PV_BINARY_OP_SUBTRACT, two70, small(1));
    EXPECT_EQ(dec(op(PV_BINARY_OP_XOR, ones, small(-1))), dec(neg(two70)));
    EXPECT_EQ(dec(pv_obj_int_unary_op(PV_UNARY_OP_INVERT, ones)), dec(neg(two70)));
    EXPECT_EQ(dec(pv_obj_int_unary_op(PV_UNARY_OP_INVERT, neg(two70))), dec(ones));
    // A negative result of & can need one digit more than either operand.
    EXPECT_EQ(op(PV_BINARY_OP_AND, small(-0x8000), small(-0xC000)), small(-0x10000));
    EXPECT_EQ(dec(op(PV_BINARY_OP_AND, neg(pow2(47)), op(PV_BINARY_OP_SUBTRACT, small(0), pow2(46)))),
              dec(neg(pow2(47))));
    // The in-place forms are the plain ones.
    EXPECT_EQ(dec(op(PV_BINARY_OP_INPLACE_LSHIFT, small(1), small(70))), dec(two70));
}

TEST_F(IntTest, ShiftCountErrors) {
    EXPECT_EQ(exc_text(raised_by([] { op(PV_BINARY_OP_LSHIFT, small(1), small(-1)); })),
              "ValueError: negative shift count");
    EXPECT_EQ(exc_text(raised_by([] { op(PV_BINARY_OP_RSHIFT, pow2(40), small(-5)); })),
              "ValueError: negative shift count");
    // 2**40 is a valid int but does not fit the 32-bit word that holds the count, so the
    // conversion of the count fails, not the shift.
    EXPECT_EQ(exc_text(raised_by([] { op(PV_BINARY_OP_LSHIFT, small(1), pow2(40)); })),
              "OverflowError: overflow converting long int to machine word");
    // A count that fits a word but not the memory fails cleanly, the operand intact.
    pv_obj_t x = pow2(100);
    // The result would need over 2**30 bits, about 128 MiB.
    pv_obj_t exc = raised_by([&] { op(PV_BINARY_OP_LSHIFT, x, small(0x3FFFFFFF)); });
    // Stops the test if nothing was raised, since the next line reads the type of exc.
    ASSERT_NE(exc, PV_OBJ_NULL);
    EXPECT_EQ(pv_obj_get_type(exc), &pv_type_MemoryError);
    EXPECT_EQ(hex(x), "0x10000000000000000000000000");
    // The same huge count is fine to the right, where the result only shrinks.
    EXPECT_EQ(op(PV_BINARY_OP_RSHIFT, x, small(0x3FFFFFFF)), small(0));
}

TEST_F(IntTest, DivisionByZero) {
    // The dividend is an int object and the divisor a small zero, so the check has to see zero in
    // either representation. Printing o tells which operator failed.
    for (pv_binary_op_t o : {PV_BINARY_OP_FLOOR_DIVIDE, PV_BINARY_OP_MODULO, PV_BINARY_OP_DIVMOD,
                             PV_BINARY_OP_TRUE_DIVIDE, PV_BINARY_OP_INPLACE_TRUE_DIVIDE}) {
        EXPECT_EQ(exc_text(raised_by([&] { op(o, pow2(80), small(0)); })), "ZeroDivisionError: division by zero")
            << o;
    }
}

TEST_F(IntTest, PowerAndTrueDivision) {
    EXPECT_EQ(dec(op(PV_BINARY_OP_POWER, small(3), small(100))), "515377520732011331036461129765621272702107522001");
    EXPECT_EQ(dec(op(PV_BINARY_OP_POWER, small(-3), small(41))), "-36472996377170786403");
    EXPECT_EQ(op(PV_BINARY_OP_POWER, pow2(100), small(0)), small(1));
    EXPECT_EQ(op(PV_BINARY_OP_POWER, small(0), small(0)), small(1));
    // 2**100 does not fit a machine word as an exponent, yet bases 0, 1 and -1 still have small
    // results. For -1 the parity decides: 2**100 + 1 is odd, so the result is -1.
    EXPECT_EQ(op(PV_BINARY_OP_POWER, small(0), pow2(100)), small(0));
    EXPECT_EQ(op(PV_BINARY_OP_POWER, small(1), pow2(100)), small(1));
    EXPECT_EQ(op(PV_BINARY_OP_POWER, small(-1), op(PV_BINARY_OP_ADD, pow2(100), small(1))), small(-1));
    // Single-precision true division: 2**100 / 2**99 is 2.0 and 2**200 overflows to inf.
    EXPECT_EQ(pv_obj_float_get(op(PV_BINARY_OP_TRUE_DIVIDE, pow2(100), pow2(99))), 2.0f);
    EXPECT_EQ(pv_obj_float_get(op(PV_BINARY_OP_TRUE_DIVIDE, pow2(200), small(1))), INFINITY);
    // A negative exponent gives a float.
    EXPECT_EQ(pv_obj_float_get(op(PV_BINARY_OP_POWER, pow2(40), small(-1))), 1.0f / 1099511627776.0f);
}

TEST_F(IntTest, OtherRightOperands) {
    pv_obj_t big = pow2(40);
    // Bools take part as 1 and 0. Multiplying by False must also demote the result to a small 0.
    EXPECT_EQ(dec(op(PV_BINARY_OP_ADD, big, pv_const_true)), "1099511627777");
    EXPECT_EQ(op(PV_BINARY_OP_MULTIPLY, big, pv_const_false), small(0));
    EXPECT_EQ(op(PV_BINARY_OP_LESS, big, pv_obj_new_float(1e13f)), pv_const_true);
    // PV_OBJ_NULL means the int type does not support the operands. It is a return value, not a
    // raised error, so the caller has to check for it.
    EXPECT_EQ(op(PV_BINARY_OP_ADD, big, pv_const_none), PV_OBJ_NULL);
    // Comparisons the int type does not handle itself.
    EXPECT_EQ(op(PV_BINARY_OP_NOT_EQUAL, big, big), PV_OBJ_NULL);
    EXPECT_EQ(op(PV_BINARY_OP_MAT_MULTIPLY, big, big), PV_OBJ_NULL);
}

TEST_F(IntTest, UnaryOperations) {
    pv_obj_t big = pow2(40);
    pv_obj_t negbig = neg(big);
    // A value that needs no change comes back as the same object, so handles can be compared here.
    // The negative value below needs a new object.
    EXPECT_EQ(pv_obj_int_unary_op(PV_UNARY_OP_ABS, big), big);
    EXPECT_EQ(dec(pv_obj_int_unary_op(PV_UNARY_OP_ABS, negbig)), "1099511627776");
    EXPECT_EQ(pv_obj_int_unary_op(PV_UNARY_OP_POSITIVE, negbig), negbig);
    EXPECT_EQ(pv_obj_int_unary_op(PV_UNARY_OP_INT_MAYBE, negbig), negbig);
    EXPECT_EQ(pv_obj_int_unary_op(PV_UNARY_OP_BOOL, negbig), pv_const_true);
    EXPECT_EQ(pv_obj_int_unary_op(PV_UNARY_OP_LEN, negbig), PV_OBJ_NULL);
    // Only the low 32 bits of the magnitude count, then the small-int range.
    pv_obj_t h = pv_obj_int_unary_op(PV_UNARY_OP_HASH, op(PV_BINARY_OP_ADD, big, small(5)));
    // 2**40 lies wholly above bit 31, so 2**40 + 5 hashes like 5. The sign is kept: -5 - 2**40
    // hashes like -5.
    EXPECT_EQ(h, small(5));
    EXPECT_EQ(pv_obj_hash(op(PV_BINARY_OP_SUBTRACT, small(-5), big)), small(-5));
}

TEST_F(IntTest, MachineWordConversions) {
    pv_obj_t big = op(PV_BINARY_OP_ADD, pow2(40), small(5));
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_get_int(big); })),
              "OverflowError: overflow converting long int to machine word");
    // The truncating form drops the high bits where pv_obj_get_int() raises: 2**40 + 5 leaves 5.
    EXPECT_EQ(pv_obj_get_int_truncated(big), 5);
    EXPECT_EQ(pv_obj_get_int_truncated(neg(big)), -5);
    // The checked conversion accepts a full 32-bit word, which is wider than the small range.
    // 2**30 passes although it is an int object, -(2**31) is the lowest value accepted, and 2**31
    // raises.
    EXPECT_EQ(pv_obj_int_get_checked(pow2(31 - 1)), 0x40000000);
    EXPECT_EQ(pv_obj_int_get_checked(neg(pow2(31))), INT32_MIN);
    EXPECT_NE(raised_by([] { pv_obj_int_get_checked(pow2(31)); }), PV_OBJ_NULL);
    EXPECT_EQ(pv_obj_int_sign(neg(big)), -1);
    EXPECT_EQ(pv_obj_int_sign(small(0)), 0);
    EXPECT_EQ(pv_obj_int_as_float_impl(neg(pow2(100))), -ldexpf(1.0f, 100));
    pv_float_t f;
    // f is only read after success, as it has no value of its own before the call.
    ASSERT_TRUE(pv_obj_get_float_maybe(pow2(64), &f));
    EXPECT_EQ(f, 18446744073709551616.0f);
}

TEST_F(IntTest, FromFloat) {
    EXPECT_EQ(exc_text(raised_by([] { pv_obj_new_int_from_float(NAN); })), "ValueError: can't convert NaN to int");
    EXPECT_EQ(exc_text(raised_by([] { pv_obj_new_int_from_float(-INFINITY); })),
              "OverflowError: can't convert inf to int");
    EXPECT_EQ(dec(pv_obj_new_int_from_float(1e10f)), "10000000000");
    // The digits are the exact value of the single nearest to -1e30, so the conversion must not
    // round to decimal on the way.
    EXPECT_EQ(dec(pv_obj_new_int_from_float(-1e30f)), "-1000000015047466219876688855040");
    EXPECT_EQ(pv_obj_new_int_from_float(-1073741824.0f), small(-0x40000000));
    // Conversion from float truncates towards zero, unlike floor division: -3.9 gives -3, not -4.
    EXPECT_EQ(pv_obj_new_int_from_float(-3.9f), small(-3));
    EXPECT_EQ(pv_obj_new_int_from_float(0.5f), small(0));
    EXPECT_EQ(dec(pv_obj_new_int_from_float(1073741824.0f)), "1073741824");
}

TEST_F(IntTest, Construction) {
    // Calls the constructor with positional arguments only. The array behind the initializer list
    // lives until the call returns, so its begin() can serve as the argument pointer.
    auto make = [](std::initializer_list<pv_obj_t> args) {
        return pv_obj_int_make_new(&pv_type_int, args.size(), 0, args.begin());
    };
    EXPECT_EQ(make({}), small(0));
    EXPECT_EQ(dec(make({qstr_word("1_000_000_000_000")})), "1000000000000");
    EXPECT_EQ(make({qstr_word("  -12 ")}), small(-12));
    EXPECT_EQ(make({bytes_obj("42")}), small(42));
    EXPECT_EQ(make({qstr_word("z"), small(36)}), small(35));
    // Base 0 lets the prefix choose the base: 0x1f is 1 * 16 + 15 = 31.
    EXPECT_EQ(make({qstr_word("0x1f"), small(0)}), small(31));
    EXPECT_EQ(dec(make({qstr_word("-ffffffffffffffffffff"), small(16)})), "-1208925819614629174706175");
    pv_obj_t big = pow2(64);
    // An argument that is already an int is returned as it is, without a copy.
    EXPECT_EQ(make({big}), big);
    EXPECT_EQ(make({pv_const_true}), small(1));
    EXPECT_EQ(make({pv_obj_new_float(-2.5f)}), small(-2));
    EXPECT_EQ(exc_text(raised_by([&] { make({pv_const_none}); })), "TypeError: can't convert NoneType to int");
    EXPECT_EQ(exc_text(raised_by([&] { make({qstr_word("12x")}); })),
              "ValueError: invalid syntax for integer with base 10");
}

TEST_F(IntTest, Methods) {
    // int_method() unwraps class methods, so from_bytes arrives as a plain function and has to be
    // given the class as its first argument below.
    pv_obj_t bit_length = int_method("bit_length");
    pv_obj_t to_bytes = int_method("to_bytes");
    pv_obj_t from_bytes = int_method("from_bytes");
    auto bits = [&](pv_obj_t v) { return pv_obj_int_get_checked(call(bit_length, 1, 0, &v)); };
    EXPECT_EQ(bits(small(0)), 0);
    // The length counts bits of the magnitude, without a sign bit. 2**30 needs 31 bits, and so
    // does 2**30 + 1 on the next line, which takes the int object path.
    EXPECT_EQ(bits(small(-0x40000000)), 31);
    EXPECT_EQ(bits(op(PV_BINARY_OP_SUBTRACT, small(-0x40000000), small(1))), 31);
    EXPECT_EQ(bits(neg(pow2(100))), 101);

    // to_bytes(length=1, byteorder="big", *, signed=False)
    pv_obj_t a1[] = {small(255), small(1), qstr_word("big")};
    EXPECT_EQ(bytes_value(call(to_bytes, 3, 0, a1)), "\xff");
    pv_obj_t a2[] = {small(256), small(1), qstr_word("big")};
    EXPECT_EQ(exc_text(raised_by([&] { call(to_bytes, 3, 0, a2); })), "OverflowError: value must fit in 1 byte(s)");
    // Keywords follow the positional values as key and value pairs, and the second count is the
    // number of pairs: three positionals and one pair here.
    pv_obj_t a3[] = {small(-1), small(2), qstr_word("little"), qstr_word("signed"), pv_const_true};
    EXPECT_EQ(bytes_value(call(to_bytes, 3, 1, a3)), "\xff\xff");
    pv_obj_t a4[] = {small(-1), small(2)};
    EXPECT_NE(raised_by([&] { call(to_bytes, 2, 0, a4); }), PV_OBJ_NULL);  // negative, unsigned
    // Only the value is passed, so length defaults to 1, and 258 = 0x102 needs two bytes.
    pv_obj_t a5[] = {small(258)};
    EXPECT_EQ(exc_text(raised_by([&] { call(to_bytes, 1, 0, a5); })), "OverflowError: value must fit in 1 byte(s)");
    pv_obj_t a6[] = {small(7), small(-1)};
    EXPECT_EQ(exc_text(raised_by([&] { call(to_bytes, 2, 0, a6); })), "ValueError: ");  // no message
    pv_obj_t a7[] = {small(7), small(2), qstr_word("middle")};
    EXPECT_EQ(exc_text(raised_by([&] { call(to_bytes, 3, 0, a7); })), "ValueError: Invalid byteorder");
    pv_obj_t a8[] = {pow2(64), qstr_word("length"), small(9), qstr_word("byteorder"), qstr_word("little")};
    // The expected text is built with an explicit count of zero bytes, since a C string literal
    // would end at the first one.
    EXPECT_EQ(bytes_value(call(to_bytes, 1, 2, a8)), std::string(8, '\0') + "\x01");
    pv_obj_t a9[] = {small(1), qstr_word("size"), small(2)};
    EXPECT_EQ(exc_text(raised_by([&] { call(to_bytes, 1, 1, a9); })), "TypeError: unexpected keyword argument 'size'");

    // from_bytes(bytes, byteorder="big", *, signed=False)
    pv_obj_t cls = PV_OBJ_FROM_PTR(&pv_type_int);
    // The explicit length keeps the zero byte. Little-endian these bytes are 1; read big-endian
    // they would be 256.
    pv_obj_t f1[] = {cls, bytes_obj(std::string("\x01\x00", 2)), qstr_word("little")};
    EXPECT_EQ(call(from_bytes, 3, 0, f1), small(1));
    pv_obj_t f2[] = {cls, bytes_obj(std::string(9, '\x01'))};
    EXPECT_EQ(dec(call(from_bytes, 2, 0, f2)), "18519084246547628289");
    pv_obj_t f3[] = {cls, bytes_obj("\x01"), qstr_word("big"), qstr_word("signed"), pv_const_true};
    EXPECT_EQ(exc_text(raised_by([&] { call(from_bytes, 3, 1, f3); })), "NotImplementedError: signed=True");
    pv_obj_t f4[] = {cls, bytes_obj("\x01"), qstr_word("both")};
    EXPECT_EQ(exc_text(raised_by([&] { call(from_bytes, 3, 0, f4); })), "ValueError: Invalid byteorder");
}

TEST_F(IntTest, PrintingAndFormatting) {
    pv_obj_t big = pow2(64);
    EXPECT_EQ(objmodel_test::print_obj(neg(big), PRINT_REPR), "-18446744073709551616");
    EXPECT_EQ(objmodel_test::print_obj(small(-42), PRINT_STR), "-42");
    EXPECT_EQ(int_text(big, 10, "", ','), "18,446,744,073,709,551,616");
    // Digits are grouped by four here and by three in base 10. The sign and the prefix stand
    // outside the groups.
    EXPECT_EQ(int_text(neg(big), 16, "0x", '_'), "-0x1_0000_0000_0000_0000");
    EXPECT_EQ(int_text(small(0), 2, "0b"), "0b0");
    // The lowest small int has 31 binary digits, so the leading group holds three.
    EXPECT_EQ(int_text(small(-0x40000000), 2, "0b", '_'), "-0b100_0000_0000_0000_0000_0000_0000_0000");
    EXPECT_EQ(int_text(neg(big), 36), "-3w5e11264sgsg");
    // Through the printer's integer hook: sign, prefix, zero padding and grouping.
    std::string out = printed_by([&](const pv_print_t *p) {
        // The 'A' selects upper case for the prefix as well, hence 0X.
        pv_print_pv_int(p, neg(big), 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, 0);
    });
    EXPECT_EQ(out, "-0X10000000000000000");
    out = printed_by([&](const pv_print_t *p) {
        // The separator character travels in the upper bits of the flags. The padding zeros are
        // grouped too: one sign, 22 digits and 7 commas fill the width of 30 exactly.
        pv_print_pv_int(p, big, 10, 'a', PF_FLAG_SHOW_SIGN | PF_FLAG_PAD_AFTER_SIGN | (',' << PF_FLAG_SEP_POS), '0', 30,
                        0);
    });
    EXPECT_EQ(out, "+0,018,446,744,073,709,551,616");
}

}  // namespace
