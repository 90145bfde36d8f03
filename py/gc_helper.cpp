// Root scanning of the native stack: the callee-saved registers are spilled into a
// buffer on the stack, then everything from that buffer up to the recorded stack top
// is scanned, which covers the registers and every active frame.
#include <stddef.h>
#include <stdint.h>

#include "py/gc.h"
#include "py/pvstate.h"

namespace {

// Ten words: r4-r11, r12 and sp on Thumb-2; ebx, esi, edi, ebp and esp on x86-32.
constexpr size_t SPILL_WORDS = 10;

__attribute__((always_inline)) inline void spill_registers(uintptr_t *regs) {
#if defined(__thumb2__)
    uintptr_t sp;
    __asm__ volatile(
        "str r4, [%1, #0]\n"
        "str r5, [%1, #4]\n"
        "str r6, [%1, #8]\n"
        "str r7, [%1, #12]\n"
        "str r8, [%1, #16]\n"
        "str r9, [%1, #20]\n"
        "str r10, [%1, #24]\n"
        "str r11, [%1, #28]\n"
        "str r12, [%1, #32]\n"
        "mov %0, sp\n"
        "str %0, [%1, #36]\n"
        : "=&r"(sp)
        : "r"(regs)
        : "memory");
#elif defined(__i386__)
    __asm__ volatile(
        "mov %%ebx, 0(%0)\n"
        "mov %%esi, 4(%0)\n"
        "mov %%edi, 8(%0)\n"
        "mov %%ebp, 12(%0)\n"
        "mov %%esp, 16(%0)\n"
        :
        : "r"(regs)
        : "memory");
#else
#error "register spill: unsupported architecture"
#endif
}

}  // namespace

// Not inlined, so the spill buffer lies below every frame of the callers; not
// instrumented, because the scan reads the red zones of other frames.
__attribute__((noinline, no_sanitize("address"))) void gc_helper_collect_regs_and_stack(void) {
    uintptr_t regs[SPILL_WORDS] = {};
    spill_registers(regs);
    char *top = PV_STATE_THREAD(stack_top);
    char *bottom = (char *)regs;
    if (top == nullptr || top <= bottom) {
        gc_collect_root((void **)regs, SPILL_WORDS);
        return;
    }
    gc_collect_root((void **)regs, (size_t)(top - bottom) / sizeof(void *));
}
