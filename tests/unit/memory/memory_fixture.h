// A fresh VM memory set-up for each test: a port heap over a private region, the
// first GC area and the Python stack taken from it, the native stack top of this
// thread, and the image qstr pools. TearDown checks that the port heap is back to
// its starting use, so every test also checks that nothing leaked out of the phase.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>

#include "tests/unit/support/test_support.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "ports/zephyr-ts/supervisor/port_heap_region.h"
#include "supervisor/port_heap.h"

namespace memory_test {

using test_support::thread_stack_top;
using test_support::append_to_string;

// The top of the calling thread's stack, so the whole active stack is scanned.

// Zeroes a stretch of stack below the caller so that stale pointers left there by
// earlier calls cannot keep garbage alive in a conservative scan.
__attribute__((noinline)) inline void scrub_stack() {
    volatile char area[8192];
    for (size_t i = 0; i < sizeof(area); ++i) {
        area[i] = 0;
    }
}

// Runs f under a handler; returns the raised object, or null when nothing was raised.
template <class F>
void *raised_by(F f) {
    return PV_OBJ_TO_PTR(test_support::raised_by(f));
}

// The printed message of an exception (its str()).
inline std::string message_of(void *exc) {
    std::string out;
    pv_print_t print = {&out, append_to_string};
    pv_obj_print_helper(&print, PV_OBJ_FROM_PTR(exc), PRINT_STR);
    return out;
}

inline bool is_exception(void *exc, const pv_obj_type_t *type) {
    return exc != nullptr && pv_obj_exception_match(PV_OBJ_FROM_PTR(exc), type);
}

class MemoryTest : public ::testing::Test {
protected:
    static constexpr size_t PORT_REGION_BYTES = 512 * 1024;
    static constexpr size_t HEAP_BYTES = 8192;
    static constexpr size_t PYSTACK_BYTES = 2048;

    void SetUp() override {
        port_heap_init_region((uintptr_t)port_region_, (uintptr_t)port_region_ + sizeof(port_region_));
        port_use_at_start_ = tlsf_heap_used;
        start_phase(HEAP_BYTES);
    }

    void TearDown() override {
        end_phase();
        EXPECT_EQ(tlsf_heap_used, port_use_at_start_) << "the port heap leaked across the phase";
        gc_set_finaliser_fun(nullptr);
    }

    // What the supervisor does around every VM phase, as far as memory goes.
    void start_phase(size_t heap_bytes) {
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
        pv_stack_set_top(thread_stack_top());
        pv_stack_set_limit(1024 * 1024);
        pystack_ = (uint8_t *)port_malloc(PYSTACK_BYTES, false);
        heap_ = (uint8_t *)port_malloc(heap_bytes, false);
        ASSERT_NE(pystack_, nullptr);
        ASSERT_NE(heap_, nullptr);
        pv_pystack_init(pystack_, pystack_ + PYSTACK_BYTES);
        gc_init(heap_, heap_ + heap_bytes);
        qstr_init();
    }

    void end_phase() {
        qstr_reset();
        gc_deinit();
        port_free(heap_);
        port_free(pystack_);
        heap_ = pystack_ = nullptr;
    }

    // A collection whose only roots are the given words (no native stack scan).
    static void collect_with_roots(void **roots, size_t n) {
        gc_collect_start();
        gc_collect_root(roots, n);
        gc_collect_end();
    }

    static gc_info_t info() {
        gc_info_t i;
        gc_info(&i);
        return i;
    }

    uint8_t *heap_ = nullptr;
    uint8_t *pystack_ = nullptr;
    size_t port_use_at_start_ = 0;
    alignas(16) static inline uint8_t port_region_[PORT_REGION_BYTES];
};

}  // namespace memory_test
