// Built-in functions through global name lookup, the name spaces, the sys module and
// importing built-in modules.
#include <string>

#include "py/modbuiltins.h"
#include "py/objmodule.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// A file object whose write() collects the text.
std::string written;
// Appends and never clears, so the text of several print() calls builds up in written until a test
// clears it. The length goes along with data, so the text need not end at a zero byte.
pv_obj_t sink_write(pv_obj_t self, pv_obj_t text) {
    (void)self;
    size_t len;
    const char *data = pv_obj_str_get_data(text, &len);
    written.append(data, len);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(sink_write_obj, sink_write);
const pv_rom_map_elem_t sink_locals_table[] = {
    {PV_ROM_QSTR(PV_QSTR_write), PV_ROM_PTR(&sink_write_obj)},
};
PV_DEFINE_CONST_DICT(sink_locals, sink_locals_table);
// Only locals_dict is set, so objects of this type have nowhere to store an attribute: setattr()
// on one raises AttributeError below.
PV_DEFINE_CONST_OBJ_TYPE(sink_type, PV_QSTR_object, PV_TYPE_FLAG_NONE, locals_dict, &sink_locals);

// A type whose attribute lookup fails with ValueError for every name.
void failing_attr(pv_obj_t self, qstr attr, pv_obj_t *dest) {
    (void)self;
    (void)attr;
    (void)dest;
    // No message is given, so the error text is "ValueError: " with nothing after it.
    pv_raise_ValueError(nullptr);
}
PV_DEFINE_CONST_OBJ_TYPE(failing_type, PV_QSTR_object, PV_TYPE_FLAG_NONE, attr, failing_attr);

pv_obj_t new_object(const pv_obj_type_t *type) {
    // There is room for the header alone, which is enough for the two types above because they
    // keep no data of their own.
    return PV_OBJ_FROM_PTR(pv_obj_malloc_helper(sizeof(pv_obj_base_t), type));
}

class BuiltinsTest : public RuntimeTest {};

TEST_F(BuiltinsTest, FunctionsWithTheirOwnRules) {
    // Serves as the key for min(): 3, -5 and 4 have the keys 3, 5 and 4, so 3 wins and not -5. The
    // element is returned, not its key. sorted() gets the function by position and must refuse it.
    pv_obj_t abs_fn = builtin("abs");
    // The calls run while the array is filled, and outcome() turns a result or an error into text,
    // so one table holds both. Ties in round() go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4, and with -1 digits 25 gives 20 and 35 gives 40. For equal values max() keeps the first,
    // so 1 and 1.0 give 1. divmod(7, -2) rounds down to -4, which leaves 7 - 8 = -1.
    struct {
        std::string got, want;
    } cases[] = {
        {outcome([] { return call(builtin("min"), {list({})}); }), "ValueError: arg is an empty sequence"},
        {outcome([] { return call(builtin("min"), {list({})}, {{"default", i(7)}}); }), "7"},
        {outcome([&] { return call(builtin("min"), {list({i(3), i(-5), i(4)})}, {{"key", abs_fn}}); }), "3"},
        {outcome([] { return call(builtin("max"), {i(2), i(9), i(4)}); }), "9"},
        {outcome([] { return call(builtin("max"), {i(1), pv_obj_new_float(1.0f)}); }), "1"},
        {outcome([] { return call(builtin("round"), {pv_obj_new_float(2.5f)}); }), "2"},
        {outcome([] { return call(builtin("round"), {pv_obj_new_float(3.5f)}); }), "4"},
        {outcome([] { return call(builtin("round"), {pv_obj_new_float(-2.5f)}); }), "-2"},
        {outcome([] { return call(builtin("round"), {i(25), i(-1)}); }), "20"},
        {outcome([] { return call(builtin("round"), {i(35), i(-1)}); }), "40"},
        {outcome([] { return call(builtin("round"), {i(-26), i(-1)}); }), "-30"},
        {outcome([] { return call(builtin("round"), {i(7), i(2)}); }), "7"},
        {outcome([] { return call(builtin("round"), {pv_obj_new_float(1.25f), i(1)}); }), "1.2"},
        {outcome([] { return call(builtin("ord"), {call(builtin("chr"), {i(233)})}); }), "233"},
        {outcome([] { return call(builtin("ord"), {q("ab")}); }),
         "TypeError: ord() expected a character, but string of length 2 found"},
        {outcome([] { return call(builtin("chr"), {i(0x110000)}); }), "ValueError: chr() arg not in range(0x110000)"},
        {outcome([] { return call(builtin("pow"), {i(2), i(3), i(5)}); }),
         "NotImplementedError: 3-arg pow() not supported"},
        {outcome([] { return call(builtin("pow"), {i(2), i(3)}); }), "8"},
        {outcome([&] { return call(builtin("sorted"), {list({}), abs_fn}); }),
         "TypeError: must use keyword argument for key function"},
        {outcome([] { return call(builtin("hex"), {i(255)}); }), "'0xff'"},
        {outcome([] { return call(builtin("hex"), {i(-255)}); }), "'-0xff'"},
        {outcome([] { return call(builtin("oct"), {i(8)}); }), "'0o10'"},
        {outcome([] { return call(builtin("bin"), {i(-5)}); }), "'-0b101'"},
        {outcome([] { return call(builtin("sum"), {list({i(1), i(2), i(3)}), i(10)}); }), "16"},
        {outcome([] { return call(builtin("all"), {list({i(1), i(0)})}); }), "False"},
        {outcome([] { return call(builtin("any"), {list({i(0), i(2)})}); }), "True"},
        {outcome([] { return call(builtin("divmod"), {i(7), i(-2)}); }), "(-4, -1)"},
        {print_obj(call(builtin("repr"), {list({q("a")})}), PRINT_STR), "['a']"},
        {outcome([] { return call(builtin("next"), {pv_getiter(list({}), nullptr)}); }), "StopIteration: "},
        {outcome([] { return call(builtin("callable"), {builtin("len")}); }), "True"},
        {outcome([] { return call(builtin("issubclass"), {i(5), builtin("int")}); }),
         "TypeError: issubclass() arg 1 must be a class"},
        {outcome([] { return call(builtin("isinstance"), {i(5), i(5)}); }),
         "TypeError: issubclass() arg 2 must be a class or a tuple of classes"},
        {outcome([] { return call(builtin("isinstance"), {i(5), tuple({builtin("str"), builtin("int")})}); }), "True"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(BuiltinsTest, PrintToAFile) {
    // The string is shared by the whole file, so leftovers of an earlier print must go first.
    written.clear();
    pv_obj_t file = new_object(&sink_type);
    call(builtin("print"), {i(1), i(2)}, {{"sep", q("")}, {"end", q("")}, {"file", file}});
    EXPECT_EQ(written, "12");
    call(builtin("print"), {q("a"), pv_obj_new_float(0.5f)}, {{"file", file}});
    // The first text is still there; the second call adds "a 0.5" and a newline through the
    // default sep and end.
    EXPECT_EQ(written, "12a 0.5\n");
    EXPECT_EQ(exc_text(raised_by([] { call(builtin("print"), {i(1)}, {{"file", i(5)}}); })),
              "OSError: stream operation not supported");
    EXPECT_EQ(exc_text(raised_by([] { call(builtin("print"), {}, {{"bogus", i(5)}}); })),
              "TypeError: unexpected keyword argument 'bogus'");
}

TEST_F(BuiltinsTest, AttributeFunctions) {
    pv_obj_t sink = new_object(&sink_type);
    pv_obj_t failing = new_object(&failing_type);
    // The sink has no such name, so the third argument comes back instead of an AttributeError.
    EXPECT_EQ(call(builtin("getattr"), {sink, q("nope"), i(5)}), i(5));
    EXPECT_EQ(call(builtin("hasattr"), {sink, q("write")}), pv_const_true);
    EXPECT_EQ(call(builtin("hasattr"), {sink, q("nope")}), pv_const_false);
    // Only AttributeError gives the default; other errors of the lookup propagate.
    EXPECT_EQ(exc_text(raised_by([&] { call(builtin("getattr"), {failing, q("x"), i(5)}); })), "ValueError: ");
    EXPECT_EQ(exc_text(raised_by([&] { call(builtin("getattr"), {sink, i(1)}); })),
              "TypeError: can't convert 'int' object to str implicitly");
    // A function found in the type's table comes back bound to sink, so self no longer has to be
    // passed.
    pv_obj_t bound = call(builtin("getattr"), {sink, q("write")});
    EXPECT_TRUE(pv_obj_is_type(bound, &pv_type_bound_meth));
    EXPECT_EQ(exc_text(raised_by([&] { call(builtin("setattr"), {sink, q("x"), i(1)}); })),
              "AttributeError: can't set attribute 'x'");
    pv_obj_t names = call(builtin("dir"), {sink});
    // The quotes keep a longer name from matching, and the order of the names in dir() isn't
    // relied on.
    EXPECT_NE(print_obj(names).find("'write'"), std::string::npos);
    EXPECT_NE(print_obj(names).find("'__class__'"), std::string::npos);
}

TEST_F(BuiltinsTest, NameLookupOrder) {
    EXPECT_EQ(exc_text(raised_by([] { pv_load_global(qstr_from_str("nope")); })),
              "NameError: name 'nope' isn't defined");
    EXPECT_EQ(pv_load_name(PV_QSTR___name__), PV_OBJ_NEW_QSTR(PV_QSTR___main__));

    // Locals first (when they differ from the globals), then globals, the override
    // dict and the builtins table.
    qstr len = PV_QSTR_len;
    EXPECT_EQ(pv_load_name(len), PV_OBJ_FROM_PTR(&pv_builtin_len_obj));
    // An attribute stored on the builtins module goes to the override dict, which is searched
    // before the constant table.
    pv_store_attr(PV_OBJ_FROM_PTR(&pv_module_builtins), len, i(1));
    EXPECT_EQ(pv_load_name(len), i(1));
    pv_store_global(len, i(2));
    EXPECT_EQ(pv_load_name(len), i(2));
    // The locals have to be a dict of their own to be told from the globals; the old ones are
    // saved here and put back below.
    pv_obj_dict_t *saved = pv_locals_get();
    pv_locals_set((pv_obj_dict_t *)PV_OBJ_TO_PTR(pv_obj_new_dict(1)));
    pv_store_name(len, i(3));
    EXPECT_EQ(pv_load_name(len), i(3));
    // pv_load_global() skips the locals, so it still gives 2 while the plain name gives 3.
    EXPECT_EQ(pv_load_global(len), i(2));
    pv_delete_name(len);
    // Deleting looks at the locals only. The global is still there, yet a second delete raises
    // KeyError instead of removing it.
    EXPECT_EQ(exc_text(raised_by([&] { pv_delete_name(len); })), "KeyError: len");
    pv_locals_set(saved);
    pv_delete_global(len);
    // With the global gone, the override stored at the start, 1, is visible again.
    EXPECT_EQ(pv_load_global(len), i(1));
}

TEST_F(BuiltinsTest, SysModule) {
    pv_obj_t sys = pv_import_name(PV_QSTR_sys, pv_const_none, i(0));
    EXPECT_EQ(print_obj(sys), "<module 'sys'>");
    // The second name leads to the same module object, so a change such as the new path below is
    // seen through both.
    EXPECT_EQ(pv_import_name(qstr_from_str("usys"), pv_const_none, i(0)), sys);
    EXPECT_EQ(print_obj(pv_load_attr(sys, PV_QSTR_path)), "['']");
    // path can be replaced by assignment, while version, further down, refuses it.
    pv_store_attr(sys, PV_QSTR_path, list({q("/lib")}));
    EXPECT_EQ(print_obj(pv_load_attr(sys, PV_QSTR_path)), "['/lib']");
    EXPECT_EQ(print_obj(pv_load_attr(sys, PV_QSTR_argv)), "[]");
    EXPECT_EQ(print_obj(pv_load_attr(sys, PV_QSTR_version_info)), "(3, 4, 0)");
    // Only the beginning is compared, so the rest of the text is free to change.
    EXPECT_EQ(print_obj(pv_load_attr(sys, PV_QSTR_version), PRINT_STR).rfind("3.4.0; Tessaly ", 0), 0u);
    pv_obj_t impl = pv_load_attr(sys, PV_QSTR_implementation);
    EXPECT_EQ(print_obj(pv_load_attr(impl, PV_QSTR_name)), "'tessaly'");
    EXPECT_EQ(pv_load_attr(impl, PV_QSTR__pvy), i(774));
    EXPECT_EQ(print_obj(pv_load_attr(sys, PV_QSTR_byteorder)), "'little'");
    // exit() works by raising SystemExit with its argument, so a test can catch it like other
    // errors.
    EXPECT_EQ(exc_text(raised_by([&] { call(pv_load_attr(sys, PV_QSTR_exit), {i(3)}); })), "SystemExit: 3");
    EXPECT_EQ(exc_text(raised_by([&] { pv_store_attr(sys, PV_QSTR_version, i(3)); })),
              "AttributeError: can't set attribute 'version'");
    pv_obj_t plovi = pv_import_name(PV_QSTR_plovi, pv_const_none, i(0));
    EXPECT_EQ(call(pv_load_attr(plovi, PV_QSTR_const), {i(9)}), i(9));
    EXPECT_EQ(exc_text(raised_by([] { pv_import_name(qstr_from_str("nope"), pv_const_none, i(0)); })),
              "ImportError: no module named 'nope'");
    // The module exists but the name doesn't, and the missing attribute is reported as
    // ImportError, not AttributeError.
    EXPECT_EQ(exc_text(raised_by([&] { pv_import_from(sys, qstr_from_str("nope")); })),
              "ImportError: can't import name nope");
    EXPECT_EQ(pv_import_from(sys, PV_QSTR_byteorder), PV_OBJ_NEW_QSTR(PV_QSTR_little));
}

}  // namespace
}  // namespace runtime_test
