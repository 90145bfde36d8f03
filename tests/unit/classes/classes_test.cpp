// Classes at the level native code sees them: the record a class statement makes, the
// class lookup's native answer, instances of classes deriving from a native type (its
// property, methods and buffer reach the native part), and the faults around
// __dict__ views, class bodies that raise and uninitialised native parts.
#include <string.h>

#include <regex>
#include <string>

#include "../runtime/runtime_fixture.h"
#include "py/gc.h"
#include "py/objtype.h"

namespace runtime_test {
namespace {

// ---- a native type to derive from ---------------------------------------------------------

// Gadget(level=0): a level property (`value`), add() and a four-byte buffer. Every entry point
// insists on an exact Gadget, so an instance handed over instead of its native part
// shows up as a TypeError rather than as a misread record. (Test sources make no
// interned strings of their own: the type is named `base`, the property `value`, the
// method `add`.)
struct gadget_t {
    pv_obj_base_t base;
    pv_int_t level;
    uint8_t bytes[4];
};
extern const pv_obj_type_t gadget_type;

gadget_t *as_gadget(pv_obj_t o) {
    return (gadget_t *)PV_OBJ_TO_PTR(pv_arg_validate_type(o, &gadget_type, PV_QSTR_self));
}

pv_obj_t gadget_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, false));
    gadget_t *g = pv_obj_malloc(gadget_t, type);
    g->level = n_args == 1 ? pv_obj_get_int(args[0]) : 0;
    memcpy(g->bytes, "gdgt", 4);
    return PV_OBJ_FROM_PTR(g);
}

pv_obj_t gadget_get_level(pv_obj_t self) {
    return PV_OBJ_NEW_SMALL_INT(as_gadget(self)->level);
}
PV_DEFINE_CONST_FUN_OBJ_1(gadget_get_level_obj, gadget_get_level);

pv_obj_t gadget_set_level(pv_obj_t self, pv_obj_t value) {
    as_gadget(self)->level = pv_obj_get_int(value);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(gadget_set_level_obj, gadget_set_level);
PV_PROPERTY_GETSET(gadget_level_obj, &gadget_get_level_obj, &gadget_set_level_obj);

pv_obj_t gadget_bump(pv_obj_t self) {
    return PV_OBJ_NEW_SMALL_INT(++as_gadget(self)->level);
}
PV_DEFINE_CONST_FUN_OBJ_1(gadget_bump_obj, gadget_bump);

pv_int_t gadget_get_buffer(pv_obj_t self, pv_buffer_info_t *bufinfo, pv_uint_t flags) {
    (void)flags;
    gadget_t *g = as_gadget(self);
    bufinfo->buf = g->bytes;
    bufinfo->len = sizeof(g->bytes);
    bufinfo->typecode = 'B';
    return 0;
}

const pv_rom_map_elem_t gadget_locals_table[] = {
    {PV_ROM_QSTR(PV_QSTR_value), PV_ROM_PTR(&gadget_level_obj)},
    {PV_ROM_QSTR(PV_QSTR_add), PV_ROM_PTR(&gadget_bump_obj)},
};
PV_DEFINE_CONST_DICT(gadget_locals, gadget_locals_table);

PV_DEFINE_CONST_OBJ_TYPE(gadget_type, PV_QSTR_base, PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
    make_new, gadget_make_new, buffer, gadget_get_buffer, locals_dict, &gadget_locals);

// ---- fixture -------------------------------------------------------------------------------

pv_obj_t str(const char *text) {
    return pv_obj_new_str(text, strlen(text));
}

class ClassesTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The main module's dict: the collector reaches it through the VM state.
        globals_ = PV_OBJ_FROM_PTR(PV_STATE_VM(dict_main));
        pv_obj_dict_store(globals_, q("Gadget"), PV_ROM_PTR(&gadget_type));
    }
    // The text of what running src raised, "" when it ran through.
    std::string exec(const char *src) {
        return exc_text(raised_by([&] { call(builtin("exec"), {str(src), globals_}); }));
    }
    std::string eval(const char *src) {
        return outcome([&] { return call(builtin("eval"), {str(src), globals_}); });
    }
    pv_obj_t global(const char *name) {
        return pv_obj_subscr(globals_, q(name), PV_OBJ_SENTINEL);
    }
    const pv_obj_type_t *global_type(const char *name) {
        return (const pv_obj_type_t *)PV_OBJ_TO_PTR(global(name));
    }
    pv_obj_t globals_ = PV_OBJ_NULL;
};

// ---- the class record --------------------------------------------------------------------

TEST_F(ClassesTest, ClassRecordHasTheFixedSlotOrderAndFlags) {
    ASSERT_EQ(exec("class A: pass\n"
                   "class B(A): pass\n"
                   "class X: pass\n"
                   "class C(A, X): pass\n"
                   "class P:\n"
                   "    p = property(lambda self: 1)\n"
                   "class Q(P): pass\n"),
              "");
    const pv_obj_type_t *b = global_type("B");
    EXPECT_EQ(b->base.type, &pv_type_type);
    EXPECT_EQ(b->flags, 0x021C);
    EXPECT_EQ(global_type("A")->flags, 0x021D);  // now subclassed
    const uint8_t want[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 10};  // protocol absent
    const uint8_t got[] = {b->slot_index_make_new, b->slot_index_print, b->slot_index_call,
                           b->slot_index_unary_op, b->slot_index_binary_op, b->slot_index_attr,
                           b->slot_index_subscr, b->slot_index_iter, b->slot_index_buffer,
                           b->slot_index_protocol, b->slot_index_parent, b->slot_index_locals_dict};
    EXPECT_EQ(0, memcmp(want, got, sizeof(want)));
    EXPECT_EQ(PV_OBJ_TYPE_GET_SLOT(b, parent), PV_OBJ_TO_PTR(global("A")));
    EXPECT_TRUE(pv_obj_is_type(PV_OBJ_FROM_PTR(PV_OBJ_TYPE_GET_SLOT(global_type("C"), parent)), &pv_type_tuple));
    EXPECT_FALSE(PV_OBJ_TYPE_HAS_SLOT(global_type("P"), parent));
    // A property sets the accessor flag, which subclasses inherit.
    EXPECT_TRUE(global_type("P")->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS);
    EXPECT_TRUE(global_type("Q")->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS);
    EXPECT_FALSE(global_type("A")->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS);
}

TEST_F(ClassesTest, NativeSlotAnswersWithTheSentinel) {
    ASSERT_EQ(exec("class L(list): pass\n"
                   "class M(list):\n"
                   "    def __len__(self): return 9\n"
                   "l = L([1]); m = M([1])\n"),
              "");
    struct {
        const char *obj;
        size_t slot_offset;
        bool sentinel;
    } cases[] = {
        {"l", PV_OBJ_TYPE_OFFSETOF_SLOT(unary_op), true},
        {"m", PV_OBJ_TYPE_OFFSETOF_SLOT(unary_op), false},  // the class's own method first
        {"l", 0, false},                                    // no slot named: list has no __len__ entry
    };
    for (auto &c : cases) {
        pv_obj_t dest[2] = {PV_OBJ_NULL, PV_OBJ_NULL};
        class_lookup_data lookup = {global(c.obj), PV_QSTR___len__, c.slot_offset, dest, false};
        pv_obj_class_lookup(&lookup, pv_obj_get_type(global(c.obj)));
        EXPECT_EQ(dest[0] == PV_OBJ_SENTINEL, c.sentinel) << c.obj;
        if (!c.sentinel && c.slot_offset != 0) {
            EXPECT_EQ(dest[1], global(c.obj));
        }
    }
    EXPECT_EQ(eval("(len(l), len(m))"), "(1, 9)");
}

// ---- native bases ---------------------------------------------------------------------------

TEST_F(ClassesTest, NativeMembersActOnTheNativePart) {
    ASSERT_EQ(exec("class G(Gadget):\n"
                   "    def twice(self):\n"
                   "        return self.add() * 2\n"
                   "g = G(3)\n"),
              "");
    pv_obj_t g = global("g");
    pv_obj_t native = pv_obj_cast_to_native_base(g, &gadget_type);
    ASSERT_TRUE(pv_obj_is_type(native, &gadget_type));
    EXPECT_EQ(eval("g.value"), "3");
    EXPECT_EQ(exec("g.value = 10"), "");
    EXPECT_EQ(((gadget_t *)PV_OBJ_TO_PTR(native))->level, 10);
    EXPECT_EQ(eval("(g.add(), g.twice(), g.value)"), "(11, 24, 12)");
    // Attributes of the instance itself still go to its member map.
    EXPECT_EQ(exec("g.other = 1"), "");
    EXPECT_EQ(eval("g.other"), "1");
    // Taken from the native class, a method checks its self argument.
    EXPECT_EQ(eval("Gadget.add(g)"), "TypeError: self must be of type base, not G");
    EXPECT_EQ(eval("Gadget.add(Gadget(1))"), "2");
    // The native class's own instances: the property through the generic attribute path.
    EXPECT_EQ(exec("gd = Gadget(1)\ngd.value = 4"), "");
    EXPECT_EQ(eval("(gd.value, gd.add())"), "(4, 5)");
    EXPECT_EQ(exec("del gd.value"), "AttributeError: can't set attribute 'value'");
    EXPECT_EQ(exec("gd.other = 1"), "AttributeError: can't set attribute 'other'");

    pv_buffer_info_t info;
    ASSERT_TRUE(pv_get_buffer(g, &info, PV_BUFFER_READ));
    EXPECT_EQ(std::string((const char *)info.buf, info.len), "gdgt");
    ASSERT_EQ(exec("class Plain: pass\np = Plain()"), "");
    EXPECT_FALSE(pv_get_buffer(global("p"), &info, PV_BUFFER_READ));

    // The cast gives the object itself for an exact match and null for anything else.
    pv_obj_t plain_gadget = call(PV_ROM_PTR(&gadget_type), {});
    EXPECT_EQ(pv_obj_cast_to_native_base(plain_gadget, &gadget_type), plain_gadget);
    EXPECT_EQ(pv_obj_cast_to_native_base(global("p"), &gadget_type), PV_OBJ_NULL);
    EXPECT_EQ(pv_obj_cast_to_native_base(i(1), &gadget_type), PV_OBJ_NULL);
}

TEST_F(ClassesTest, NativePartBeforeInitialisation) {
    ASSERT_EQ(exec("class Early(Gadget):\n"
                   "    def __init__(self, touch):\n"
                   "        self.x = 1\n"  // the instance's own members are fine
                   "        if touch:\n"
                   "            self.value\n"
                   "class Late(Gadget):\n"
                   "    def __init__(self):\n"
                   "        self.seen = self.__dict__\n"
                   "        super().__init__(7)\n"),
              "");
    EXPECT_EQ(eval("Early(True)"),
              "NotImplementedError: Call super().__init__() before accessing native object.");
    // Without super().__init__() the native part is made afterwards, from the same arguments.
    EXPECT_EQ(eval("(Early(0).value, Early(0).x)"), "(0, 1)");
    EXPECT_EQ(eval("Late().value"), "7");
    pv_obj_t placeholder_holder = PV_OBJ_NULL;
    ASSERT_EQ(exec("e = object.__new__(Early)"), "");
    placeholder_holder = pv_obj_cast_to_native_base(global("e"), &gadget_type);
    EXPECT_EQ(exc_text(raised_by([&] { pv_obj_assert_native_inited(placeholder_holder); })),
              "NotImplementedError: Call super().__init__() before accessing native object.");
}

TEST_F(ClassesTest, RaisingAnExceptionWhoseNativePartIsMissing) {
    // object.__new__ gives an instance no __init__ has seen; raising it must not write
    // into the placeholder.
    ASSERT_EQ(exec("class E(Exception): pass\n"
                   "try:\n"
                   "    raise object.__new__(E)\n"
                   "except E as caught:\n"
                   "    got = caught.args\n"),
              "");
    EXPECT_EQ(print_obj(global("got")), "()");
}

// ---- faults around class machinery ------------------------------------------------------------

TEST_F(ClassesTest, DictViewKeepsItsOwnTable) {
    // A view must not share the members table: growing the instance frees that table.
    ASSERT_EQ(exec("class A: pass\n"
                   "a = A(); a.first = 1\n"
                   "view = a.__dict__\n"
                   "cview = A.__dict__\n"),
              "");
    for (int n = 0; n < 40; n++) {
        std::string name = "k" + std::to_string(n);
        pv_store_attr(global("a"), qstr_from_str(name.c_str()), i(n));
        pv_store_attr(global("A"), qstr_from_str(("c" + name).c_str()), i(n));
    }
    gc_collect();
    EXPECT_EQ(eval("(len(view), view['first'], a.k39, A.ck39)"), "(1, 1, 39, 39)");
    EXPECT_EQ(eval("'ck0' in cview"), "False");
    EXPECT_EQ(exec("view['x'] = 1").rfind("TypeError", 0), 0u);
}

TEST_F(ClassesTest, ClassBodyThatRaisesRestoresTheLocals) {
    ASSERT_EQ(exec("try:\n"
                   "    class Broken:\n"
                   "        a = 1\n"
                   "        raise ValueError('in body')\n"
                   "except ValueError:\n"
                   "    pass\n"
                   "after = 2\n"),
              "");
    // `after` went to the module, not into the abandoned class dictionary.
    EXPECT_EQ(print_obj(global("after")), "2");
    EXPECT_EQ(eval("'Broken' in globals()"), "False");
}

TEST_F(ClassesTest, DefaultReprNamesTheClassAndAddress) {
    ASSERT_EQ(exec("class Thing: pass\nt = Thing()"), "");
    std::string text = print_obj(global("t"));
    EXPECT_TRUE(std::regex_match(text, std::regex("<Thing object at 0x[0-9a-f]+>"))) << text;
    EXPECT_EQ(print_obj(global("Thing")), "<class 'Thing'>");
}

TEST_F(ClassesTest, SuperMethodLoadNeedsNoSuperObject) {
    ASSERT_EQ(exec("class A:\n"
                   "    def f(self): return 'A.f'\n"
                   "class B(A):\n"
                   "    def f(self): return 'B.f'\n"
                   "b = B()\n"),
              "");
    pv_obj_t dest[3] = {PV_ROM_PTR(&pv_type_super), global("B"), global("b")};
    pv_load_super_method(qstr_from_str("f"), dest);
    EXPECT_EQ(dest[1], global("b"));
    EXPECT_EQ(print_obj(pv_call_method_n_kw(0, 0, dest)), "'A.f'");
    pv_obj_t bad[3] = {PV_ROM_PTR(&pv_type_super), i(1), global("b")};
    EXPECT_EQ(exc_text(raised_by([&] { pv_load_super_method(qstr_from_str("f"), bad); })),
              "TypeError: first argument to super() must be type");
    EXPECT_TRUE(std::regex_match(eval("super(B, b)"),
                                 std::regex("<super: <class 'B'>, <B object at 0x[0-9a-f]+>>")));
}

}  // namespace
}  // namespace runtime_test
