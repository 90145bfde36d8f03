// The object word, type records and the generic operations, None/bool/object,
// enumerations and the exception basics the object layer raises with.
#include <limits.h>
#include <string.h>

#include "py/objenum.h"
#include "py/scheduler.h"
#include "tests/unit/objmodel/objmodel_fixture.h"

namespace objmodel_test {
namespace {

// ---- The object word ---------------------------------------------------------------------

enum class Kind { SmallInt, Pointer, Qstr, Immediate, Float };

// The tag tests in the order the decoder applies them.
Kind kind_of(pv_obj_t w) {
    // Each test rests on the ones before it. The float test comes last because a float word is
    // told apart by its upper bits as well: 0x00800006 ends in the same four bits as a qstr, yet
    // is a float since its top nine bits are not zero.
    if (pv_obj_is_small_int(w)) return Kind::SmallInt;
    if (pv_obj_is_obj(w)) return Kind::Pointer;
    if (pv_obj_is_qstr(w)) return Kind::Qstr;
    if (pv_obj_is_immediate_obj(w)) return Kind::Immediate;
    // A word that fails this last test too is reported in hex, but Float is still returned, so the
    // caller's loop goes on.
    EXPECT_TRUE(pv_obj_is_float(w)) << std::hex << w;
    return Kind::Float;
}

// A small int is stored as its value shifted left by one with the low bit set: 1 becomes 3, -1
// becomes 0xFFFFFFFF. One bit goes to the tag, so 31 bits are left for the value, and both ends of
// that range must survive the round trip.
TEST(ObjWord, SmallIntsRoundTripAtTheLimits) {
    const pv_int_t values[] = {0, 1, -1, 12345, -54321, PV_SMALL_INT_MAX, PV_SMALL_INT_MIN};
    for (pv_int_t v : values) {
        pv_obj_t w = PV_OBJ_NEW_SMALL_INT(v);
        EXPECT_EQ(kind_of(w), Kind::SmallInt);
        EXPECT_EQ(PV_OBJ_SMALL_INT_VALUE(w), v);
        EXPECT_TRUE(PV_SMALL_INT_FITS(v));
    }
    EXPECT_EQ(PV_OBJ_NEW_SMALL_INT(1), 3u);
    EXPECT_EQ(PV_OBJ_NEW_SMALL_INT(-1), 0xFFFFFFFFu);
    // The minimum is -2^30. Shifted left it gives 0x80000000, and the tag bit makes 0x80000001.
    EXPECT_EQ(PV_OBJ_NEW_SMALL_INT(PV_SMALL_INT_MIN), 0x80000001u);
    // The first values outside the range must be refused, since shifting them would push a
    // significant bit out of the word.
    EXPECT_FALSE(PV_SMALL_INT_FITS(PV_SMALL_INT_MAX + 1));
    EXPECT_FALSE(PV_SMALL_INT_FITS(PV_SMALL_INT_MIN - 1));
}

// Qstrs and immediates both have bits 1 and 2 set and bit 0 clear; bit 3 separates them. A qstr is
// its number shifted left by four plus 6, so 5 gives 0x56, while None, False and True end in 0xE.
// These constants are written out because a change to the layout has to show up here.
TEST(ObjWord, FixedEncodingsOfQstrsAndImmediates) {
    EXPECT_EQ(pv_const_none, 0x0Eu);
    EXPECT_EQ(pv_const_false, 0x1Eu);
    EXPECT_EQ(pv_const_true, 0x3Eu);
    EXPECT_EQ(PV_OBJ_NEW_QSTR(5), 0x56u);
    // The largest qstr number has 19 bits and encodes as 0x7FFFF6, which keeps the top nine bits
    // of the word zero. Floats rely on that gap to stay distinct from qstrs.
    EXPECT_EQ(PV_OBJ_QSTR_VALUE(PV_OBJ_NEW_QSTR(0x7FFFF)), 0x7FFFFu);
    // NULL and the sentinel have their low two bits clear, the pattern of a pointer word. Code has
    // to compare against them before it follows a word as a pointer.
    EXPECT_EQ(PV_OBJ_NULL, 0u);
    EXPECT_EQ(PV_OBJ_SENTINEL, 4u);

    struct Case {
        pv_obj_t word;
        Kind kind;
        const pv_obj_type_t *type;
    } cases[] = {
        {PV_OBJ_NEW_QSTR(4), Kind::Qstr, &pv_type_str},       // bit 4 clear
        {PV_OBJ_NEW_QSTR(1), Kind::Qstr, &pv_type_str},       // bit 4 set
        {PV_OBJ_NEW_QSTR(0x7FFFF), Kind::Qstr, &pv_type_str},  // largest qstr
        {pv_const_none, Kind::Immediate, &pv_type_NoneType},
        {pv_const_false, Kind::Immediate, &pv_type_bool},
        {pv_const_true, Kind::Immediate, &pv_type_bool},
        {PV_OBJ_NEW_SMALL_INT(7), Kind::SmallInt, &pv_type_int},
        {pv_obj_new_float(1.5f), Kind::Float, &pv_type_float},
        {pv_const_ellipsis, Kind::Pointer, &pv_type_singleton},
        {pv_const_empty_tuple, Kind::Pointer, &pv_type_tuple},
        // Top 9 bits set: not a qstr, so a float.
        {0x00800006u, Kind::Float, &pv_type_float},
    };
    // For each word the tag and the type lookup must agree. Words that are not pointers have no
    // object header to read a type from, so their type has to come from the tag.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(kind_of(c.word), c.kind);
        EXPECT_EQ(pv_obj_get_type(c.word), c.type);
    }
}

// The decoding rule: the two dropped bits are filled from bits 2 and 3.
uint32_t expected_decode(uint32_t bits) {
    // The low two bits hold the tag in a float word, so the float's own low two bits are gone
    // after encoding.
    uint32_t u = bits & ~3u;
    // Copying bits 2 and 3 down gives an approximation of what was lost: 0x007FFFFC has both set
    // and becomes 0x007FFFFF, while 0x3F800008 has only bit 3 set and becomes 0x3F80000A.
    return u | ((u >> 2) & 3u);
}

// The expected words follow from clearing the low two bits, adding 0x80800000 modulo 2^32 and
// setting bit 1. For 1.0 that is 0x3F800000 + 0x80800000 = 0xC0000000, then 0xC0000002. NaNs are
// first reduced to one pattern, because a positive NaN with a payload would land in the range with
// zero top bits: 0x7F800006 would turn into 0x00000006, the word of qstr 0.
TEST(ObjWord, FloatEncodingOfSpecialValues) {
    struct Case {
        uint32_t bits;
        pv_obj_t word;
    } cases[] = {
        {0x00000000, 0x80800002},  // +0.0
        {0x80000000, 0x00800002},  // -0.0
        {0x3F800000, 0xC0000002},  // 1.0
        {0x7F800000, 0x00000002},  // +inf
        {0xFF800000, 0x80000002},  // -inf
        {0x7FC00000, 0x00400002},  // canonical NaN
        {0xFFC00001, 0x00400002},  // negative NaN with payload
        {0x7F800001, 0x00400002},  // signalling NaN
        {0x00000001, 0x80800002},  // smallest subnormal: its low bits are lost
        {0x007FFFFF, 0x80FFFFFE},  // largest subnormal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        float f;
        // The bits are copied rather than converted, so that signed zeros, subnormals and NaN
        // payloads reach the encoder as written in the table.
        memcpy(&f, &c.bits, 4);
        pv_obj_t w = pv_obj_new_float(f);
        EXPECT_EQ(w, c.word);
        EXPECT_EQ(kind_of(w), Kind::Float);
        uint32_t back;
        float g = pv_obj_float_get(w);
        memcpy(&back, &g, 4);
        // Only a NaN differs from itself. Its sign and payload are not kept, so the three NaN rows
        // must come back as the same canonical pattern.
        if (f != f) {
            EXPECT_EQ(back, 0x7FC00000u);
        } else {
            // Other values need not come back exactly: the smallest subnormal, 0x00000001, decodes
            // as plain zero.
            EXPECT_EQ(back, expected_decode(c.bits));
        }
    }
    EXPECT_EQ(pv_float_word_to_bits(0x80FFFFFE), 0x007FFFFFu);  // bits 2 and 3 are both 1
    // The input ends in 1001. Clearing two bits leaves 1000, and the decoder fills in 10 from bits
    // 3 and 2, so the result ends in 1010, one unit above the input.
    EXPECT_EQ(pv_float_word_to_bits(pv_float_bits_to_word(0x3F800009)), 0x3F80000Au);
}

TEST(ObjWord, NoFloatCollidesWithAnotherKind) {
    // A spread of bit patterns over the whole 32-bit range, NaNs included.
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 0x10003) {
        // The counter is 64 bits wide because a 32-bit one could never exceed the bound 0xFFFFFFFF
        // and the loop would not end. The odd step changes the low bits as well as the high ones,
        // which matters as the low bits carry the tag. It visits 65534 patterns.
        uint32_t bits = (uint32_t)b;
        pv_obj_t w = pv_float_bits_to_word(bits);
        // An assertion that stops the test is used in this loop, so a broken encoding gives one
        // message and not thousands.
        ASSERT_EQ(kind_of(w), Kind::Float) << std::hex << bits;
        // A NaN has an exponent of all ones and a mantissa that is not zero; with a zero mantissa
        // the same exponent means infinity, which has to keep its sign.
        bool is_nan = (bits & 0x7F800000) == 0x7F800000 && (bits & 0x7FFFFF) != 0;
        ASSERT_EQ(pv_float_word_to_bits(w), is_nan ? 0x7FC00000u : expected_decode(bits)) << std::hex << bits;
    }
}

// ---- Type records -------------------------------------------------------------------------

pv_obj_t test_subscr(pv_obj_t, pv_obj_t, pv_obj_t) { return PV_OBJ_NULL; }
void test_print(const pv_print_t *print, pv_obj_t, pv_print_kind_t) { pv_print_str(print, "T"); }
pv_obj_t test_make_new(const pv_obj_type_t *, size_t, size_t, const pv_obj_t *) { return PV_OBJ_NULL; }

// The slots are given as name and value pairs, and their order in this list decides the index each
// one gets. The stubs supply recognisable addresses for the comparisons below.
PV_DEFINE_CONST_OBJ_TYPE(test_type, PV_QSTR_object, PV_TYPE_FLAG_PRINT_JSON,
    print, test_print, subscr, test_subscr, make_new, test_make_new, parent, &pv_type_object);
// A type with no slots and no flags shows what happens when an operation finds nothing to call.
// PrintingEntry uses it for the fallback text.
PV_DEFINE_CONST_OBJ_TYPE(bare_type, PV_QSTR_object, PV_TYPE_FLAG_NONE);

// A type record stores just the slots it has, packed one after another, plus an index for each
// possible slot. Indices count from 1, so that 0 can mean the slot is absent.
TEST(TypeRecord, SlotsArePackedInTheOrderGiven) {
    EXPECT_EQ(test_type.slot_index_print, 1);
    EXPECT_EQ(test_type.slot_index_subscr, 2);
    EXPECT_EQ(test_type.slot_index_make_new, 3);
    EXPECT_EQ(test_type.slot_index_parent, 4);
    // Adding the indices up checks eight absent slots at once: the sum is zero only if none of
    // them was given a position.
    EXPECT_EQ(test_type.slot_index_call + test_type.slot_index_iter + test_type.slot_index_locals_dict +
                  test_type.slot_index_unary_op + test_type.slot_index_binary_op + test_type.slot_index_attr +
                  test_type.slot_index_buffer + test_type.slot_index_protocol,
              0);
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT(&test_type, subscr), test_subscr);
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT(&test_type, parent), &pv_type_object);
    // The plain getter needs a slot that is present. This variant checks for index 0 and gives
    // nullptr instead.
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT_OR_NULL(&bare_type, print), nullptr);
    // A type record is itself an object, so its header points at the type of types.
    EXPECT_EQ(test_type.base.type, &pv_type_type);
}

// The built-in records are pinned by number. Reordering the slots in the definition of bool
// changes these indices even though lookups by name still work.
TEST(TypeRecord, BuiltinFlagsAndSlots) {
    EXPECT_EQ(pv_type_NoneType.flags, 0x0800);
    EXPECT_EQ(pv_type_bool.flags, 0x0808);
    EXPECT_EQ(pv_type_object.flags, 0);
    EXPECT_EQ(pv_type_bool.slot_index_make_new, 1);
    EXPECT_EQ(pv_type_bool.slot_index_print, 2);
    EXPECT_EQ(pv_type_bool.slot_index_unary_op, 3);
    EXPECT_EQ(pv_type_bool.slot_index_binary_op, 4);
    EXPECT_EQ(pv_type_singleton.name, PV_QSTR_);
    EXPECT_EQ(pv_type_ValueError.flags, 0);
    // The parent slots form the chain that exception matching follows. BaseException has no
    // parent, which is where the walk ends.
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT(&pv_type_IndexError, parent), &pv_type_LookupError);
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT(&pv_type_BrokenPipeError, parent), &pv_type_ConnectionError);
    EXPECT_FALSE(PV_OBJ_TYPE_HAS_SLOT(&pv_type_BaseException, parent));
}

// ---- Generic operations -------------------------------------------------------------------

using ObjTest = ObjModelTest;

// Numbers are false when zero, strings and tuples when empty. An object that offers neither a
// truth answer nor a length counts as true, which is what the Ellipsis row checks.
TEST_F(ObjTest, Truth) {
    struct Case {
        pv_obj_t o;
        bool truth;
    } cases[] = {
        {pv_const_none, false},
        {pv_const_false, false},
        {pv_const_true, true},
        {PV_OBJ_NEW_SMALL_INT(0), false},
        {PV_OBJ_NEW_SMALL_INT(-3), true},
        {PV_OBJ_NEW_QSTR(PV_QSTR_), false},
        {qstr_obj("abc"), true},
        {pv_obj_new_float(0.0f), false},
        {pv_const_empty_tuple, false},
        {pv_const_ellipsis, true},  // no unary_op and no length
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.o);
        EXPECT_EQ(pv_obj_is_true(c.o), c.truth);
    }
}

// Equality has to give the same answer whichever way a value is stored: a string may be a qstr
// word or a heap object, and bool, int and float can be equal across types.
TEST_F(ObjTest, EqualityOfImmediatesAndStrings) {
    pv_obj_t one = PV_OBJ_NEW_SMALL_INT(1);
    // This copy lives on the heap, so its word differs from that of the qstr "abc" and the two can
    // be found equal only by their contents.
    pv_obj_t heap_abc = pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)"abc", 3);
    pv_obj_t nan = pv_obj_new_float(__builtin_nanf(""));
    EXPECT_TRUE(pv_obj_equal(one, pv_const_true));  // bool checks other types
    // The operands are swapped because a small int word has to hand the question over to bool,
    // whichever side bool is on.
    EXPECT_TRUE(pv_obj_equal(pv_const_true, one));
    EXPECT_FALSE(pv_obj_equal(one, PV_OBJ_NEW_SMALL_INT(2)));
    EXPECT_TRUE(pv_obj_equal(qstr_obj("abc"), heap_abc));
    EXPECT_FALSE(pv_obj_equal(qstr_obj("abd"), heap_abc));
    EXPECT_FALSE(pv_obj_equal(qstr_obj("1"), one));
    EXPECT_TRUE(pv_obj_equal(pv_const_none, pv_const_none));
    EXPECT_FALSE(pv_obj_equal(pv_const_none, pv_const_false));
    EXPECT_TRUE(pv_obj_equal(pv_obj_new_float(1.0f), one));   // float checks other types
    EXPECT_FALSE(pv_obj_equal(nan, nan));                       // not reflexive
    // Both operands are the same word here, so a shortcut that treats identical words as equal
    // would give the wrong answer. NaN must be excluded from it for != as well as for ==.
    EXPECT_EQ(pv_obj_equal_not_equal(PV_BINARY_OP_NOT_EQUAL, nan, nan), pv_const_true);
    EXPECT_EQ(pv_obj_equal_not_equal(PV_BINARY_OP_NOT_EQUAL, one, one), pv_const_false);
    EXPECT_EQ(pv_obj_equal_not_equal(PV_BINARY_OP_NOT_EQUAL, qstr_obj("abc"), heap_abc), pv_const_false);
    // Unrelated objects of types that do not compare fall back to identity.
    EXPECT_TRUE(pv_obj_equal(pv_const_ellipsis, pv_const_ellipsis));
    EXPECT_FALSE(pv_obj_equal(pv_const_ellipsis, pv_const_notimplemented));
}

// Objects that compare equal must hash equal, or a dict lookup would miss them. Hence the qstr and
// the heap string agree, and True hashes to 1 as the int 1 does.
TEST_F(ObjTest, Hashing) {
    pv_obj_t heap_abc = pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)"abc", 3);
    pv_obj_t q_abc = qstr_obj("abc");
    // A small int is its own hash, sign included.
    EXPECT_EQ(pv_obj_hash(PV_OBJ_NEW_SMALL_INT(-7)), PV_OBJ_NEW_SMALL_INT(-7));
    EXPECT_EQ(pv_obj_hash(q_abc), pv_obj_hash(heap_abc));
    EXPECT_EQ(pv_obj_hash(q_abc), PV_OBJ_NEW_SMALL_INT((pv_int_t)qstr_compute_hash((const uint8_t *)"abc", 3)));
    EXPECT_EQ(pv_obj_hash(pv_const_true), PV_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(pv_obj_hash(pv_const_none), PV_OBJ_NEW_SMALL_INT((pv_int_t)pv_const_none));  // identity
    // A str object whose hash was not computed yet gets it on demand.
    pv_obj_str_t *s = (pv_obj_str_t *)PV_OBJ_TO_PTR(heap_abc);
    // Zero in this field means that no hash has been stored. Clearing it forces the next call to
    // compute the value again and write it back, which the check on s->hash confirms.
    s->hash = 0;
    EXPECT_EQ(pv_obj_hash(heap_abc), pv_obj_hash(q_abc));
    EXPECT_NE(s->hash, 0u);
    // A type with a unary_op that does not answer hash is unhashable.
    pv_obj_list_t list = {{&pv_type_list}, 0, 0, nullptr};
    pv_obj_t exc = raised_by([&] { pv_obj_hash(PV_OBJ_FROM_PTR(&list)); });
    EXPECT_EQ(exc_text(exc), "TypeError: unsupported type for __hash__: 'list'");
}

// The functions ending in maybe report failure by returning false, while the plain ones raise a
// TypeError naming the type. A bool counts as a number throughout, but a float is not cut down to
// an int, even when it is whole like 2.0.
TEST_F(ObjTest, NumberExtraction) {
    pv_int_t i = 0;
    EXPECT_TRUE(pv_obj_get_int_maybe(pv_const_true, &i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(pv_obj_get_int_maybe(PV_OBJ_NEW_SMALL_INT(-9), &i));
    EXPECT_EQ(i, -9);
    EXPECT_FALSE(pv_obj_get_int_maybe(pv_const_none, &i));
    EXPECT_FALSE(pv_obj_get_int_maybe(pv_obj_new_float(2.0f), &i));
    EXPECT_EQ(exc_text(raised_by([] { pv_obj_get_int(pv_const_none); })), "TypeError: can't convert NoneType to int");
    EXPECT_EQ(pv_obj_get_float(PV_OBJ_NEW_SMALL_INT(3)), 3.0f);
    EXPECT_EQ(pv_obj_get_float(pv_const_false), 0.0f);
    EXPECT_EQ(exc_text(raised_by([] { pv_obj_get_float(qstr_obj("x")); })), "TypeError: can't convert str to float");
    // Both parts start at 1 so that the zero expected for the imaginary part of 4 proves it was
    // written and not just left alone.
    pv_float_t re = 1, im = 1;
    pv_obj_get_complex(PV_OBJ_NEW_SMALL_INT(4), &re, &im);
    EXPECT_EQ(re, 4.0f);
    EXPECT_EQ(im, 0.0f);
    pv_obj_complex_t c = {{&pv_type_complex}, 1.5f, -2.0f};
    pv_obj_get_complex(PV_OBJ_FROM_PTR(&c), &re, &im);
    EXPECT_EQ(re, 1.5f);
    EXPECT_EQ(im, -2.0f);
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_get_complex(pv_const_none, &re, &im); })),
              "TypeError: can't convert NoneType to complex");
}

// The sequence has length 2. A negative index has the length added once: -1 becomes 1 and -2
// becomes 0, but -3 becomes -1 and raises. With is_slice set, an index outside the range is
// clamped to 0 or to the length, so 5 gives 2, one past the last item, and -5 gives 0.
TEST_F(ObjTest, IndexNormalisation) {
    struct Case {
        pv_obj_t index;
        bool is_slice;
        size_t expected;  // SIZE_MAX: raises
        const char *error;
    } cases[] = {
        {PV_OBJ_NEW_SMALL_INT(0), false, 0, ""},
        {PV_OBJ_NEW_SMALL_INT(1), false, 1, ""},
        {PV_OBJ_NEW_SMALL_INT(-1), false, 1, ""},
        {PV_OBJ_NEW_SMALL_INT(-2), false, 0, ""},
        {pv_const_true, false, 1, ""},
        {PV_OBJ_NEW_SMALL_INT(2), false, SIZE_MAX, "IndexError: index out of range"},
        {PV_OBJ_NEW_SMALL_INT(5), false, SIZE_MAX, "IndexError: index out of range"},
        {PV_OBJ_NEW_SMALL_INT(-3), false, SIZE_MAX, "IndexError: index out of range"},
        {PV_OBJ_NEW_SMALL_INT(PV_SMALL_INT_MIN), false, SIZE_MAX, "IndexError: index out of range"},
        {PV_OBJ_NEW_SMALL_INT(5), true, 2, ""},
        {PV_OBJ_NEW_SMALL_INT(-5), true, 0, ""},
        {PV_OBJ_NEW_SMALL_INT(PV_SMALL_INT_MIN), true, 0, ""},
        {PV_OBJ_NEW_QSTR(PV_QSTR_abs), false, SIZE_MAX, "TypeError: list indices must be integers, not str"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        size_t got = SIZE_MAX;
        // The type is passed along for the error text, which is why the last row says "list
        // indices".
        pv_obj_t exc = raised_by([&] { got = pv_get_index(&pv_type_list, 2, c.index, c.is_slice); });
        EXPECT_EQ(exc_text(exc), c.error);
        // For rows that raise there is no result to compare, and the message alone decides. For
        // the others the empty message shows that nothing was raised.
        if (c.expected != SIZE_MAX) {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST_F(ObjTest, LengthAndSubscription) {
    // The text takes six bytes, since the accented letter needs two in UTF-8, but its length is
    // five.
    EXPECT_EQ(pv_obj_len(qstr_obj("h\xc3\xa9llo")), PV_OBJ_NEW_SMALL_INT(5));  // code points
    // The maybe form gives a null word for an object without a length, where pv_obj_len raises.
    EXPECT_EQ(pv_obj_len_maybe(pv_const_none), PV_OBJ_NULL);
    // Bytes are counted by their stored length, so the zero byte in the middle does not end them.
    pv_obj_str_t bytes = {{&pv_type_bytes}, 0, 3, (const uint8_t *)"a\0b"};
    EXPECT_EQ(pv_obj_len(PV_OBJ_FROM_PTR(&bytes)), PV_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(exc_text(raised_by([] { pv_obj_len(pv_const_true); })),
              "TypeError: object of type 'bool' has no len()");

    pv_obj_t zero = PV_OBJ_NEW_SMALL_INT(0);
    // The third argument selects the operation: the sentinel loads, a null word deletes, and
    // anything else is the value to store. Each has its own message when the type has no support
    // for it.
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_subscr(pv_const_none, zero, PV_OBJ_SENTINEL); })),
              "TypeError: 'NoneType' object isn't subscriptable");
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_subscr(pv_const_none, zero, zero); })),
              "TypeError: 'NoneType' object doesn't support item assignment");
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_subscr(pv_const_none, zero, PV_OBJ_NULL); })),
              "TypeError: 'NoneType' object doesn't support item deletion");

    pv_obj_t items[2] = {PV_OBJ_NEW_SMALL_INT(10), PV_OBJ_NEW_SMALL_INT(20)};
    pv_obj_list_t list = {{&pv_type_list}, 2, 2, items};
    pv_obj_t l = PV_OBJ_FROM_PTR(&list);
    EXPECT_EQ(pv_obj_subscr(l, PV_OBJ_NEW_SMALL_INT(-1), PV_OBJ_SENTINEL), items[1]);
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_subscr(l, PV_OBJ_NEW_SMALL_INT(5), PV_OBJ_SENTINEL); })),
              "IndexError: index out of range");

    // The generic iterator asks the length at every step, so it sees a shrinking list.
    pv_obj_iter_buf_t buf;
    // The iterator is built in the caller's buffer, so the buffer has to stay alive for as long as
    // the iterator is used.
    pv_obj_t it = pv_obj_generic_subscript_getiter(l, &buf);
    pv_iternext_fun_t next = ((pv_obj_polymorph_iter_t *)PV_OBJ_TO_PTR(it))->iternext;
    EXPECT_EQ(next(it), items[0]);
    // One item has been handed out, so the next step would read index 1. With the length now 1
    // that is the end, although the array still holds a second value.
    list.len = 1;
    EXPECT_EQ(next(it), PV_OBJ_STOP_ITERATION);
}

// The array functions give access to the items without copying. The pointer they hand out leads
// into the tuple or list itself, so it is valid no longer than that storage is.
TEST_F(ObjTest, Arrays) {
    pv_obj_t items[2] = {PV_OBJ_NEW_SMALL_INT(1), PV_OBJ_NEW_SMALL_INT(2)};
    pv_obj_t t = pv_obj_new_tuple(2, items);
    size_t len = 0;
    pv_obj_t *got = nullptr;
    pv_obj_get_array(t, &len, &got);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(got, ((pv_obj_tuple_t *)PV_OBJ_TO_PTR(t))->items);  // in place
    pv_obj_list_t list = {{&pv_type_list}, 2, 2, items};
    // The fixed form takes the expected count and raises if it does not match, so the caller can
    // index the result without checking the length.
    pv_obj_get_array_fixed_n(PV_OBJ_FROM_PTR(&list), 2, &got);
    EXPECT_EQ(got, items);
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_get_array_fixed_n(t, 3, &got); })),
              "ValueError: requested length 3 but object has length 2");
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_get_array(PV_OBJ_NEW_SMALL_INT(1), &len, &got); })),
              "TypeError: object 'int' isn't a tuple or list");
}

TEST_F(ObjTest, BuffersAndProtocols) {
    pv_buffer_info_t info;
    // With the read flag alone a missing buffer is reported as false; adding 4 to the flags makes
    // the same call raise instead.
    EXPECT_FALSE(pv_get_buffer(pv_const_none, &info, PV_BUFFER_READ));
    EXPECT_EQ(exc_text(raised_by([&] { pv_get_buffer(pv_const_none, &info, PV_BUFFER_READ | 4); })),
              "TypeError: object with buffer protocol required");
    // The two protocol lookups differ in the same way: one returns nullptr, the other raises and
    // names the protocol.
    EXPECT_EQ(pv_proto_get(PV_QSTR_read, pv_const_none), nullptr);
    EXPECT_EQ(exc_text(raised_by([] { pv_proto_get_or_throw(PV_QSTR_read, pv_const_none); })),
              "TypeError: 'NoneType' object does not support 'read'");
}

TEST_F(ObjTest, IdentityOfWords) {
    // The id is the object word itself, boxed as a small int. The word for 5 is 5 * 2 + 1 = 11,
    // and the word for None is 14.
    EXPECT_EQ(pv_obj_id(PV_OBJ_NEW_SMALL_INT(5)), PV_OBJ_NEW_SMALL_INT(11));
    EXPECT_EQ(pv_obj_id(pv_const_none), PV_OBJ_NEW_SMALL_INT(0x0E));
    EXPECT_EQ(pv_identity(pv_const_true), pv_const_true);
}

// The print kind changes the text: None is "null" in JSON and the booleans are lower case there. A
// null word prints as "(nil)" rather than being followed.
TEST_F(ObjTest, PrintingEntry) {
    EXPECT_EQ(print_obj(pv_const_none, PRINT_STR), "None");
    EXPECT_EQ(print_obj(pv_const_none, PRINT_JSON), "null");
    EXPECT_EQ(print_obj(pv_const_true, PRINT_REPR), "True");
    EXPECT_EQ(print_obj(pv_const_false, PRINT_JSON), "false");
    EXPECT_EQ(print_obj(pv_const_ellipsis, PRINT_REPR), "Ellipsis");
    EXPECT_EQ(print_obj(pv_const_notimplemented, PRINT_STR), "NotImplemented");
    EXPECT_EQ(print_obj(PV_OBJ_NULL, PRINT_STR), "(nil)");
    EXPECT_EQ(print_obj(PV_OBJ_NEW_SMALL_INT(-12), PRINT_STR), "-12");
    pv_obj_object_t bare = {{&bare_type}};
    // Without a print slot the type's name in angle brackets is used. JSON has no such fallback
    // and raises.
    EXPECT_EQ(print_obj(PV_OBJ_FROM_PTR(&bare), PRINT_STR), "<object>");
    EXPECT_EQ(exc_text(raised_by([&] { print_obj(PV_OBJ_FROM_PTR(&bare), PRINT_JSON); })),
              "TypeError: can't convert object to json");

    // Nothing is printed while an interrupt is pending.
    pv_sched_exception(pv_obj_new_exception(&pv_type_KeyboardInterrupt));
    EXPECT_EQ(print_obj(pv_const_none, PRINT_STR), "");
    // The pending interrupt is dropped here and not raised, after which printing works again.
    // Without this step the last check would get an empty string too.
    pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_EQ(print_obj(pv_const_none, PRINT_STR), "None");
}

// ---- None, bool, object ------------------------------------------------------------------

pv_obj_t call_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // The type is passed to its own constructor because the slot function receives it as an
    // argument.
    return PV_OBJ_TYPE_GET_SLOT(type, make_new)(type, n_args, n_kw, args);
}

// The constructor reduces its argument by truth value and is strict about its arguments: at most
// one positional and no keywords.
TEST_F(ObjTest, BoolBehavesAsZeroOrOne) {
    pv_obj_t five = PV_OBJ_NEW_SMALL_INT(5);
    pv_obj_t zero = PV_OBJ_NEW_SMALL_INT(0);
    EXPECT_EQ(call_make_new(&pv_type_bool, 0, 0, nullptr), pv_const_false);
    EXPECT_EQ(call_make_new(&pv_type_bool, 1, 0, &five), pv_const_true);
    EXPECT_EQ(call_make_new(&pv_type_bool, 1, 0, &zero), pv_const_false);
    pv_obj_t two[2] = {five, five};
    EXPECT_EQ(exc_text(raised_by([&] { call_make_new(&pv_type_bool, 2, 0, two); })),
              "TypeError: function expected at most 1 arguments, got 2");
    EXPECT_EQ(exc_text(raised_by([&] { call_make_new(&pv_type_bool, 0, 1, two); })),
              "TypeError: function doesn't take keyword arguments");
    // The slots are fetched and called directly, so these checks cover bool's own functions and
    // not the general operator dispatch. Arithmetic on a bool gives a small int: True + 1 is 2.
    pv_binary_op_fun_t op = PV_OBJ_TYPE_GET_SLOT(&pv_type_bool, binary_op);
    EXPECT_EQ(op(PV_BINARY_OP_ADD, pv_const_true, PV_OBJ_NEW_SMALL_INT(1)), PV_OBJ_NEW_SMALL_INT(2));
    pv_unary_op_fun_t uop = PV_OBJ_TYPE_GET_SLOT(&pv_type_bool, unary_op);
    EXPECT_EQ(uop(PV_UNARY_OP_NEGATIVE, pv_const_true), PV_OBJ_NEW_SMALL_INT(-1));
    // A null word is how a unary_op says it does not support an operation. The caller turns that
    // into an error or a fallback.
    EXPECT_EQ(uop(PV_UNARY_OP_LEN, pv_const_true), PV_OBJ_NULL);
}

TEST_F(ObjTest, ObjectType) {
    pv_obj_t o = call_make_new(&pv_type_object, 0, 0, nullptr);
    EXPECT_EQ(pv_obj_get_type(o), &pv_type_object);
    pv_obj_t arg = PV_OBJ_NEW_SMALL_INT(1);
    EXPECT_EQ(exc_text(raised_by([&] { call_make_new(&pv_type_object, 1, 0, &arg); })),
              "TypeError: function takes 0 positional arguments but 1 were given");

    // The locals dict is a fixed ordered map in flash.
    const pv_map_t *locals = &PV_OBJ_TYPE_GET_SLOT(&pv_type_object, locals_dict)->map;
    // A fixed map cannot take new entries, so it must be used for lookups alone. The const_cast
    // below is acceptable because PV_MAP_LOOKUP does not add a missing key.
    EXPECT_TRUE(locals->is_fixed && locals->is_ordered && locals->all_keys_are_qstrs);
    pv_map_elem_t *setattr = pv_map_lookup(const_cast<pv_map_t *>(locals), PV_OBJ_NEW_QSTR(PV_QSTR___setattr__),
                                           PV_MAP_LOOKUP);
    // The test must stop here if the entry is missing, since its value is read next.
    ASSERT_NE(setattr, nullptr);
    pv_obj_t args[3] = {o, qstr_obj("x"), arg};
    // The entry is a function object, so it is called through the call slot of its own type, with
    // the instance as the first argument.
    pv_call_fun_t call = PV_OBJ_TYPE_GET_SLOT(pv_obj_get_type(setattr->value), call);
    EXPECT_EQ(exc_text(raised_by([&] { call(setattr->value, 3, 0, args); })), "TypeError: arg must be user-type");
    pv_map_elem_t *init = pv_map_lookup(const_cast<pv_map_t *>(locals), PV_OBJ_NEW_QSTR(PV_QSTR___init__),
                                        PV_MAP_LOOKUP);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT(pv_obj_get_type(init->value), call)(init->value, 1, 0, &o), pv_const_none);
}

// ---- Enumerations ------------------------------------------------------------------------

extern const pv_obj_type_t colour_type;
// The type is declared ahead because the definitions form a circle: members point at the type, the
// table at the members, and the type at the table. Two members share the value 2 so that the
// lookup by value has a tie to settle.
TS_ENUM_MEMBER(colour_start, colour_type, 1, PV_QSTR_start);
TS_ENUM_MEMBER(colour_stop, colour_type, 2, PV_QSTR_stop);
TS_ENUM_MEMBER(colour_step, colour_type, 2, PV_QSTR_step);
// The order of the rows matters: a search by value goes through the table from the top and takes
// the first match, so 2 finds stop and not step.
const pv_rom_map_elem_t colour_locals_table[] = {
    {PV_ROM_QSTR(PV_QSTR_start), PV_ROM_PTR(&colour_start)},
    {PV_ROM_QSTR(PV_QSTR_stop), PV_ROM_PTR(&colour_stop)},
    {PV_ROM_QSTR(PV_QSTR_step), PV_ROM_PTR(&colour_step)},
};
PV_DEFINE_CONST_DICT(colour_locals_dict, colour_locals_table);
void colour_print(const pv_print_t *print, pv_obj_t o, pv_print_kind_t kind) {
    // The first argument is the prefix printed before the type and member names, which gives
    // "plovi.range.start".
    ts_enum_obj_print_helper(PV_QSTR_plovi, print, o, kind);
}
// The type borrows the name range, which is why that word turns up in the expected texts.
PV_DEFINE_CONST_OBJ_TYPE(colour_type, PV_QSTR_range, PV_TYPE_FLAG_NONE,
    print, colour_print, locals_dict, &colour_locals_dict);

TEST_F(ObjTest, Enumerations) {
    EXPECT_EQ(ts_enum_find(&colour_type, 2), PV_ROM_PTR(&colour_stop));  // first with the value
    EXPECT_EQ(ts_enum_find(&colour_type, 7), pv_const_none);
    // Reading the value from a member does not go through the search, so step gives 2 even though
    // a search for 2 finds stop.
    EXPECT_EQ(ts_enum_value(&colour_type, PV_ROM_PTR(&colour_step), PV_QSTR_value), 2);
    // The last argument names the parameter for the error message.
    EXPECT_EQ(exc_text(raised_by([] { ts_enum_value(&colour_type, pv_const_none, PV_QSTR_value); })),
              "TypeError: value must be of type range, not NoneType");
    EXPECT_EQ(print_obj(PV_ROM_PTR(&colour_start), PRINT_REPR), "plovi.range.start");
}

// ---- Exceptions ---------------------------------------------------------------------------

TEST_F(ObjTest, ExceptionMessagesAndMatching) {
    pv_obj_t exc = raised_by([] {
        // The names are cast because variadic arguments are passed with the type they have, and %q
        // reads a qstr.
        pv_raise_msg_varg(&pv_type_KeyError, PV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)PV_QSTR_key,
                          (qstr)PV_QSTR_int, (qstr)PV_QSTR_str);
    });
    EXPECT_EQ(exc_text(exc), "KeyError: key must be of type int, not str");
    EXPECT_EQ(print_obj(exc, PRINT_STR), "key must be of type int, not str");
    EXPECT_EQ(print_obj(exc, PRINT_REPR), "KeyError('key must be of type int, not str',)");
    // A match succeeds for the exception's own type or any type above it on the parent chain.
    // ArithmeticError is on another branch, so it must not match.
    EXPECT_TRUE(pv_obj_exception_match(exc, &pv_type_LookupError));
    EXPECT_TRUE(pv_obj_exception_match(exc, &pv_type_BaseException));
    EXPECT_FALSE(pv_obj_exception_match(exc, &pv_type_ArithmeticError));
    EXPECT_TRUE(pv_obj_is_exception_instance(exc));
    // An exception type and an exception instance are different things, each with its own test;
    // int is a type but not an exception type.
    EXPECT_TRUE(pv_obj_is_exception_type(PV_ROM_PTR(&pv_type_OSError)));
    EXPECT_FALSE(pv_obj_is_exception_type(PV_ROM_PTR(&pv_type_int)));

    // No arguments: an empty message.
    pv_obj_t bare = raised_by([] { pv_raise_msg(&pv_type_RuntimeError, nullptr); });
    EXPECT_EQ(exc_text(bare), "RuntimeError: ");
    EXPECT_EQ(print_obj(bare, PRINT_STR), "");
    EXPECT_EQ(exc_text(raised_by([] { pv_raise_ZeroDivisionError(); })), "ZeroDivisionError: division by zero");
}

TEST_F(ObjTest, OSErrorTexts) {
    // The text depends on what is known about the number. 2 and 13 have a full description, 9 has
    // its symbolic name, and 77 has neither, so the bare number is printed. A file name, when
    // given, follows the description.
    EXPECT_EQ(exc_text(raised_by([] { pv_raise_OSError(2); })), "OSError: [Errno 2] No such file/directory");
    EXPECT_EQ(exc_text(raised_by([] { pv_raise_OSError_errno_str(13, qstr_obj("x.txt")); })),
              "OSError: [Errno 13] Permission denied: x.txt");
    EXPECT_EQ(exc_text(raised_by([] { pv_raise_OSError(9); })), "OSError: [Errno 9] EBADF");
    EXPECT_EQ(exc_text(raised_by([] { pv_raise_OSError(77); })), "OSError: 77");
    pv_obj_t exc = pv_obj_new_exception_arg1(&pv_type_OSError, PV_OBJ_NEW_SMALL_INT(2));
    // A null first element asks for the attribute to be loaded, and the result replaces it.
    pv_obj_t dest[2] = {PV_OBJ_NULL, PV_OBJ_NULL};
    pv_obj_exception_attr(exc, PV_QSTR_strerror, dest);
    EXPECT_EQ(print_obj(dest[0], PRINT_STR), "No such file/directory");
    // The element now holds the last result, so it must be cleared again before the next load.
    dest[0] = PV_OBJ_NULL;
    pv_obj_exception_attr(exc, PV_QSTR_errno, dest);
    EXPECT_EQ(dest[0], PV_OBJ_NEW_SMALL_INT(2));
}

TEST_F(ObjTest, ExceptionsWithoutMemoryUseTheEmergencyObject) {
    // Locking the heap makes allocations fail, which stands in for running out of memory.
    gc_lock();
    pv_obj_t a = pv_obj_new_exception_msg(&pv_type_MemoryError, PV_ERROR_TEXT("division by zero"));
    // There is a single emergency object, so this call takes over the one already returned as `a`
    // and changes its type to ValueError. Whoever kept the first exception now sees the second,
    // and neither keeps a message.
    pv_obj_t b = pv_obj_new_exception(&pv_type_ValueError);
    pv_obj_exception_add_traceback(b, PV_QSTR_main, 3, PV_QSTRnull);  // no room for the entry: dropped
    gc_unlock();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, PV_OBJ_FROM_PTR(&PV_STATE_VM(pv_emergency_exception_obj)));
    EXPECT_EQ(pv_obj_get_type(b), &pv_type_ValueError);
    EXPECT_EQ(print_obj(b, PRINT_STR), "");
    // The count starts at 1 so that the zero below shows it was set.
    size_t n = 1;
    size_t *values;
    pv_obj_exception_get_traceback(b, &n, &values);
    EXPECT_EQ(n, 0u);
    // The emergency traceback record takes entries once the heap has room again.
    pv_obj_exception_add_traceback(b, PV_QSTR_main, 4, PV_QSTRnull);
    pv_obj_exception_get_traceback(b, &n, &values);
    // Each entry takes three words: file, line and block. The count is in words, so one entry
    // gives 3, and the line is at index 1.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[1], 4u);
}

TEST_F(ObjTest, TracebackSelectionAndChains) {
    // Entries are added as the exception passes outwards, so the innermost call is stored first.
    // Printing goes the other way and puts the outermost call first.
    pv_obj_t exc = pv_obj_new_exception_msg(&pv_type_ValueError, PV_ERROR_TEXT("division by zero"));
    // Raised in `inner` (line 3), passing out through `outer` (line 7) and the module.
    pv_obj_exception_add_traceback(exc, PV_QSTR_main, 3, PV_QSTR_send);
    pv_obj_exception_add_traceback(exc, PV_QSTR_main, 7, PV_QSTR_throw);
    pv_obj_exception_add_traceback(exc, PV_QSTR_main, 9, PV_QSTRnull);
    auto with_limit = [&](pv_int_t limit) {
        return printed_by([&](const pv_print_t *p) { pv_obj_print_exception_with_limit(p, exc, limit); });
    };
    // The line endings are part of the expected text. The header and the entries with a block name
    // end in a carriage return and newline, the others in a newline alone.
    const std::string head = "Traceback (most recent call last):\r\n";
    const std::string l9 = "  File \"main\", line 9\n";
    const std::string l7 = "  File \"main\", line 7, in throw\r\n";
    const std::string l3 = "  File \"main\", line 3, in send\r\n";
    const std::string tail = "ValueError: division by zero\n";
    EXPECT_EQ(with_limit(0), head + l9 + l7 + l3 + tail);
    EXPECT_EQ(with_limit(1), head + l9 + tail);
    EXPECT_EQ(with_limit(-1), head + l3 + tail);
    EXPECT_EQ(with_limit(-2), head + l3 + l7 + tail);

    pv_obj_t outer = pv_obj_new_exception(&pv_type_TypeError);
    // The sentinel asks for a store, with the value in the second element. A null first element
    // afterwards means that the store was done.
    pv_obj_t dest[2] = {PV_OBJ_SENTINEL, exc};
    pv_obj_exception_attr(outer, PV_QSTR___context__, dest);
    EXPECT_EQ(dest[0], PV_OBJ_NULL);
    // With the traceback removed, the expected text below holds just the two messages and the
    // sentence between them. The context is printed first, as it happened first.
    pv_obj_exception_clear_traceback(exc);
    std::string chain = printed_by([&](const pv_print_t *p) { pv_obj_print_exception(p, outer); });
    EXPECT_EQ(chain, "ValueError: division by zero\n\nDuring handling of the above exception, another exception "
                     "occurred:\n\nTypeError: \n");

    // A link in the chain must be an exception or None, because the printer follows it as one.
    pv_obj_t bad[2] = {PV_OBJ_SENTINEL, PV_OBJ_NEW_SMALL_INT(1)};
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_exception_attr(outer, PV_QSTR___cause__, bad); })),
              "TypeError: __cause__ must be of type BaseException or None, not int");
}

}  // namespace
}  // namespace objmodel_test
