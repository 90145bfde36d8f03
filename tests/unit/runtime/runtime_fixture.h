// A fresh runtime for each test: GC heap, Python stack, native stack bounds and
// pv_init, plus helpers to catch what code raises, print objects and build the
// objects the runtime operations are tried on.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "tests/unit/support/test_support.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace runtime_test {

using test_support::thread_stack_top;
using test_support::append_to_string;
using test_support::raised_by;

inline std::string print_obj(pv_obj_t o, pv_print_kind_t kind = PRINT_REPR) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    pv_obj_print_helper(&print, o, kind);
    return out;
}

// "Type: message" of an exception, "" for none.
inline std::string exc_text(pv_obj_t exc) {
    return exc == PV_OBJ_NULL ? std::string() : print_obj(exc, PRINT_EXC);
}

// The repr of what f returns, or the text of what it raises.
template <class F>
std::string outcome(F f) {
    pv_obj_t result = PV_OBJ_NULL;
    pv_obj_t exc = raised_by([&] { result = f(); });
    return exc != PV_OBJ_NULL ? exc_text(exc) : print_obj(result);
}

inline pv_obj_t q(const char *text) {
    return PV_OBJ_NEW_QSTR(qstr_from_str(text));
}
inline pv_obj_t i(pv_int_t v) {
    return PV_OBJ_NEW_SMALL_INT(v);
}
inline pv_obj_t tuple(std::initializer_list<pv_obj_t> items) {
    return pv_obj_new_tuple(items.size(), items.begin());
}
inline pv_obj_t list(std::initializer_list<pv_obj_t> items) {
    return pv_obj_new_list(items.size(), items.begin());
}

// Calls fun with positional arguments and (name, value) keyword pairs.
inline pv_obj_t call(pv_obj_t fun, std::initializer_list<pv_obj_t> pos,
                     std::initializer_list<std::pair<const char *, pv_obj_t>> kw = {}) {
    pv_obj_t args[16];
    size_t n = 0;
    for (pv_obj_t a : pos) {
        args[n++] = a;
    }
    for (auto &k : kw) {
        args[n++] = q(k.first);
        args[n++] = k.second;
    }
    return pv_call_function_n_kw(fun, pos.size(), kw.size(), args);
}

// A built-in function by name, through global name lookup.
inline pv_obj_t builtin(const char *name) {
    return pv_load_global(qstr_from_str(name));
}

class RuntimeTest : public ::testing::Test {
protected:
    static constexpr size_t HEAP_BYTES = 64 * 1024;
    static constexpr size_t PYSTACK_BYTES = 4096;

    void SetUp() override {
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(thread_stack_top());
        pv_stack_set_limit(1024 * 1024);
        pv_pystack_init(pystack_, pystack_ + sizeof(pystack_));
        gc_init(heap_, heap_ + sizeof(heap_));
        pv_init();
    }

    void TearDown() override {
        pv_deinit();
        qstr_reset();
        gc_deinit();
    }

    alignas(16) static inline uint8_t heap_[HEAP_BYTES];
    alignas(16) static inline uint8_t pystack_[PYSTACK_BYTES];
};

// Cases that are Python expressions, each evaluated by eval() in fresh globals and
// compared with its repr (or the exception's text).
class EvalTest : public RuntimeTest {
protected:
    std::string eval(const char *src) {
        pv_obj_t text = pv_obj_new_str(src, strlen(src));
        pv_obj_t globals = pv_obj_new_dict(1);
        return outcome([&] { return call(builtin("eval"), {text, globals}); });
    }
    void check(std::initializer_list<std::pair<const char *, const char *>> cases) {
        for (const auto &c : cases) {
            EXPECT_EQ(eval(c.first), c.second) << c.first;
        }
    }
};

// Python source run in one globals dict that lives as long as the test. The collector
// does not look at this fixture: the main module's dict keeps the globals alive.
class GlobalsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        globals_ = pv_obj_new_dict(4);
        pv_obj_dict_store(PV_OBJ_FROM_PTR(PV_STATE_VM(dict_main)), PV_OBJ_NEW_QSTR(qstr_from_str("test_globals")),
                          globals_);
    }
    static pv_obj_t text(const char *src) {
        return pv_obj_new_str(src, strlen(src));
    }
    pv_obj_t exec_obj(const char *src) {
        return call(builtin("exec"), {text(src), globals_});
    }
    pv_obj_t eval_obj(const char *src) {
        return call(builtin("eval"), {text(src), globals_});
    }
    std::string eval(const char *src) {
        return outcome([&] { return eval_obj(src); });
    }
    pv_obj_t globals_ = PV_OBJ_NULL;
};

}  // namespace runtime_test
