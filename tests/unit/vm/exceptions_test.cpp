// Exceptions as the interpreter dispatches and records them: traceback lines per
// frame, chains, the check points that raise a pending KeyboardInterrupt, deep
// recursion, native context managers and iterators, hand-assembled code the compiler
// never produces, and the errno and traceback modules.
#include <gmock/gmock.h>

#include <vector>

#include "py/bc.h"
#include "py/malloc.h"
#include "py/moderrno.h"
#include "py/objmodule.h"
#include "py/scheduler.h"
#include "py/vm.h"
#include "supervisor/shared/background_callback.h"
#include "tests/unit/vm/vm_fixture.h"


namespace vm_test {
namespace {

// ---- tracebacks ---------------------------------------------------------------------

constexpr char kThreeFrames[] =
    "def g():\n"
    "    raise ValueError('bad')\n"
    "def f():\n"
    "    g()\n"
    "f()\n";

TEST_F(VmTest, TracebackHasOneLinePerFrameOutermostFirst) {
    EXPECT_EQ(uncaught(run(kThreeFrames)),
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 5, in <module>\r\n"
              "  File \"t.py\", line 4, in f\r\n"
              "  File \"t.py\", line 2, in g\r\n"
              "ValueError: bad\n");
}

TEST_F(VmTest, TracebackLimitSelectsOutermostOrInnermost) {
    pv_obj_t exc = run(kThreeFrames);
    EXPECT_EQ(traceback_text(exc, 1),
              "Traceback (most recent call last):\r\n  File \"t.py\", line 5, in <module>\r\nValueError: bad\n");
    EXPECT_EQ(traceback_text(exc, -1),
              "Traceback (most recent call last):\r\n  File \"t.py\", line 2, in g\r\nValueError: bad\n");
}

TEST_F(VmTest, ReraiseAddsNoSecondLineForTheSameFrame) {
    pv_obj_t exc = run(
        "def f():\n"
        "    try:\n"
        "        1 // 0\n"
        "    finally:\n"
        "        pass\n"
        "f()\n");
    EXPECT_EQ(uncaught(exc),
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 6, in <module>\r\n"
              "  File \"t.py\", line 3, in f\r\n"
              "ZeroDivisionError: division by zero\n");
}

// The first source links the two exceptions through the implicit context, the second through an
// explicit cause, and each link has its own sentence. KeyError(1) in the second source is only
// constructed, not raised, so it has no entries and prints without the "Traceback" header.
TEST_F(VmTest, ChainPrintsTheInnerExceptionFirst) {
    EXPECT_EQ(uncaught(run("try:\n    raise KeyError(1)\nexcept KeyError:\n    raise ValueError(2)\n")),
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 2, in <module>\r\n"
              "KeyError: 1\n"
              "\nDuring handling of the above exception, another exception occurred:\n\n"
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 4, in <module>\r\n"
              "ValueError: 2\n");
    EXPECT_EQ(uncaught(run("raise ValueError(2) from KeyError(1)\n")),
              "KeyError: 1\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 1, in <module>\r\n"
              "ValueError: 2\n");
}

// In the first case the later assignment makes x local to the whole of f, so the load fails
// although x is assigned further down. In the second, g reads x through a cell that f has not
// filled yet. The last two show that both the raised object and the object after "from" are
// checked.
TEST_F(VmTest, InterpreterErrors) {
    struct {
        const char *src;
        const char *error;
    } cases[] = {
        {"def f():\n    y = x\n    x = 1\nf()\n", "NameError: local variable referenced before assignment"},
        {"def f():\n    def g():\n        return x\n    r = g()\n    x = 1\nf()\n",
         "NameError: local variable referenced before assignment"},
        {"raise 5\n", "TypeError: exceptions must derive from BaseException"},
        {"raise ValueError from 5\n", "TypeError: exceptions must derive from BaseException"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(run(c.src)), c.error) << c.src;
    }
}

TEST_F(VmTest, BareRaiseWithNothingHandledIsARuntimeErrorWithItsLine) {
    EXPECT_EQ(uncaught(run("x = 1\nraise\n")),
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 2, in <module>\r\n"
              "RuntimeError: no active exception to reraise\n");
}

// ---- recursion --------------------------------------------------------------------------

TEST_F(VmTest, DeepRecursionIsARuntimeErrorThatCanBeCaught) {
    // The empty text shows that the handler caught the error and the module ran to its end. The
    // conditional on the last line picks 1 without calling f(0), so after is set only if execution
    // went on past the try statement.
    EXPECT_EQ(uncaught(run(
                  "def f(n):\n"
                  "    return f(n + 1)\n"
                  "try:\n"
                  "    f(0)\n"
                  "except RuntimeError as e:\n"
                  "    r = e\n"
                  "after = f(0) if False else 1\n")),
              "");
    // Two limits can stop the recursion, the native stack limit and the 2048-byte Python stack
    // that the fixture sets up. Which one is reached first depends on the frame sizes of the
    // build, so either message is accepted.
    EXPECT_THAT(global("r"), ::testing::AnyOf("RuntimeError('maximum recursion depth exceeded',)",
                                              "RuntimeError('pystack exhausted',)"));
    EXPECT_EQ(global("after"), "1");
    // Everything the deep frames took from the Python stack came back.
    EXPECT_EQ(pv_pystack_usage(), 0u);
}

// ---- check points ---------------------------------------------------------------------------

// A background job that makes the KeyboardInterrupt pending at its n-th run.
background_callback_t interrupt_job;
// Runs left until the interrupt. A test sets it before it queues the job, since the callback
// decrements it before it tests for zero.
int interrupt_countdown;
void interrupt_after_countdown(void *) {
    if (--interrupt_countdown == 0) {
        // The tests here share one KeyboardInterrupt object, so entries left from an earlier raise
        // would show up in the next traceback. They are cleared before the exception is made
        // pending.
        pv_obj_exception_clear_traceback(pv_kbd_exception_obj());
        pv_sched_exception(pv_kbd_exception_obj());
    } else {
        // The job queues itself again for the next check point, and stops doing so once the
        // countdown reaches zero. Starting at 5, it queues itself four times and makes the
        // interrupt pending on the fifth run.
        background_callback_add(&interrupt_job, interrupt_after_countdown, nullptr);
    }
}

// The Python loop has no exit of its own, so the test ends only if the interpreter runs background
// jobs and looks for a pending exception while looping. If that check were lost, this test would
// hang instead of failing.
TEST_F(VmTest, EndlessLoopIsInterruptedAtACheckPointAndTheTryCatchesIt) {
    interrupt_countdown = 100;
    background_callback_add(&interrupt_job, interrupt_after_countdown, nullptr);
    EXPECT_EQ(uncaught(run(
                  "n = 0\n"
                  "try:\n"
                  "    while True:\n"
                  "        n += 1\n"
                  "except KeyboardInterrupt:\n"
                  "    r = 'caught'\n")),
              "");
    EXPECT_EQ(global("r"), "'caught'");
    EXPECT_EQ(interrupt_countdown, 0);
    // One check per round: the job ran once per iteration, so n counts them.
    EXPECT_EQ(global("n"), "100");
}

TEST_F(VmTest, UncaughtInterruptCarriesTheLoopsLine) {
    interrupt_countdown = 5;
    background_callback_add(&interrupt_job, interrupt_after_countdown, nullptr);
    pv_obj_t exc = run("def spin():\n    while True:\n        pass\nspin()\n");
    EXPECT_EQ(exc, pv_kbd_exception_obj());
    EXPECT_EQ(uncaught(exc),
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 4, in <module>\r\n"
              "  File \"t.py\", line 3, in spin\r\n"
              "KeyboardInterrupt: \n");
}

// ---- native context managers and iterators ---------------------------------------------------

// A context manager whose __exit__ records how it was called and suppresses an
// exception when `suppress` is set.
std::vector<std::string> exit_calls;
// The return value of the next __exit__ calls. Like exit_calls it lives outside the VM, so a new
// VM doesn't reset it.
bool suppress;

// Returning self is what makes "with ctx as c" bind the manager itself, which the first case
// checks with "c is ctx".
pv_obj_t ctx_enter(pv_obj_t self) {
    exit_calls.push_back("enter");
    return self;
}
PV_DEFINE_CONST_FUN_OBJ_1(ctx_enter_obj, ctx_enter);

pv_obj_t ctx_exit(size_t n_args, const pv_obj_t *args) {
    EXPECT_EQ(n_args, 4u);
    // self, type, value, traceback
    exit_calls.push_back(args[2] == pv_const_none ? "exit(None)" : "exit(" + repr(args[2]) + ")");
    // A true result tells the with statement to drop the exception, so execution continues after
    // the block. With false the exception goes on to the caller.
    return PV_OBJ_NEW_BOOL(suppress);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ctx_exit_obj, 4, 4, ctx_exit);

const pv_rom_map_elem_t ctx_locals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___enter__), PV_ROM_PTR(&ctx_enter_obj)},
    {PV_ROM_QSTR(PV_QSTR___exit__), PV_ROM_PTR(&ctx_exit_obj)},
};
PV_DEFINE_CONST_DICT(ctx_locals, ctx_locals_table);
PV_DEFINE_CONST_OBJ_TYPE(ctx_type, PV_QSTR_object, PV_TYPE_FLAG_NONE, locals_dict, &ctx_locals);
// The object is constant and holds nothing but its type. Everything that changes between calls is
// kept in exit_calls and suppress.
const pv_obj_base_t ctx_obj = {&ctx_type};

// An iterator that yields 1, 2, 3 and then raises StopIteration as a Python __next__ would.
struct raising_iter_t {
    pv_obj_base_t base;
    pv_int_t next;
};
// The end is tested before the value is handed out and the counter is advanced after it is read,
// so a start at 1 gives 1, 2 and 3, and the fourth call raises. The raise doesn't return, so no
// value 4 is produced.
pv_obj_t raising_iter_next(pv_obj_t self_in) {
    raising_iter_t *self = static_cast<raising_iter_t *>(PV_OBJ_TO_PTR(self_in));
    if (self->next > 3) {
        pv_raise_StopIteration(PV_OBJ_NULL);
    }
    return PV_OBJ_NEW_SMALL_INT(self->next++);
}
PV_DEFINE_CONST_OBJ_TYPE(raising_iter_type, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         raising_iter_next);

class NativeObjectsTest : public VmTest {
protected:
    // The base SetUp has to come first, because storing the global needs an initialised VM with
    // its __main__ dictionary. Here ctx becomes a global name that the compiled sources can use.
    void SetUp() override {
        VmTest::SetUp();
        exit_calls.clear();
        suppress = false;
        pv_store_global(qstr_from_str("ctx"), PV_OBJ_FROM_PTR(&ctx_obj));
    }
    // Joins the record into one string with a ";" after each entry, so order and number of calls
    // are compared at once, as in "enter;exit(None);".
    std::string calls() {
        std::string s;
        for (auto &c : exit_calls) {
            s += c + ";";
        }
        return s;
    }
};

TEST_F(NativeObjectsTest, WithCallsExitOnceOnEveryWayOut) {
    struct {
        const char *body;
        bool suppress;
        const char *calls;
        const char *error;
    } cases[] = {
        {"with ctx as c:\n    r = c is ctx\n", false, "enter;exit(None);", ""},
        {"with ctx:\n    raise KeyError(7)\n", false, "enter;exit(KeyError(7,));", "KeyError: 7"},
        {"with ctx:\n    raise KeyError(7)\nr = 1\n", true, "enter;exit(KeyError(7,));", ""},
        {"for x in (1, 2, 3):\n    with ctx:\n        break\n", false, "enter;exit(None);", ""},
        {"for x in (1, 2):\n    with ctx:\n        continue\n", false, "enter;exit(None);enter;exit(None);", ""},
        {"def f():\n    with ctx:\n        return 5\nr = f()\n", false, "enter;exit(None);", ""},
        {"def f():\n    for x in (1, 2):\n        with ctx:\n            with ctx:\n                return x\nr = f()\n", false,
         "enter;enter;exit(None);exit(None);", ""},
    };
    // The cases share one VM and one set of globals. Only the call record and the suppress flag
    // are set afresh for each, before the source runs.
    for (auto &c : cases) {
        exit_calls.clear();
        suppress = c.suppress;
        EXPECT_EQ(exc_text(run(c.body)), c.error) << c.body;
        EXPECT_EQ(calls(), c.calls) << c.body;
    }
    // This r was stored by the last case, where f returns x in the first round of its loop. The
    // value 1 had to survive the exit calls of two nested with blocks and the removal of the
    // loop's iterator.
    EXPECT_EQ(global("r"), "1");
}

// The digits trace the rounds: s goes from 0 to 1, 12 and 123, and the else branch makes it 1230.
// The final 0 shows that a raised StopIteration counts as normal exhaustion and not as a break or
// an error.
TEST_F(NativeObjectsTest, StopIterationFromTheIteratorEndsTheLoop) {
    raising_iter_t *it = pv_obj_malloc(raising_iter_t, &raising_iter_type);
    it->next = 1;
    pv_store_global(qstr_from_str("it"), PV_OBJ_FROM_PTR(it));
    EXPECT_EQ(uncaught(run("s = 0\nfor x in it:\n    s = s * 10 + x\nelse:\n    s = s * 10\n")), "");
    EXPECT_EQ(global("s"), "1230");
}

// ---- hand-assembled code ---------------------------------------------------------------------

// One function's code: an empty prelude (no arguments, line table empty) over `body`.
class AssembledTest : public VmTest {
protected:
    // Writes signature, sizes, name index and body one after the other into a 64-byte buffer, so a
    // body has to fit in what the prelude leaves. The value n_state must cover the stack the body
    // uses, as no compiler works it out here.
    pv_obj_t function(std::initializer_list<uint8_t> body, uint32_t n_state = 2) {
        uint8_t *code = m_new_data(uint8_t, 64);
        pv_bc_signature_t sig = {n_state, 0, 0, 0, 0, 0};
        size_t n = pv_bc_encode_signature(code, &sig);
        // The 1 stands for the single byte of information that follows, the name index. It must
        // change if more bytes are put between the sizes and the body.
        n += pv_bc_encode_sizes(code + n, 1, 0);
        code[n++] = 1;  // the name: qstr table entry 1
        for (uint8_t b : body) {
            code[n++] = b;
        }
        qstr_short_t *qstrs = m_new_data(qstr_short_t, 2);
        qstrs[0] = (qstr_short_t)qstr_from_str("asm.py");
        qstrs[1] = (qstr_short_t)qstr_from_str("asm");
        pv_module_context_t *context = m_new_obj(pv_module_context_t);
        context->module.base.type = &pv_type_module;
        context->module.globals = PV_STATE_VM(dict_main);
        context->constants.qstr_table = qstrs;
        // There is no object table, so a body may not use opcodes that load constants from it. The
        // qstr table has two entries, the file name and the function name.
        context->constants.obj_table = nullptr;
        return pv_obj_new_fun_bc(nullptr, code, context, nullptr);
    }
};

TEST_F(AssembledTest, UnassignedOpcodeEndsTheActivationWithoutATracebackLine) {
    for (uint8_t op : {0x00, 0x41, 0x60, 0xD5, 0xFF}) {
        pv_obj_t fun = function({PV_BC_LOAD_CONST_NONE, op});
        pv_obj_t exc = raised_by([&] { pv_call_function_0(fun); });
        EXPECT_EQ(exc_text(exc), "NotImplementedError: opcode") << (int)op;
        // n starts at 99 so that the zero expected below must have been written by the traceback
        // query and can't be a leftover initial value.
        size_t n = 99, *entries;
        pv_obj_exception_get_traceback(exc, &n, &entries);
        EXPECT_EQ(n, 0u) << (int)op;
    }
}

// The one-byte form carries its value in the opcode with an offset of 16: the first opcode gives
// -16, and the one 63 above it gives -16 + 63 = 47. In the longer form, 0x7F is a last group whose
// seven bits are all ones, which sign extension turns into -1.
TEST_F(AssembledTest, SmallIntOpcodesCoverTheirRange) {
    pv_obj_t lo = function({PV_BC_LOAD_CONST_SMALL_INT_MULTI, PV_BC_RETURN_VALUE});
    pv_obj_t hi = function({PV_BC_LOAD_CONST_SMALL_INT_MULTI + 63, PV_BC_RETURN_VALUE});
    pv_obj_t big = function({PV_BC_LOAD_CONST_SMALL_INT, 0x7F, PV_BC_RETURN_VALUE});  // -1 in one group
    EXPECT_EQ(repr(pv_call_function_0(lo)), "-16");
    EXPECT_EQ(repr(pv_call_function_0(hi)), "47");
    EXPECT_EQ(repr(pv_call_function_0(big)), "-1");
}

TEST_F(AssembledTest, InjectedExceptionIsRaisedAtIpAsThatInstructionWould) {
    pv_obj_t fun = function({PV_BC_LOAD_CONST_NONE, PV_BC_RETURN_VALUE});
    pv_obj_fun_bc_t *fun_bc = static_cast<pv_obj_fun_bc_t *>(PV_OBJ_TO_PTR(fun));
    // The state slots follow the header directly in memory, so the buffer adds room for eight
    // objects, more than the two that n_state announces.
    alignas(8) uint8_t storage[sizeof(pv_code_state_t) + 8 * sizeof(pv_obj_t)];
    pv_code_state_t *cs = reinterpret_cast<pv_code_state_t *>(storage);
    // The storage is uninitialised, so the function and the slot count are filled in before
    // pv_setup_code_state prepares the rest.
    cs->fun_bc = fun_bc;
    cs->n_state = 2;
    pv_setup_code_state(cs, 0, 0, nullptr);
    // The second argument is raised at the current instruction instead of executing it. A class is
    // passed, and the printed "ValueError: " shows that it is treated like a raise of that class.
    pv_vm_return_kind_t kind = pv_execute_bytecode(cs, PV_OBJ_FROM_PTR(&pv_type_ValueError));
    ASSERT_EQ(kind, PV_VM_RETURN_EXCEPTION);
    // On an exception return, state[0] holds the exception instead of a result, which is why the
    // kind is asserted first.
    EXPECT_EQ(uncaught(cs->state[0]),
              "Traceback (most recent call last):\r\n  File \"asm.py\", line 1, in asm\r\nValueError: \n");
}

// ---- memory --------------------------------------------------------------------------------

TEST_F(VmTest, ExceptionsStillWorkWhileTheHeapIsLocked) {
    // The lock covers just the run and is released before the text is made and before TearDown.
    // Only the first 12 characters, the length of "MemoryError:", are compared, so the wording of
    // the message stays open.
    gc_lock();
    pv_obj_t exc = run("x = 1\n");  // compiling needs memory: the raise must still arrive
    gc_unlock();
    EXPECT_EQ(exc_text(exc).substr(0, 12), "MemoryError:");
}

// ---- errno and traceback modules -------------------------------------------------------------

void ErrnoChecks() {
    pv_obj_t errno_module = PV_OBJ_FROM_PTR(&pv_module_errno);
    EXPECT_EQ(repr(pv_load_attr(errno_module, qstr_from_str("ENOENT"))), "2");
    EXPECT_EQ(repr(pv_load_attr(errno_module, qstr_from_str("ENOTCONN"))), "128");
    pv_obj_t errorcode = pv_load_attr(errno_module, qstr_from_str("errorcode"));
    EXPECT_EQ(repr(pv_obj_subscr(errorcode, PV_OBJ_NEW_SMALL_INT(9), PV_OBJ_SENTINEL)), "'EBADF'");
    // The count is exact, so adding or removing an errno name means changing it here too.
    EXPECT_EQ(repr(pv_obj_len(errorcode)), "24");
    // The printed form of an OSError uses the same table.
    pv_obj_t args[] = {PV_OBJ_NEW_SMALL_INT(9)};
    EXPECT_EQ(exc_text(pv_obj_new_exception_args(&pv_type_OSError, 1, args)), "OSError: [Errno 9] EBADF");
}

TEST_F(VmTest, ErrnoModuleHasTheConstantsAndTheirNames) {
    // Running the checks through raised_by turns a Python exception, such as one for a missing
    // attribute, into a readable test failure.
    EXPECT_EQ(exc_text(raised_by(ErrnoChecks)), "");
}

class TracebackModuleTest : public VmTest {
protected:
    pv_obj_t tb_fun(const char *name) {
        return pv_load_attr(PV_OBJ_FROM_PTR(&pv_module_traceback), qstr_from_str(name));
    }
    // format_exception(exc, **kw) as one string.
    std::string format(pv_obj_t exc, std::initializer_list<std::pair<const char *, pv_obj_t>> kw = {}) {
        // Holds the exception followed by name and value pairs. Sixteen slots are enough for seven
        // keywords, 1 + 2 * 7 = 15.
        pv_obj_t args[16] = {exc};
        size_t n = 1;
        for (auto &k : kw) {
            args[n++] = PV_OBJ_NEW_QSTR(qstr_from_str(k.first));
            args[n++] = k.second;
        }
        std::string out;
        // The attribute lookup and the call both run inside raised_by, and the text is copied into
        // a std::string there. The caller gets either the formatted text or the "Type: message" of
        // what was raised, so one helper serves good and bad arguments.
        pv_obj_t raised = raised_by([&] {
            pv_obj_t list = pv_call_function_n_kw(tb_fun("format_exception"), 1, kw.size(), args);
            size_t len;
            pv_obj_t *items;
            pv_obj_get_array(list, &len, &items);
            EXPECT_EQ(len, 1u);
            size_t slen;
            const char *s = pv_obj_str_get_data(items[0], &slen);
            out.assign(s, slen);
        });
        return raised != PV_OBJ_NULL ? exc_text(raised) : out;
    }
};

TEST_F(TracebackModuleTest, FormatExceptionMatchesTheConsoleForm) {
    pv_obj_t exc = run(kThreeFrames);
    EXPECT_EQ(format(exc), traceback_text(exc));
    EXPECT_EQ(format(exc, {{"limit", PV_OBJ_NEW_SMALL_INT(-1)}}),
              "Traceback (most recent call last):\r\n  File \"t.py\", line 2, in g\r\nValueError: bad\n");
    // An explicit limit of 0 and tb=None both leave the entries out.
    EXPECT_EQ(format(exc, {{"limit", PV_OBJ_NEW_SMALL_INT(0)}}), "ValueError: bad\n");
    EXPECT_EQ(format(exc, {{"tb", pv_const_none}}), "ValueError: bad\n");
    // The exception's own traceback is untouched afterwards.
    EXPECT_EQ(format(exc), traceback_text(exc));
}

// The context link is left out of the middle call only. Comparing with the text taken beforehand
// shows that the KeyError is still attached to the exception afterwards.
TEST_F(TracebackModuleTest, ChainCanBeLeftOutAndIsRestored) {
    pv_obj_t exc = run("try:\n    raise KeyError(1)\nexcept KeyError:\n    raise ValueError(2)\n");
    std::string full = traceback_text(exc);
    EXPECT_EQ(format(exc, {{"chain", pv_const_false}}),
              "Traceback (most recent call last):\r\n  File \"t.py\", line 4, in <module>\r\nValueError: 2\n");
    EXPECT_EQ(format(exc), full);
}

TEST_F(TracebackModuleTest, Errors) {
    EXPECT_EQ(format(PV_OBJ_NEW_SMALL_INT(3)), "TypeError: invalid exception");
    pv_obj_t exc = pv_obj_new_exception(&pv_type_ValueError);
    EXPECT_EQ(format(exc, {{"file", pv_const_true}}), "TypeError: unexpected keyword argument 'file'");
    EXPECT_EQ(format(exc, {{"tb", PV_OBJ_NEW_SMALL_INT(1)}}), "TypeError: tb must be of type traceback, not int");
}

}  // namespace
}  // namespace vm_test
