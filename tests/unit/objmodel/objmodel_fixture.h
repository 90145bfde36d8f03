// A fresh VM for each object-model test: a GC heap over a private buffer, the image
// qstr pools, the native stack bounds, and helpers to catch what code raises and to
// capture printed text.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>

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

inline void *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// Runs f under a handler; returns the raised exception, or null when nothing was raised.
// f must not leave objects with destructors in frames the jump crosses.
template <class F>
pv_obj_t raised_by(F f) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        f();
        nlr_pop();
        return PV_OBJ_NULL;
    }
    return PV_OBJ_FROM_PTR(buf.ret_val);
}

inline void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// What f prints to a printer.
template <class F>
std::string printed_by(F f) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    f(&print);
    return out;
}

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
