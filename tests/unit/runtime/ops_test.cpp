// Runtime operations with native types: the binary-operation dispatch order, the small
// int fast paths, unary operations, attribute lookup and method binding, iteration,
// unpacking, star calls and closures.
#include <string>
#include <vector>

#include "py/modbuiltins.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// ---- a native type that records which binary operations it is asked ------------------

std::vector<int> asked;       // operations in the order the slot saw them
// Both vectors stand at file level because the slot is a plain function with no context argument.
// SetUp empties them, but a test that checks asked twice has to clear it in between, or the
// earlier operations stay in front.
std::vector<int> answers;     // operations the slot answers (with the small int 100 + op)

// Logs the operation before looking for an answer, so refused operations show up in asked too. A
// null return declines and lets the dispatcher go on to its next form. The value 100 + op tells
// the test which form answered, not just that one did.
pv_obj_t rec_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    (void)lhs;
    (void)rhs;
    asked.push_back(op);
    for (int a : answers) {
        if (a == op) {
            return PV_OBJ_NEW_SMALL_INT(100 + op);
        }
    }
    return PV_OBJ_NULL;
}
// Test types borrow names the image already interns ("range" here, "set" below).
PV_DEFINE_CONST_OBJ_TYPE(rec_type, PV_QSTR_range, PV_TYPE_FLAG_NONE, binary_op, rec_binary_op);

class OpsTest : public RuntimeTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it builds the heap and the runtime that rec() allocates
        // from.
        RuntimeTest::SetUp();
        asked.clear();
        answers.clear();
    }
    // Makes a bare object header on the test's heap, valid until TearDown. Its type fills just the
    // binary_op slot, so whatever else a test does with it shows the runtime's default behaviour.
    pv_obj_t rec() {
        pv_obj_base_t *o = (pv_obj_base_t *)pv_obj_malloc_helper(sizeof(pv_obj_base_t), &rec_type);
        return PV_OBJ_FROM_PTR(o);
    }
};

TEST_F(OpsTest, InPlaceThenPlainThenReflected) {
    pv_obj_t a = rec();
    // With the plain form alone answered, the in-place request is declined first and then retried
    // as a plain add, so the result carries ADD's number and not INPLACE_ADD's.
    answers = {PV_BINARY_OP_ADD};
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_INPLACE_ADD, a, i(1)), i(100 + PV_BINARY_OP_ADD));
    EXPECT_EQ(asked, (std::vector<int>{PV_BINARY_OP_INPLACE_ADD, PV_BINARY_OP_ADD}));

    // A small int on the left reaches the right operand's reflected form.
    asked.clear();
    // The int on the left can't subtract this object, and the object's slot sees the reflected
    // operation directly: one entry in asked, with no plain SUBTRACT before it.
    answers = {PV_BINARY_OP_REVERSE_SUBTRACT};
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_SUBTRACT, i(1), a), i(100 + PV_BINARY_OP_REVERSE_SUBTRACT));
    EXPECT_EQ(asked, (std::vector<int>{PV_BINARY_OP_REVERSE_SUBTRACT}));

    // Nothing answers: all three forms are tried, the error names the first one.
    asked.clear();
    // The same object stands on both sides so that the reflected form, which goes to the right
    // operand, also lands in the recording slot and completes the log.
    answers = {};
    EXPECT_EQ(exc_text(raised_by([&] { pv_binary_op(PV_BINARY_OP_INPLACE_MULTIPLY, a, a); })),
              "TypeError: unsupported types for __imul__: 'range', 'range'");
    EXPECT_EQ(asked, (std::vector<int>{PV_BINARY_OP_INPLACE_MULTIPLY, PV_BINARY_OP_MULTIPLY,
                                       PV_BINARY_OP_REVERSE_MULTIPLY}));
}

TEST_F(OpsTest, ComparisonsAreNeverReflected) {
    pv_obj_t a = rec();
    // Answers are set up for operations that must not be asked. If 1 < a were turned into a > 1,
    // MORE would give a result and the expected TypeError would be missing.
    answers = {PV_BINARY_OP_MORE, PV_BINARY_OP_REVERSE_OR};
    EXPECT_EQ(exc_text(raised_by([&] { pv_binary_op(PV_BINARY_OP_LESS, i(1), a); })),
              "TypeError: unsupported types for __lt__: 'int', 'range'");
    EXPECT_EQ(exc_text(raised_by([&] { pv_binary_op(PV_BINARY_OP_LESS, a, i(1)); })),
              "TypeError: unsupported types for __lt__: 'range', 'int'");
    // The log isn't cleared between the two calls, so its single entry covers both. It comes from
    // the second, where the recording object is on the left; the first call didn't reach the slot.
    EXPECT_EQ(asked, (std::vector<int>{PV_BINARY_OP_LESS}));
}

TEST_F(OpsTest, MembershipAsksTheContainerThenIterates) {
    pv_obj_t a = rec();
    answers = {PV_BINARY_OP_CONTAINS};
    // The item is on the left and the container on the right, yet the right operand is asked,
    // under the name CONTAINS. Its answer is passed on as it is, without conversion to a bool.
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_IN, i(1), a), i(100 + PV_BINARY_OP_CONTAINS));
    EXPECT_EQ(asked, (std::vector<int>{PV_BINARY_OP_CONTAINS}));
    // A list has no containment of its own here: its items are compared one by one.
    pv_obj_t l = list({i(1), q("x"), i(3)});
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_IN, q("x"), l), pv_const_true);
    // The value 4 matches none of the three items, so the search runs to the end and NOT_IN
    // inverts the failed result to True.
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_NOT_IN, i(4), l), pv_const_true);
    // An int offers neither containment nor iteration, so both steps fail. The error names the
    // containment operation although IN was requested.
    EXPECT_EQ(exc_text(raised_by([&] { pv_binary_op(PV_BINARY_OP_IN, i(1), i(2)); })),
              "TypeError: unsupported types for __contains__: 'int', 'int'");
}

TEST_F(OpsTest, SmallIntArithmetic) {
    // Each want is the repr of the result or the text of the exception, so it also pins the result
    // type. Division rounds towards minus infinity and the remainder takes the divisor's sign: 7
    // // -2 is -4, leaving 7 - 8 = -1, while -7 is -4 * 2 + 1. The first sum is 0x3FFFFFF0 + 15 =
    // 0x3FFFFFFF. Shifting -1 right by 100 must still give -1, although C leaves a shift by more
    // than the word's width undefined.
    struct {
        pv_binary_op_t op;
        pv_int_t a, b;
        const char *want;
    } cases[] = {
        {PV_BINARY_OP_ADD, 0x3FFFFFF0, 15, "1073741823"},
        {PV_BINARY_OP_INPLACE_SUBTRACT, 2, 5, "-3"},
        {PV_BINARY_OP_MULTIPLY, 3, -4, "-12"},
        {PV_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {PV_BINARY_OP_MODULO, 7, -2, "-1"},
        {PV_BINARY_OP_MODULO, -7, 2, "1"},
        {PV_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {PV_BINARY_OP_DIVMOD, 7, 0, "ZeroDivisionError: division by zero"},
        {PV_BINARY_OP_FLOOR_DIVIDE, 1, 0, "ZeroDivisionError: division by zero"},
        {PV_BINARY_OP_TRUE_DIVIDE, 1, 0, "ZeroDivisionError: division by zero"},
        {PV_BINARY_OP_TRUE_DIVIDE, 1, 4, "0.25"},
        {PV_BINARY_OP_POWER, 2, -1, "0.5"},
        {PV_BINARY_OP_POWER, 2, 10, "1024"},
        {PV_BINARY_OP_POWER, 0, 0, "1"},
        {PV_BINARY_OP_POWER, -3, 3, "-27"},
        {PV_BINARY_OP_LSHIFT, 1, 29, "536870912"},
        {PV_BINARY_OP_LSHIFT, 1, -1, "ValueError: negative shift count"},
        {PV_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {PV_BINARY_OP_RSHIFT, 1, -1, "ValueError: negative shift count"},
        {PV_BINARY_OP_INPLACE_AND, 6, 3, "2"},
        {PV_BINARY_OP_XOR, 6, 3, "5"},
        {PV_BINARY_OP_LESS_EQUAL, 3, 3, "True"},
        {PV_BINARY_OP_MORE_EQUAL, 2, 3, "False"},
        {PV_BINARY_OP_NOT_EQUAL, 2, 3, "True"},
        {PV_BINARY_OP_IS, 2, 2, "True"},
        {PV_BINARY_OP_MAT_MULTIPLY, 1, 2, "TypeError: unsupported types for __matmul__: 'int', 'int'"},
    };
    for (auto &c : cases) {
        // outcome() turns a raised exception into text, which lets results and errors share one
        // table. The operation number and left operand identify a failing row.
        EXPECT_EQ(outcome([&] { return pv_binary_op(c.op, i(c.a), i(c.b)); }), c.want) << c.op << " " << c.a;
    }
    // A small int and a float: the int is converted and the float operation applies.
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_LESS, i(1), pv_obj_new_float(1.5f)), pv_const_true);
}

TEST_F(OpsTest, UnaryOperations) {
    // Inverting gives -v - 1, so 5 becomes -6.
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_INVERT, i(5)), i(-6));
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_NEGATIVE, i(5)), i(-5));
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_ABS, i(-5)), i(5));
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_NOT, list({})), pv_const_true);
    // The recording type has no unary slot, and an object that says nothing about its truth value
    // counts as true.
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_BOOL, rec()), pv_const_true);
    pv_obj_t r = rec();
    // The default hash is the object word itself, so it depends on identity and not on contents.
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_HASH, r), PV_OBJ_NEW_SMALL_INT((pv_int_t)r));
    // This operation reports a missing conversion with null instead of raising, so no raised_by is
    // needed.
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_INT_MAYBE, list({})), PV_OBJ_NULL);
    // An interned string and a string object built from the same bytes must hash alike, or a dict
    // entry stored under one couldn't be found with the other.
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_HASH, q("abc")), pv_unary_op(PV_UNARY_OP_HASH, pv_obj_new_str_copy(
        &pv_type_str, (const uint8_t *)"abc", 3)));
    EXPECT_EQ(exc_text(raised_by([&] { pv_unary_op(PV_UNARY_OP_NEGATIVE, q("a")); })),
              "TypeError: unsupported type for __neg__: 'str'");
    // A list doesn't get the identity hash that the plain object above falls back on; it is
    // refused.
    EXPECT_EQ(exc_text(raised_by([&] { pv_unary_op(PV_UNARY_OP_HASH, list({})); })),
              "TypeError: unsupported type for __hash__: 'list'");
}

TEST_F(OpsTest, ExceptionMatching) {
    pv_obj_t exc = pv_obj_new_exception(&pv_type_KeyError);
    pv_obj_t lookup = PV_OBJ_FROM_PTR(&pv_type_LookupError);
    pv_obj_t value = PV_OBJ_FROM_PTR(&pv_type_ValueError);
    // KeyError derives from LookupError, so the match has to follow base classes and not just
    // compare types.
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_EXCEPTION_MATCH, exc, lookup), pv_const_true);
    // A tuple matches when one of its items does; the first item here fails and the second
    // decides.
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_EXCEPTION_MATCH, exc, tuple({value, lookup})), pv_const_true);
    EXPECT_EQ(pv_binary_op(PV_BINARY_OP_EXCEPTION_MATCH, exc, tuple({value})), pv_const_false);
    EXPECT_EQ(exc_text(raised_by([&] { pv_binary_op(PV_BINARY_OP_EXCEPTION_MATCH, exc, tuple({i(1)})); })),
              "TypeError: unsupported types for : 'KeyError', 'tuple'");
    // A class is instantiated without arguments, hence the empty message after the colon.
    EXPECT_EQ(exc_text(pv_make_raise_obj(PV_OBJ_FROM_PTR(&pv_type_ValueError))), "ValueError: ");
    // The TypeError is returned as an object, not raised, so it can be read without raised_by.
    EXPECT_EQ(exc_text(pv_make_raise_obj(i(3))), "TypeError: exceptions must derive from BaseException");
    // An exception instance comes back as the same object, which keeps its identity for the raise.
    EXPECT_EQ(pv_make_raise_obj(exc), exc);
}

// ---- attributes and methods ------------------------------------------------------------

pv_obj_t thing_meth(pv_obj_t self) {
    // Wraps self so that the caller can see which object was bound.
    return pv_obj_new_tuple(1, &self);
}
pv_obj_t thing_static(void) {
    // Takes no arguments, so a self passed by mistake would break the call instead of going
    // unnoticed.
    return i(42);
}
pv_obj_t thing_class(pv_obj_t cls) {
    // Returns what it was given, to show whether the class or the instance was passed.
    return cls;
}
PV_DEFINE_CONST_FUN_OBJ_1(thing_meth_obj, thing_meth);
PV_DEFINE_CONST_FUN_OBJ_0(thing_static_fun_obj, thing_static);
PV_DEFINE_CONST_FUN_OBJ_1(thing_class_fun_obj, thing_class);
PV_DEFINE_CONST_STATICMETHOD_OBJ(thing_static_obj, &thing_static_fun_obj);
PV_DEFINE_CONST_CLASSMETHOD_OBJ(thing_class_obj, &thing_class_fun_obj);
// One entry for each way an attribute can bind: a plain function, a static method, a class method
// and a constant. The names are borrowed ones and have nothing to do with what the entries do.
const pv_rom_map_elem_t thing_locals_table[] = {
    {PV_ROM_QSTR(PV_QSTR_append), PV_ROM_PTR(&thing_meth_obj)},
    {PV_ROM_QSTR(PV_QSTR_copy), PV_ROM_PTR(&thing_static_obj)},
    {PV_ROM_QSTR(PV_QSTR_count), PV_ROM_PTR(&thing_class_obj)},
    {PV_ROM_QSTR(PV_QSTR_value), PV_ROM_INT(7)},
};
PV_DEFINE_CONST_DICT(thing_locals, thing_locals_table);
// Instances print their type as 'set', which is why the error texts below say so.
PV_DEFINE_CONST_OBJ_TYPE(thing_type, PV_QSTR_set, PV_TYPE_FLAG_NONE, locals_dict, &thing_locals);

using AttrTest = OpsTest;

TEST_F(AttrTest, MethodLookupAndBinding) {
    pv_obj_t t = PV_OBJ_FROM_PTR(pv_obj_malloc_helper(sizeof(pv_obj_base_t), &thing_type));
    pv_obj_t thing = PV_OBJ_FROM_PTR(&thing_type);
    // Receives a pair: the callable in dest[0], and in dest[1] the object to pass as first
    // argument, or null when there is none.
    pv_obj_t dest[2];
    pv_load_method(t, PV_QSTR_append, dest);
    EXPECT_EQ(dest[0], PV_OBJ_FROM_PTR(&thing_meth_obj));
    EXPECT_EQ(dest[1], t);
    pv_load_method(t, PV_QSTR_copy, dest);
    // The lookup hands out the function inside the static wrapper, not the wrapper, and leaves the
    // self place null.
    EXPECT_EQ(dest[0], PV_OBJ_FROM_PTR(&thing_static_fun_obj));
    EXPECT_EQ(dest[1], PV_OBJ_NULL);
    pv_load_method(t, PV_QSTR_count, dest);
    // For a class method the type takes the place of the instance.
    EXPECT_EQ(dest[1], thing);
    pv_load_method(t, PV_QSTR_value, dest);
    // A value that isn't callable goes through the same path: it is delivered unchanged, with no
    // self.
    EXPECT_EQ(dest[0], i(7));
    EXPECT_EQ(dest[1], PV_OBJ_NULL);
    // The locals table has no entry for this name; the runtime supplies it from the object's type.
    EXPECT_EQ(pv_load_attr(t, PV_QSTR___class__), thing);
    EXPECT_EQ(exc_text(raised_by([&] { pv_load_attr(t, qstr_from_str("nope")); })),
              "AttributeError: 'set' object has no attribute 'nope'");
    EXPECT_EQ(exc_text(raised_by([&] { pv_load_attr(thing, qstr_from_str("nope")); })),
              "AttributeError: type object 'set' has no attribute 'nope'");
    EXPECT_EQ(exc_text(raised_by([&] { pv_store_attr(t, qstr_from_str("x"), i(1)); })),
              "AttributeError: can't set attribute 'x'");
    // The protected form signals a missing name by a null dest[0] instead of raising.
    pv_load_method_protected(t, qstr_from_str("nope"), dest, false);
    EXPECT_EQ(dest[0], PV_OBJ_NULL);

    // A load makes a bound method: equal and hashed by method and self.
    pv_obj_t bound = pv_load_attr(t, PV_QSTR_append);
    EXPECT_TRUE(pv_obj_is_type(bound, &pv_type_bound_meth));
    // The call builds a new tuple, so the printed forms are compared; comparing the object words
    // would test identity.
    EXPECT_EQ(print_obj(call(bound, {})), print_obj(tuple({t})));
    // Both loads go through pv_obj_equal because equality is what counts here, not whether they
    // yield the same object. Equal objects must also have equal hashes, as checked next.
    EXPECT_TRUE(pv_obj_equal(bound, pv_load_attr(t, PV_QSTR_append)));
    EXPECT_EQ(pv_unary_op(PV_UNARY_OP_HASH, bound), pv_unary_op(PV_UNARY_OP_HASH, pv_load_attr(t, PV_QSTR_append)));

    // Taken from the class, a native method checks its self argument.
    pv_obj_t unbound = pv_load_attr(thing, PV_QSTR_append);
    // With no instance to bind, the load wraps the function so that the first argument's type is
    // tested before the native code treats it as a thing.
    EXPECT_TRUE(pv_obj_is_type(unbound, &pv_type_checked_fun));
    EXPECT_EQ(print_obj(call(unbound, {t})), print_obj(tuple({t})));
    EXPECT_EQ(exc_text(raised_by([&] { call(unbound, {i(5)}); })), "TypeError: self must be of type set, not int");
    // The static and class methods need no such instance: called through the type without
    // arguments, one gives 42 and the other receives the type itself.
    EXPECT_EQ(call(pv_load_attr(thing, PV_QSTR_copy), {}), i(42));
    EXPECT_EQ(call(pv_load_attr(thing, PV_QSTR_count), {}), thing);
}

TEST_F(AttrTest, IteratorsBindNext) {
    pv_obj_t it = pv_getiter(list({i(1), i(2)}), nullptr);
    // The bound method keeps hold of the iterator, so repeated calls advance one shared position:
    // 1, then 2, then StopIteration.
    pv_obj_t next = pv_load_attr(it, PV_QSTR___next__);
    EXPECT_EQ(call(next, {}), i(1));
    EXPECT_EQ(call(next, {}), i(2));
    EXPECT_EQ(exc_text(raised_by([&] { call(next, {}); })), "StopIteration: ");
}

// ---- iteration, unpacking, star calls ---------------------------------------------------

TEST_F(OpsTest, IterationErrors) {
    EXPECT_EQ(exc_text(raised_by([&] { pv_getiter(i(1), nullptr); })), "TypeError: 'int' object isn't iterable");
    // A list can be iterated but holds no position of its own, so it has to go through pv_getiter
    // first.
    EXPECT_EQ(exc_text(raised_by([&] { pv_iternext(list({})); })), "TypeError: 'list' object isn't an iterator");
}

// Unpacks into n slots, at most 8, and returns them as text, or the exception's text. The runtime
// fills the array backwards: (1, 2) arrives as items[0] = 2, items[1] = 1.
std::string unpack(pv_obj_t seq, size_t n) {
    pv_obj_t items[8];
    pv_obj_t exc = raised_by([&] { pv_unpack_sequence(seq, n, items); });
    if (exc != PV_OBJ_NULL) {
        return exc_text(exc);
    }
    std::string out;
    // Walks from n - 1 down to 0 to restore source order. The decrement happens in the test, so
    // the unsigned index is not used after wrapping.
    for (size_t k = n; k-- > 0;) {
        out += print_obj(items[k]) + (k > 0 ? " " : "");
    }
    return out;
}

// Needs before + after + 1 slots, at most 8; the extra one holds the starred list. For 1 2 3 4
// with one name on either side, items[2] is 1, items[1] is [2, 3] and items[0] is 4.
std::string unpack_ex(pv_obj_t seq, size_t before, size_t after) {
    pv_obj_t items[8];
    // Both counts travel in one number, the names before the star in the low byte and those after
    // it above: 1 and 1 become 0x101.
    pv_obj_t exc = raised_by([&] { pv_unpack_ex(seq, before | (after << 8), items); });
    if (exc != PV_OBJ_NULL) {
        return exc_text(exc);
    }
    std::string out;
    for (size_t k = before + after + 1; k-- > 0;) {
        out += print_obj(items[k]) + (k > 0 ? " " : "");
    }
    return out;
}

TEST_F(OpsTest, Unpacking) {
    EXPECT_EQ(unpack(tuple({i(1), i(2)}), 2), "1 2");
    EXPECT_EQ(unpack(list({i(1), i(2), i(3)}), 2), "ValueError: too many values to unpack (expected 2)");
    EXPECT_EQ(unpack(tuple({i(1), i(2)}), 3), "ValueError: need more than 2 values to unpack");
    // Other iterables are read one value at a time.
    EXPECT_EQ(unpack(pv_getiter(list({i(1), i(2)}), nullptr), 2), "1 2");
    // An iterator can't tell its length in advance, so the 1 in the message is the number of
    // values received before it ran out.
    EXPECT_EQ(unpack(pv_getiter(list({i(1)}), nullptr), 2), "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(unpack(pv_getiter(list({i(1), i(2), i(3)}), nullptr), 2),
              "ValueError: too many values to unpack (expected 2)");

    EXPECT_EQ(unpack_ex(list({i(1), i(2), i(3), i(4)}), 1, 1), "1 [2, 3] 4");
    // Two items satisfy the two plain names, and the starred name still gets a list, an empty one.
    EXPECT_EQ(unpack_ex(tuple({i(1), i(2)}), 1, 1), "1 [] 2");
    // Three plain names take three of the four values, so one remains for the list, even though
    // the total is known only once the iterator ends.
    EXPECT_EQ(unpack_ex(pv_getiter(list({i(1), i(2), i(3), i(4)}), nullptr), 2, 1), "1 2 [3] 4");
    EXPECT_EQ(unpack_ex(pv_getiter(list({i(1)}), nullptr), 1, 1), "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(unpack_ex(tuple({i(1)}), 1, 1), "ValueError: need more than 1 values to unpack");
}

// Shows how it was called: positional arguments, then name=value pairs.
pv_obj_t show_call(size_t n_args, const pv_obj_t *args, pv_map_t *kw) {
    std::string out;
    for (size_t k = 0; k < n_args; k++) {
        out += print_obj(args[k]) + " ";
    }
    // Reads the first used slots in order, which relies on the keyword map being filled without
    // gaps.
    for (size_t k = 0; k < kw->used; k++) {
        // The key is printed as plain text and the value as its repr. Every entry ends in a space,
        // hence the trailing space in the expected strings.
        out += print_obj(kw->table[k].key, PRINT_STR) + "=" + print_obj(kw->table[k].value) + " ";
    }
    return pv_obj_new_str(out.data(), out.size());
}
PV_DEFINE_CONST_FUN_OBJ_KW(show_call_obj, 0, show_call);

TEST_F(OpsTest, StarArgumentCalls) {
    pv_obj_t fun = PV_OBJ_FROM_PTR(&show_call_obj);
    pv_obj_t dict = pv_obj_new_dict(1);
    pv_obj_dict_store(dict, q("x"), i(1));
    // f(0, *iterator of three values, y=2, **{'x': 1}): the iterator has no length.
    pv_obj_t args[] = {fun, i(0), pv_getiter(list({i(1), i(2), i(3)}), nullptr), q("y"), i(2), PV_OBJ_NULL, dict,
                       i(0b10)};
    // The count word holds 2 positional arguments in its low byte and 2 keyword pairs above it. A
    // pair with a null name stands for a ** dict. The last element is a bit mask of starred
    // positionals: 0b10 marks the second, the iterator.
    EXPECT_EQ(print_obj(pv_call_method_n_kw_var(false, 2 | (2 << 8), args), PRINT_STR), "0 1 2 3 y=2 x=1 ");

    // A method call with self and a starred tuple; growing past the estimate is fine.
    pv_obj_t big = list({i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8), i(9)});
    pv_obj_t margs[] = {fun, q("self"), tuple({i(1)}), pv_getiter(big, nullptr), i(0b11)};
    // Self follows the function and isn't included in the count of 2 or in the mask, where 0b11
    // stars both arguments. One value from the tuple and nine from the iterator make eleven with
    // self.
    EXPECT_EQ(print_obj(pv_call_method_n_kw_var(true, 2, margs), PRINT_STR), "'self' 1 1 2 3 4 5 6 7 8 9 ");
    // The calls must hand back whatever they took from the Python stack for their combined
    // arguments.
    EXPECT_EQ(pv_pystack_usage(), 0u);

    pv_obj_t bad_kw = pv_obj_new_dict(1);
    pv_obj_dict_store(bad_kw, i(1), i(1));
    pv_obj_t bargs[] = {fun, PV_OBJ_NULL, bad_kw, i(0)};
    // The count word 1 << 8 means no positionals and one pair, whose null name marks the dict. Its
    // int key can't serve as an argument name.
    EXPECT_EQ(exc_text(raised_by([&] { pv_call_method_n_kw_var(false, 1 << 8, bargs); })),
              "TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(exc_text(raised_by([&] { call(i(1), {}); })), "TypeError: 'int' object isn't callable");
}

TEST_F(OpsTest, ClosuresPrependTheirCells) {
    pv_obj_t fun = PV_OBJ_FROM_PTR(&show_call_obj);
    pv_obj_t cells[2] = {i(10), i(11)};
    pv_obj_t closure = pv_obj_new_closure(fun, 2, cells);
    // Two cells, one positional and a name with its value make 2 + 1 + 2 = 5 words, just within
    // the limit named below.
    EXPECT_EQ(print_obj(call(closure, {i(1)}, {{"k", i(2)}}), PRINT_STR), "10 11 1 k=2 ");
    // Beyond five words the combined arguments go to the heap.
    EXPECT_EQ(print_obj(call(closure, {i(1), i(2), i(3), i(4)}), PRINT_STR), "10 11 1 2 3 4 ");
}

}  // namespace
}  // namespace runtime_test
