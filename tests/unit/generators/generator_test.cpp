// Generators driven from native code the way the runtime drives them: pv_resume (as
// yield from and await use it), pv_iternext (as native iterators use it) and the
// instance record itself.
#include <regex>
#include <string>

#include "py/objgenerator.h"
#include "tests/unit/vm/vm_fixture.h"

namespace generators_test {
namespace {

using vm_test::raised_by;
using vm_test::repr;

// Builds generators by running small Python sources, then steps them through the native entry
// points and inspects what comes back. run_and_get runs a source and fetches a global by name;
// globals last for the whole test, so an empty source simply fetches another one. record views the
// same object as its instance structure. Calls that may raise go through raised_by, which returns
// the exception or PV_OBJ_NULL.
class GeneratorTest : public vm_test::VmTest {
protected:
    // Runs src, which must not raise, and returns global `name`.
    pv_obj_t run_and_get(const char *src, const char *name) {
        pv_obj_t exc = run(src);
        EXPECT_EQ(vm_test::uncaught(exc), "");
        pv_map_elem_t *e = pv_map_lookup(&PV_STATE_VM(dict_main)->map, PV_OBJ_NEW_QSTR(qstr_from_str(name)),
                                         PV_MAP_LOOKUP);
        // A name the source did not bind gives PV_OBJ_NULL instead of dereferencing a missing map
        // entry.
        return e == nullptr ? PV_OBJ_NULL : e->value;
    }
    static pv_obj_gen_instance_t *record(pv_obj_t gen) {
        // The cast checks nothing, so the argument must already be a generator instance.
        return (pv_obj_gen_instance_t *)PV_OBJ_TO_PTR(gen);
    }
};

TEST_F(GeneratorTest, ResumeYieldsThenReturnsTheValue) {
    pv_obj_t g = run_and_get("def f():\n x = yield 1\n y = yield x + 1\n return y * 10\ng = f()\n", "g");
    ASSERT_TRUE(pv_obj_is_gen_instance(g));
    struct step {
        pv_obj_t send;
        pv_vm_return_kind_t kind;
        const char *value;
    };
    // The first value sent is None because no yield is waiting for one yet. Sending 4 makes x = 4
    // and yields 4 + 1 = 5; sending 7 makes y = 7 and returns 70.
    const step steps[] = {
        {pv_const_none, PV_VM_RETURN_YIELD, "1"},
        {PV_OBJ_NEW_SMALL_INT(4), PV_VM_RETURN_YIELD, "5"},
        {PV_OBJ_NEW_SMALL_INT(7), PV_VM_RETURN_NORMAL, "70"},
        // Finished: every further resume is a normal return of None.
        {pv_const_none, PV_VM_RETURN_NORMAL, "None"},
        {PV_OBJ_NEW_SMALL_INT(3), PV_VM_RETURN_NORMAL, "None"},
    };
    for (const step &s : steps) {
        pv_obj_t ret = PV_OBJ_NULL;
        pv_obj_t exc = raised_by([&] { EXPECT_EQ(pv_resume(g, s.send, PV_OBJ_NULL, &ret), s.kind); });
        ASSERT_EQ(exc, PV_OBJ_NULL) << vm_test::exc_text(exc);
        EXPECT_EQ(repr(ret), s.value);
    }
    EXPECT_EQ(record(g)->code_state.ip, nullptr);
}

TEST_F(GeneratorTest, ThrowComesBackAsTheExceptionOrAsRuntimeError) {
    pv_obj_t g = run_and_get("def f():\n try:\n  yield 1\n except KeyError:\n  yield 2\ng = f()\n", "g");
    pv_obj_t ret = PV_OBJ_NULL;
    raised_by([&] {
        // This resume suspends the generator inside the try block; thrown into an unstarted
        // generator, KeyError would not reach the handler.
        pv_resume(g, pv_const_none, PV_OBJ_NULL, &ret);
        // Caught inside: the handler's yield is the answer.
        EXPECT_EQ(pv_resume(g, PV_OBJ_NULL, PV_OBJ_FROM_PTR(&pv_type_KeyError), &ret), PV_VM_RETURN_YIELD);
        EXPECT_EQ(repr(ret), "2");
        // Not caught: returned, not raised, and the generator is finished.
        EXPECT_EQ(pv_resume(g, PV_OBJ_NULL, PV_OBJ_FROM_PTR(&pv_type_StopIteration), &ret), PV_VM_RETURN_EXCEPTION);
    });
    // StopIteration arrives at the second yield, outside the try block, and is replaced by
    // RuntimeError so that it cannot pass for a normal end.
    EXPECT_EQ(vm_test::exc_text(ret), "RuntimeError: generator raised StopIteration");
    EXPECT_EQ(record(g)->code_state.ip, nullptr);
}

TEST_F(GeneratorTest, IternextStoresTheReturnValueForNativeIterators) {
    pv_obj_t g = run_and_get("def f(v):\n yield 1\n return v\ng = f(42)\nh = f(None)\n", "g");
    // h was created by the previous run and is only looked up here.
    pv_obj_t h = run_and_get("", "h");
    raised_by([&] {
        EXPECT_EQ(repr(pv_iternext(g)), "1");
        EXPECT_EQ(pv_iternext(g), PV_OBJ_STOP_ITERATION);
        EXPECT_EQ(repr(PV_STATE_THREAD(stop_iteration_arg)), "42");
        pv_iternext(h);
        EXPECT_EQ(pv_iternext(h), PV_OBJ_STOP_ITERATION);
        // A returned None is stored as PV_OBJ_NULL. g left 42 in this field just before, so the
        // check also shows that finishing h replaces the old value.
        EXPECT_EQ(PV_STATE_THREAD(stop_iteration_arg), PV_OBJ_NULL);
    });
}

// Once the list has been handed to the caller, the suspended record must hold None in its place,
// so the generator does not go on referring to it.
TEST_F(GeneratorTest, SuspendedGeneratorDropsTheValueItYielded) {
    pv_obj_t g = run_and_get("def f():\n yield [1, 2]\ng = f()\n", "g");
    pv_obj_t ret = PV_OBJ_NULL;
    raised_by([&] { pv_resume(g, pv_const_none, PV_OBJ_NULL, &ret); });
    EXPECT_EQ(repr(ret), "[1, 2]");
    EXPECT_EQ(*record(g)->code_state.sp, pv_const_none);
    EXPECT_EQ(record(g)->pend_exc, pv_const_none);
}

TEST_F(GeneratorTest, CallBindsArgumentsWithoutRunningTheBody) {
    pv_obj_t g = run_and_get("ran = False\ndef f(a, *b):\n global ran\n ran = True\n yield a\ng = f(1, 2)\n", "g");
    // ran is still False because the call only bound a = 1 and b = (2,).
    EXPECT_EQ(run_and_get("", "ran"), pv_const_false);
    // Not started: the value stack is empty.
    EXPECT_EQ(record(g)->code_state.sp, &record(g)->code_state.state[0] - 1);
    // Arguments are checked at the call itself, so the error appears without any iteration.
    EXPECT_EQ(vm_test::exc_text(run("def f(a):\n yield\nf()\n")),
              "TypeError: function takes 1 positional arguments but 0 were given");
}

TEST_F(GeneratorTest, PrintsKindNameAndAddress) {
    pv_obj_t g = run_and_get("def gen():\n yield\nasync def coro():\n pass\ng = gen()\nc = coro()\n", "g");
    pv_obj_t c = run_and_get("", "c");
    // The address differs between runs, so the text is matched by pattern.
    EXPECT_TRUE(std::regex_match(repr(g), std::regex("<generator object 'gen' at 0x[0-9a-f]+>"))) << repr(g);
    EXPECT_TRUE(std::regex_match(repr(c), std::regex("<coroutine object 'coro' at 0x[0-9a-f]+>"))) << repr(c);
    EXPECT_EQ(vm_test::exc_text(run("async def coro():\n pass\nc = coro()\nr = c.__await__() is c\n")), "");
    EXPECT_EQ(run_and_get("", "r"), pv_const_true);
}

}  // namespace
}  // namespace generators_test
