// A fresh VM for each interpreter test (GC heap, Python stack, native stack bounds,
// pv_init) and helpers that compile and run Python source, read its globals and
// print what it raised the way the console shows an uncaught exception.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>

#include "tests/unit/support/test_support.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port.h"

namespace vm_test {

using test_support::thread_stack_top;
using test_support::append_to_string;
using test_support::raised_by;

inline std::string repr(pv_obj_t o) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    pv_obj_print_helper(&print, o, PRINT_REPR);
    return out;
}

// The console's form of an uncaught exception: chain, traceback, "Type: message".
inline std::string traceback_text(pv_obj_t exc, pv_int_t limit = 0) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    pv_obj_print_exception_with_limit(&print, exc, limit);
    return out;
}

// The traceback text of an exception that escaped, "" for none.
inline std::string uncaught(pv_obj_t exc) {
    return exc == PV_OBJ_NULL ? std::string() : traceback_text(exc);
}

// "Type: message" of an exception, "" for none.
inline std::string exc_text(pv_obj_t exc) {
    if (exc == PV_OBJ_NULL) {
        return "";
    }
    std::string out;
    pv_print_t print = {&out, append_to_string};
    pv_obj_print_helper(&print, exc, PRINT_EXC);
    return out;
}

class VmTest : public ::testing::Test {
protected:
    static constexpr size_t HEAP_BYTES = 96 * 1024;
    static constexpr size_t PYSTACK_BYTES = 2048;  // the board's default

    void SetUp() override {
        // The port's wake-up event: background jobs and pending exceptions set it.
        static bool port_ready = false;
        if (!port_ready) {
            port_init();
            port_ready = true;
        }
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(thread_stack_top());
        pv_stack_set_limit(256 * 1024);
        pv_pystack_init(pystack_, pystack_ + sizeof(pystack_));
        gc_init(heap_, heap_ + sizeof(heap_));
        pv_init();
    }

    void TearDown() override {
        pv_deinit();
        qstr_reset();
        gc_deinit();
    }

    // Compiles src as the module "t.py" and runs it in __main__'s globals; returns
    // what it raised, or null.
    pv_obj_t run(const char *src) {
        return raised_by([&] {
            qstr file = qstr_from_str("t.py");
            pv_lexer_t *lex = pv_lexer_new_from_str_len(file, src, strlen(src), 0);
            pv_parse_tree_t tree = pv_parse(lex, PV_PARSE_FILE_INPUT);
            pv_obj_t module_fun = pv_compile(&tree, file, false);
            pv_call_function_0(module_fun);
        });
    }

    // The repr of global `name` after a run, or "<unset>".
    std::string global(const char *name) {
        pv_map_elem_t *e = pv_map_lookup(&PV_STATE_VM(dict_main)->map, PV_OBJ_NEW_QSTR(qstr_from_str(name)),
                                         PV_MAP_LOOKUP);
        return e == nullptr ? "<unset>" : repr(e->value);
    }

    alignas(16) static inline uint8_t heap_[HEAP_BYTES];
    alignas(16) static inline uint8_t pystack_[PYSTACK_BYTES];
};

}  // namespace vm_test
