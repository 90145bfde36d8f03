// The container types seen from native code: the list's storage rules (capacity,
// zeroed tail), the shared sequence helpers, hashing of tuples and frozensets,
// printing in the JSON kind, read-only dicts, dict copies and the dict-type test.
// Behaviour seen from Python is covered by the programs in tests/py.
#include <string.h>

#include <string>

#include "py/map.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/sequence.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace {

using namespace runtime_test;

// Objects are made either through the native calls or by running Python text with the eval and
// exec builtins, and the tests then read the structs behind them: capacities, slots and table
// entries that Python code cannot see. Expected results are mostly printed forms or "Type:
// message" texts, produced by the fixture's helpers.
class ContainersTest : public RuntimeTest {
protected:
    // The value of a Python expression (evaluated with fresh globals).
    pv_obj_t eval(const char *src) {
        // A new dict for each call keeps names from one expression out of the next.
        pv_obj_t text = pv_obj_new_str(src, strlen(src));
        return call(builtin("eval"), {text, pv_obj_new_dict(1)});
    }
    // A raise is turned into text as well, so one comparison serves for values and errors.
    std::string eval_repr(const char *src) {
        return outcome([&] { return eval(src); });
    }
    // The cast is unchecked; the caller must know that the object is a list.
    static pv_obj_list_t *as_list(pv_obj_t o) {
        return (pv_obj_list_t *)PV_OBJ_TO_PTR(o);
    }
    // Every slot from len to alloc - 1 is zero.
    static bool tail_is_zero(pv_obj_t o) {
        // A list whose slots are all in use has no tail and passes.
        const pv_obj_list_t *l = as_list(o);
        for (size_t i = l->len; i < l->alloc; i++) {
            if (l->items[i] != PV_OBJ_NULL) {
                return false;
            }
        }
        return true;
    }
    // The separators lie behind base in the same struct, while only the address of base is passed
    // on. JSON printing therefore needs a pv_print_ext_t behind the pointer it is given. The
    // output is collected in out, which has to live until printing ends.
    static std::string json(pv_obj_t o, const char *item_sep, const char *key_sep) {
        std::string out;
        pv_print_ext_t print = {{&out, append_to_string}, item_sep, key_sep};
        pv_obj_print_helper(&print.base, o, PRINT_JSON);
        return out;
    }
};

TEST_F(ContainersTest, ListCapacityFollowsTheGrowthRules) {
    // Small requests are raised to four slots, while nine are allocated exactly. The first four of
    // the five appends below fill the block and the fifth doubles it.
    pv_obj_t l = pv_obj_new_list(0, nullptr);
    EXPECT_EQ(as_list(l)->alloc, 4u);
    EXPECT_EQ(as_list(pv_obj_new_list(9, nullptr))->alloc, 9u);
    for (int k = 0; k < 5; k++) {
        pv_obj_list_append(l, i(k));
    }
    EXPECT_EQ(as_list(l)->alloc, 8u);  // doubled when full

    // extend with a list: exactly len + other len + 4 when it does not fit.
    pv_obj_t other = pv_obj_new_list(6, nullptr);
    // The method call takes its parts in one array: two words filled in by pv_load_method, then
    // the arguments from index 2. With 5 items present and 6 added, the capacity becomes 5 + 6 + 4
    // = 15.
    pv_obj_t dest[3];
    pv_load_method(l, qstr_from_str("extend"), dest);
    dest[2] = other;
    pv_call_method_n_kw(1, 0, dest);
    EXPECT_EQ(as_list(l)->len, 11u);
    EXPECT_EQ(as_list(l)->alloc, 15u);

    // pop halves the block once fewer than half the slots are used.
    while (as_list(l)->len > 6) {
        // Starting from 11 items in 15 slots, reaching 7 items leaves fewer than half in use, so
        // the block drops to 15 / 2 = 7. The next pop leaves 6 of 7, which is too full to halve
        // again.
        pv_obj_list_pop(l, i(-1));
    }
    EXPECT_EQ(as_list(l)->alloc, 7u);
    EXPECT_TRUE(tail_is_zero(l));

    // A slice assignment that grows raises the capacity to exactly the new length.
    pv_obj_t grown = eval("[1, 2, 3, 4]");
    // One of four items is replaced by six: 4 - 1 + 6 = 9, with no spare slots added.
    pv_obj_subscr(grown, pv_obj_new_slice(i(1), i(2), pv_const_none), pv_obj_new_list(6, nullptr));
    EXPECT_EQ(as_list(grown)->len, 9u);
    EXPECT_EQ(as_list(grown)->alloc, 9u);

    // Clearing gives the block back down to the minimum of four slots.
    pv_obj_list_clear(l);
    EXPECT_EQ(as_list(l)->alloc, 4u);
    EXPECT_EQ(as_list(l)->len, 0u);
    EXPECT_TRUE(tail_is_zero(l));
}

TEST_F(ContainersTest, ShrinkingKeepsTheTailZeroed) {
    // Each way a list gets shorter clears the slots it gives up.
    const char *cases[] = {
        "l[1:4] = []", "del l[::1]", "del l[2:]", "l.pop(0)", "l.remove(3)", "l[0:5] = (9,)", "l.clear()",
    };
    for (const char *c : cases) {
        // Each statement gets its own list and namespace, so the slots left by one case cannot
        // affect the next.
        pv_obj_t globals = pv_obj_new_dict(1);
        pv_obj_dict_store(globals, q("l"), eval("[1, 2, 3, 4, 5, 6]"));
        std::string src = std::string(c);
        call(builtin("exec"), {pv_obj_new_str(src.data(), src.size()), globals});
        // The statements change the list in place, so the name still leads to the list whose tail
        // is to be checked.
        EXPECT_TRUE(tail_is_zero(pv_obj_dict_get(globals, q("l")))) << c;
    }
}

// The meaning of stop depends on the direction: with a positive step it is excluded, with a
// negative one it is the last index that may be visited. For slice(8, 2, -3) it becomes 3, so the
// indexes are 8 and 5, and the next one, 2, is below it. This lets a downward slice reach index 0
// without a stop of -1, which would otherwise look like an index from the end.
TEST_F(ContainersTest, FastSliceIndexesAreIterableBounds) {
    struct Case {
        const char *slice;
        pv_uint_t len;
        pv_int_t start, stop, step;
        bool step_is_1;
    };
    const Case cases[] = {
        {"slice(None)", 5, 0, 5, 1, true},
        {"slice(3, 1)", 5, 3, 3, 1, true},       // empty: stop raised to start
        {"slice(-2, None)", 5, 3, 5, 1, true},
        {"slice(None, None, -1)", 3, 2, 0, -1, false},  // down to and including 0
        {"slice(0, 2, -1)", 5, 0, 1, -1, false},        // empty: stop not above start + 1
        {"slice(8, 2, -3)", 10, 8, 3, -3, false},
        {"slice(None, None, -1)", 0, -1, 0, -1, false},
        {"slice(100, -100, 2)", 4, 4, 4, 2, false},
    };
    for (const Case &c : cases) {
        // The bounds are filled in whichever value is returned; the result only tells whether the
        // step is 1.
        pv_bound_slice_t b;
        bool step_is_1 = pv_seq_get_fast_slice_indexes(c.len, eval(c.slice), &b);
        EXPECT_EQ(step_is_1, c.step_is_1) << c.slice;
        EXPECT_EQ(b.start, c.start) << c.slice;
        EXPECT_EQ(b.stop, c.stop) << c.slice;
        EXPECT_EQ(b.step, c.step) << c.slice;
    }
    // The items equal their own indexes, so the printed lists show which positions were visited.
    pv_obj_t items[] = {i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8), i(9)};
    pv_bound_slice_t b;
    pv_seq_get_fast_slice_indexes(10, eval("slice(8, 2, -3)"), &b);
    EXPECT_EQ(print_obj(pv_seq_extract_slice(items, &b)), "[8, 5]");
    pv_seq_get_fast_slice_indexes(10, eval("slice(1, None, 4)"), &b);
    EXPECT_EQ(print_obj(pv_seq_extract_slice(items, &b)), "[1, 5, 9]");
}

// Length matters only when one text is a prefix of the other: "b" is more than "abc" although it
// is shorter. Bytes compare as unsigned, so 0xff is above 0x01; as signed values the order would
// be reversed.
TEST_F(ContainersTest, ByteComparisonDecidesAtTheFirstDifferenceThenByLength) {
    struct Case {
        pv_binary_op_t op;
        const char *a, *b;
        bool result;
    };
    const Case cases[] = {
        {PV_BINARY_OP_EQUAL, "abc", "abc", true},  {PV_BINARY_OP_EQUAL, "abc", "abd", false},
        {PV_BINARY_OP_EQUAL, "ab", "abc", false},  {PV_BINARY_OP_LESS, "ab", "abc", true},
        {PV_BINARY_OP_LESS, "abc", "ab", false},   {PV_BINARY_OP_MORE, "b", "abc", true},
        {PV_BINARY_OP_MORE, "abc", "abc", false},  {PV_BINARY_OP_MORE_EQUAL, "abc", "abc", true},
        {PV_BINARY_OP_LESS_EQUAL, "abc", "abc", true}, {PV_BINARY_OP_LESS_EQUAL, "abd", "abc", false},
        {PV_BINARY_OP_LESS, "", "", false},        {PV_BINARY_OP_MORE, "\xff", "\x01", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pv_seq_cmp_bytes(c.op, (const uint8_t *)c.a, strlen(c.a), (const uint8_t *)c.b, strlen(c.b)),
                  c.result)
            << c.op << " " << c.a << " " << c.b;
    }
}

TEST_F(ContainersTest, RepetitionLengthMustBeASmallInt) {
    EXPECT_EQ(pv_seq_multiply_len(4, 1000), 4000u);
    EXPECT_EQ(pv_seq_multiply_len(0, 0x7FFFFFFF), 0u);
    // The product is 2^30, one more than the largest small int.
    EXPECT_EQ(exc_text(raised_by([] { pv_seq_multiply_len(2, 0x20000000); })),
              "OverflowError: small int overflow");
    // This product is 2^32, which is zero in 32 bits, so a check made on the wrapped product would
    // let it through.
    EXPECT_EQ(exc_text(raised_by([] { pv_seq_multiply_len(0x10000, 0x10000); })),
              "OverflowError: small int overflow");
    // A record size past the address space is a memory error, not a wrapped size.
    EXPECT_EQ(exc_text(raised_by([] { pv_seq_words_bytes(8, 0x3FFFFFFF); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    // The caller provides room for item size times length times repeats, here 1 * 2 * 3 = 6 bytes;
    // no terminator is written or compared.
    uint8_t out[6];
    pv_seq_multiply("ab", 1, 2, 3, out);
    EXPECT_EQ(memcmp(out, "ababab", 6), 0);
}

// The expected hashes are a start address plus the hashes of the items, and a small int hashes to
// itself: 3 + 4 adds 7, 5 + 6 adds 11. The start is taken from the symbol while running, since
// addresses differ between builds.
TEST_F(ContainersTest, HashesStartFromFixedAddresses) {
    pv_int_t tuple_start = (pv_int_t)(uintptr_t)&pv_const_empty_tuple_obj;
    EXPECT_EQ(pv_obj_hash(pv_const_empty_tuple), PV_OBJ_NEW_SMALL_INT(tuple_start));
    EXPECT_EQ(pv_obj_hash(tuple({i(3), i(4)})), PV_OBJ_NEW_SMALL_INT(tuple_start + 7));
    pv_int_t frozenset_start = (pv_int_t)(uintptr_t)&pv_type_frozenset;
    EXPECT_EQ(pv_obj_hash(eval("frozenset()")), PV_OBJ_NEW_SMALL_INT(frozenset_start));
    EXPECT_EQ(pv_obj_hash(eval("frozenset({5, 6})")), PV_OBJ_NEW_SMALL_INT(frozenset_start + 11));
    // The values view hashes by identity; the other views and a set do not hash.
    pv_obj_t values = eval("{}.values()");
    // Identity here means the object word itself, taken as an integer.
    EXPECT_EQ(pv_obj_hash(values), PV_OBJ_NEW_SMALL_INT((pv_int_t)values));
    EXPECT_EQ(eval_repr("hash({}.keys())"), "TypeError: unsupported type for __hash__: 'dict_keys'");
    EXPECT_EQ(eval_repr("hash(set())"), "TypeError: unsupported type for __hash__: 'set'");
}

TEST_F(ContainersTest, JsonKindUsesThePrintersSeparators) {
    // JSON has no tuples, so an empty tuple prints as an empty array; nested containers use the
    // same separators as the outer one.
    EXPECT_EQ(json(eval("[1, [2, 3], ()]"), ",", ":"), "[1,[2,3],[]]");
    EXPECT_EQ(json(eval("(1, (None,))"), " ; ", ":"), "[1 ; [null]]");
    // No type-name wrapper for an OrderedDict; keys that are not strings are quoted.
    pv_obj_t od = call(PV_OBJ_FROM_PTR(&pv_type_ordereddict), {});
    pv_obj_dict_store(od, q("a"), eval("[True]"));
    pv_obj_dict_store(od, i(7), pv_const_false);
    EXPECT_EQ(json(od, ", ", ": "), "{\"a\": [true], \"7\": false}");
    // The same object printed with other separators shows that neither is fixed in the dict's own
    // printing.
    EXPECT_EQ(json(od, ",", "="), "{\"a\"=[true],\"7\"=false}");
    EXPECT_EQ(print_obj(od), "OrderedDict({'a': [True], 7: False})");
    // A set has no JSON form, so printing it raises instead of choosing one.
    EXPECT_EQ(exc_text(raised_by([&] { json(eval("{1}"), ",", ":"); })), "TypeError: can't convert set to json");
}

TEST_F(ContainersTest, ReadOnlyDictsRefuseEveryChange) {
    pv_obj_t fixed = PV_OBJ_FROM_PTR(&pv_const_empty_dict_obj);
    const char *methods[] = {"clear", "popitem"};
    for (const char *m : methods) {
        // With no arguments to pass, the array needs just the two words that pv_load_method fills
        // in.
        pv_obj_t dest[2];
        pv_load_method(fixed, qstr_from_str(m), dest);
        EXPECT_EQ(exc_text(raised_by([&] { pv_call_method_n_kw(0, 0, dest); })), "TypeError: ") << m;
    }
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_dict_store(fixed, i(1), i(2)); })), "TypeError: ");
    // A null value asks the subscript call to delete the key, so this covers deletion where the
    // line above covers storing.
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_subscr(fixed, i(1), PV_OBJ_NULL); })), "TypeError: ");
    // A copy of a read-only dict is an ordinary one.
    pv_obj_t copy = pv_obj_dict_copy(fixed);
    pv_obj_dict_store(copy, i(1), i(2));
    EXPECT_EQ(print_obj(copy), "{1: 2}");
    // The store into the copy must not have reached the shared constant.
    EXPECT_EQ(pv_obj_dict_len(fixed), 0u);
}

TEST_F(ContainersTest, DictCopyKeepsTheSlotTableVerbatim) {
    // Starting from no capacity makes the table grow while the five keys go in, so the copy is
    // taken of a table with a history.
    pv_obj_t d = pv_obj_new_dict(0);
    for (int k = 1; k <= 5; k++) {
        pv_obj_dict_store(d, i(k), i(k * 10));
    }
    pv_obj_dict_delete(d, i(2));  // inside a chain: leaves a deleted marker
    pv_obj_t copy = pv_obj_dict_copy(d);
    pv_map_t *a = pv_obj_dict_get_map(d);
    pv_map_t *b = pv_obj_dict_get_map(copy);
    // The byte comparison below uses the size of one table for both, so different sizes must stop
    // the test here.
    ASSERT_EQ(a->alloc, b->alloc);
    EXPECT_EQ(a->used, b->used);
    // Separate tables are what lets the copy change later without touching the original.
    EXPECT_NE(a->table, b->table);
    // Comparing raw bytes includes empty and deleted slots, which the printed form would not show.
    EXPECT_EQ(memcmp(a->table, b->table, a->alloc * sizeof(pv_map_elem_t)), 0);
    EXPECT_EQ(print_obj(copy), print_obj(d));
    // popitem marks the first live slot deleted.
    pv_obj_t dest[2];
    pv_load_method(copy, qstr_from_str("popitem"), dest);
    EXPECT_EQ(print_obj(pv_call_method_n_kw(0, 0, dest)), "(1, 10)");
    // The removed entry was key 1 in slot 1. It becomes a deleted marker rather than an empty
    // slot, so that lookups for keys further along the same chain do not stop there.
    EXPECT_EQ(b->table[1].key, PV_MAP_SLOT_DELETED);
}

TEST_F(ContainersTest, DictTypeTestAndOrderedEquality) {
    pv_obj_t od = call(PV_OBJ_FROM_PTR(&pv_type_ordereddict), {}, {{"a", i(1)}});
    EXPECT_TRUE(pv_obj_is_dict_or_ordereddict(od));
    EXPECT_TRUE(pv_obj_is_dict_or_ordereddict(pv_obj_new_dict(0)));
    EXPECT_TRUE(pv_obj_is_dict_or_ordereddict(PV_OBJ_FROM_PTR(&pv_const_empty_dict_obj)));
    EXPECT_FALSE(pv_obj_is_dict_or_ordereddict(list({})));
    // A small int is not a pointer to an object, so the test has to answer without following it.
    EXPECT_FALSE(pv_obj_is_dict_or_ordereddict(i(3)));
    pv_obj_t d = pv_obj_new_dict(0);
    pv_obj_dict_store(d, q("a"), i(1));
    // The left operand decides, so swapping the two changes the answer; the inequality below keeps
    // d on the left and agrees with the second line.
    EXPECT_TRUE(pv_obj_equal(od, d));
    EXPECT_FALSE(pv_obj_equal(d, od));
    EXPECT_EQ(print_obj(pv_obj_equal_not_equal(PV_BINARY_OP_NOT_EQUAL, d, od)), "True");
}

TEST_F(ContainersTest, TuplesAndListsForNativeCode) {
    // The shared empty tuple is returned rather than a new one, so callers may compare by
    // identity.
    EXPECT_EQ(pv_obj_new_tuple(0, nullptr), pv_const_empty_tuple);
    pv_obj_t t = tuple({i(1), i(2)});
    size_t len;
    pv_obj_t *items;
    pv_obj_tuple_get(t, &len, &items);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(items[1], i(2));
    // The length and items are read before the tuple is given up and not used after it.
    pv_obj_tuple_del(t);
    pv_obj_tuple_del(pv_const_empty_tuple);  // the shared constant is left alone

    pv_obj_t l = list({i(1), i(2), i(3)});
    // Insert positions out of range are clamped: -100 puts 0 at the front and 100 puts 9 at the
    // end. The store then replaces the 1, now at index 1.
    pv_obj_list_insert(l, i(-100), i(0));
    pv_obj_list_insert(l, i(100), i(9));
    pv_obj_list_store(l, i(1), q("x"));
    EXPECT_EQ(print_obj(l), "[0, 'x', 2, 3, 9]");
    // Shortening by set_len must clear the slots given up, as the Python-level operations do.
    pv_obj_list_set_len(l, 2);
    EXPECT_EQ(print_obj(l), "[0, 'x']");
    EXPECT_TRUE(tail_is_zero(l));
    // Removing 'x' leaves one item, the first pop takes it, and the second finds the list empty.
    pv_obj_list_remove(l, q("x"));
    EXPECT_EQ(print_obj(pv_obj_list_pop(l, i(0))), "0");
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_list_pop(l, i(0)); })), "IndexError: pop from empty list");
}

}  // namespace
