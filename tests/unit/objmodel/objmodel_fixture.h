// A fresh VM for each object-model test: a GC heap over a private buffer, the image
// qstr pools, the native stack bounds, and helpers to catch what code raises and to
// capture printed text.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>

#include "tests/unit/support/test_support.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/vstr.h"

namespace objmodel_test {

using test_support::thread_stack_top;
using test_support::append_to_string;
using test_support::raised_by;
using test_support::printed_by;

inline std::string print_obj(pv_obj_t o, pv_print_kind_t kind) {
    return printed_by([&](const pv_print_t *p) { pv_obj_print_helper(p, o, kind); });
}

// "Type: message", as a traceback's last line shows it ("" when nothing was raised).
inline std::string exc_text(pv_obj_t exc) {
    return exc == PV_OBJ_NULL ? std::string() : print_obj(exc, PRINT_EXC);
}

// Text of a qstr-named string.
inline pv_obj_t qstr_obj(const char *text) {
    return PV_OBJ_NEW_QSTR(qstr_from_str(text));
}

class ObjModelTest : public ::testing::Test {
protected:
    static constexpr size_t HEAP_BYTES = 64 * 1024;

    void SetUp() override {
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(thread_stack_top());
        pv_stack_set_limit(1024 * 1024);
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
    }

    void TearDown() override {
        qstr_reset();
        gc_deinit();
    }

    alignas(16) static inline uint8_t heap_[HEAP_BYTES];
};

}  // namespace objmodel_test
