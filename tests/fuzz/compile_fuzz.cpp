// libFuzzer target over the lexer, parser and compiler. Each input is compiled as a
// module and as one REPL line, each time in a fresh VM state with a small heap (so the
// out-of-memory paths are reached too); the outcome must satisfy the contract of
// compile_check::compile_and_check, and anything else aborts with a description.
//
// The firmware is built by gcc (with its address and undefined-behaviour sanitizers)
// and instrumented with -fsanitize-coverage=trace-pc,trace-cmp. libFuzzer no longer
// reads trace-pc itself, so the block hook below (linked in place of libFuzzer's own
// with --wrap) turns each instrumented block into an 8-bit counter it does read; the
// integer comparison hooks are libFuzzer's.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "py/gc.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "tests/unit/compiler_back/bytecode_check.h"

namespace {

// One counter per hashed block address; collisions only blur the coverage a little.
constexpr size_t COUNTERS = 1 << 16;
uint8_t counters[COUNTERS];

constexpr size_t HEAP_BYTES = 256 * 1024;
alignas(16) uint8_t heap[HEAP_BYTES];
alignas(16) uint8_t pystack[4096];

// Native stack the compiler may use below the entry point (sanitizer frames are big).
constexpr size_t STACK_LIMIT = 1024 * 1024;

void check(const uint8_t *data, size_t size, pv_parse_input_kind_t kind, bool is_repl) {
    memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
    pv_stack_set_top(__builtin_frame_address(0));
    pv_stack_set_limit(STACK_LIMIT);
    pv_pystack_init(pystack, pystack + sizeof(pystack));
    gc_init(heap, heap + sizeof(heap));
    pv_init();
    std::string fault = compile_check::compile_and_check(data, size, kind, is_repl);
    pv_deinit();
    qstr_reset();
    gc_deinit();
    if (!fault.empty()) {
        fprintf(stderr, "compile_fuzz (%s): %s\n", is_repl ? "REPL line" : "module", fault.c_str());
        abort();
    }
}

}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t *start, uint8_t *stop);

extern "C" void __wrap___sanitizer_cov_trace_pc(void) {
    uint32_t pc = (uint32_t)(uintptr_t)__builtin_return_address(0);
    counters[(pc * 2654435761u) >> 16]++;
}

// gcc also hooks float comparisons, which libFuzzer does not trace.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size, PV_PARSE_FILE_INPUT, false);
    check(data, size, PV_PARSE_SINGLE_INPUT, true);
    return 0;
}
