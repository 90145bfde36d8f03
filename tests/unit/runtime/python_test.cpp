// Calls of compiled Python functions through the whole pipeline (compiler, interpreter,
// binding), and exec/eval/compile with their name spaces.
#include <string.h>

#include <string>

#include "py/pvstate.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

pv_obj_t str(const char *text) {
    return pv_obj_new_str(text, strlen(text));
}

class PythonTest : public GlobalsTest {
protected:
    // Runs src in the fixture's globals_, so later eval() calls see the names it defines. Nothing
    // catches an exception here, so the source must run to its end.
    void exec(const char *src) {
        exec_obj(src);
    }
};

TEST_F(PythonTest, EveryArgumentForm) {
    exec("def f(a, b=2, *args, c, d=4, **kw):\n"
         "    return (a, b, args, c, d, kw)\n"
         "def g(x, y):\n"
         "    return x - y\n");
    // In f(1, 5, 6, 7, c=3, e=8) the 5 replaces b's default, 6 and 7 overflow into args, and e
    // matches no parameter and ends up in kw. In g(y=1, x=5) the names decide the order, giving 5
    // - 1 = 4.
    struct {
        const char *call, *want;
    } cases[] = {
        {"f(1, c=3)", "(1, 2, (), 3, 4, {})"},
        {"f(1, 5, 6, 7, c=3, e=8)", "(1, 5, (6, 7), 3, 4, {'e': 8})"},
        {"f(*[1, 2, 3], **{'c': 9, 'd': 0})", "(1, 2, (3,), 9, 0, {})"},
        {"f(1)", "TypeError: function missing required keyword argument 'c'"},
        {"f(1, a=1, c=2)", "TypeError: function got multiple values for argument 'a'"},
        {"g(1)", "TypeError: function takes 2 positional arguments but 1 were given"},
        {"g(y=1, x=5)", "4"},
        {"g(1, z=2)", "TypeError: unexpected keyword argument 'z'"},
        {"g(*(7, 2))", "5"},
        {"(lambda *a, **k: (a, k))(1, q=2)", "((1,), {'q': 2})"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(eval(c.call), c.want) << c.call;
    }
}

TEST_F(PythonTest, ClosuresShareTheirCells) {
    exec("def counter():\n"
         "    n = 0\n"
         "    def step(k=1):\n"
         "        nonlocal n\n"
         "        n += k\n"
         "        return n\n"
         "    return step\n"
         "c = counter()\n"
         "c(); c(5)\n");
    // The two calls in the source have already raised n to 1 and then 6, so this one gives 7.
    EXPECT_EQ(eval("c()"), "7");
    // A new counter() has its own cell, starting again from 0.
    EXPECT_EQ(eval("counter()()"), "1");
}

TEST_F(PythonTest, ExecAndEvalNameSpaces) {
    exec("x = 1\n");
    EXPECT_EQ(eval("x + 1"), "2");
    EXPECT_EQ(eval("y"), "NameError: name 'y' isn't defined");
    // A third argument becomes the locals.
    pv_obj_t locals = pv_obj_new_dict(1);
    // x is read from the globals (1 + 10 = 11), while the assignment lands in the locals.
    call(builtin("exec"), {str("y = x + 10"), globals_, locals});
    EXPECT_EQ(print_obj(locals), "{'y': 11}");
    EXPECT_EQ(exc_text(raised_by([&] { call(builtin("exec"), {str("1"), i(1)}); })), "TypeError: ");
    EXPECT_EQ(exc_text(raised_by([&] { call(builtin("compile"), {str("1"), str("f"), str("bad")}); })),
              "ValueError: bad compile mode");
    // The caller's name spaces are back after both paths.
    EXPECT_EQ(pv_globals_get(), PV_STATE_VM(dict_main));
    // The exception leaves exec early, so the globals have to be restored on that path too, or
    // later lookups would use globals_.
    raised_by([&] { call(builtin("exec"), {str("raise ValueError"), globals_}); });
    EXPECT_EQ(pv_globals_get(), PV_STATE_VM(dict_main));
}

TEST_F(PythonTest, CodeObjectRunInTwoNameSpacesKeepsEachFunctionsGlobals) {
    // The code object is compiled once and run twice; each run creates a function that must
    // remember the dict it was run with.
    pv_obj_t code = call(builtin("compile"), {str("def get():\n    return x\n"), str("<t>"), str("exec")});
    pv_obj_t first = pv_obj_new_dict(2);
    pv_obj_dict_store(first, q("x"), i(1));
    pv_obj_t second = pv_obj_new_dict(2);
    pv_obj_dict_store(second, q("x"), i(2));
    call(builtin("exec"), {code, first});
    call(builtin("exec"), {code, second});
    // The sentinel in the value position makes this a read.
    pv_obj_t get_first = pv_obj_subscr(first, q("get"), PV_OBJ_SENTINEL);
    pv_obj_t get_second = pv_obj_subscr(second, q("get"), PV_OBJ_SENTINEL);
    // If the second run had changed the shared code's globals, this would give 2.
    EXPECT_EQ(call(get_first, {}), i(1));
    EXPECT_EQ(call(get_second, {}), i(2));
    // Compiled in eval mode, the code yields its value: x is 2 in this dict, so 2 * 3.
    EXPECT_EQ(print_obj(call(builtin("eval"), {call(builtin("compile"), {str("x * 3"), str("<e>"), str("eval")}),
                                               second})),
              "6");
}

}  // namespace
}  // namespace runtime_test
