// Helpers every VM-level unit test shares: the native stack bounds of the test's
// thread, catching what code raises, and capturing what a printer receives.
#pragma once

#include <pthread.h>

#include <string>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/print.h"

namespace test_support {

// The top of the calling thread's stack, so a collection scans the whole active stack.
inline void *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// Runs f under a handler; returns the raised object, or null when nothing was raised.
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

// A printer function that appends to a std::string passed as its data.
inline void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// What f prints to the printer it is given.
template <class F>
std::string printed_by(F f) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    f(&print);
    return out;
}

}  // namespace test_support
