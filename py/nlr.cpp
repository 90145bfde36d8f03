// Non-local return. nlr_push saves the return address, the callee-saved registers and
// the stack pointer into the handler and links it; nlr_jump runs the jump callbacks,
// puts the Python stack back, unlinks the handler and resumes at the saved return
// address as if nlr_push had returned 1.
//
// Why the callee-saved set is enough: nlr_push is returns_twice, so the compiler keeps
// nothing it needs after the push in registers the jump could have changed, exactly
// as for setjmp; the registers only have to be those the pushing function's own
// caller expects back (the floating-point callee-saved registers included, which the
// pushing function saves and restores in its own frame).
#include "py/nlr.h"

#include <stddef.h>

#include "py/pvstate.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// The assembly below addresses the buffer by these offsets.
static_assert(offsetof(nlr_buf_t, regs) == 8, "nlr_buf_t layout");
static_assert(offsetof(nlr_buf_t, pystack) == 8 + 4 * NLR_REGS_WORDS, "nlr_buf_t layout");

// The second half of nlr_push, entered by a tail jump with the caller's arguments and
// return address still in place: links the handler and returns 0 to the caller.
extern "C" __attribute__((used)) unsigned int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = PV_STATE_THREAD(nlr_top);
    buf->pystack = PV_STATE_THREAD(pystack_cur);
    PV_STATE_THREAD(nlr_top) = buf;
    return 0;
}

// Reloads the machine state saved in buf and returns 1 from its nlr_push.
extern "C" [[noreturn]] void nlr_jump_tail(nlr_buf_t *buf);

#if defined(__thumb2__)

extern "C" __attribute__((naked)) unsigned int nlr_push(nlr_buf_t *) {
    __asm__(
        "str lr, [r0, #8]\n"
        "str r4, [r0, #12]\n"
        "str r5, [r0, #16]\n"
        "str r6, [r0, #20]\n"
        "str r7, [r0, #24]\n"
        "str r8, [r0, #28]\n"
        "str r9, [r0, #32]\n"
        "str r10, [r0, #36]\n"
        "str r11, [r0, #40]\n"
        "mov r12, sp\n"
        "str r12, [r0, #44]\n"
        "b nlr_push_tail\n");
}

extern "C" __attribute__((naked)) void nlr_jump_tail(nlr_buf_t *) {
    __asm__(
        "ldr r4, [r0, #12]\n"
        "ldr r5, [r0, #16]\n"
        "ldr r6, [r0, #20]\n"
        "ldr r7, [r0, #24]\n"
        "ldr r8, [r0, #28]\n"
        "ldr r9, [r0, #32]\n"
        "ldr r10, [r0, #36]\n"
        "ldr r11, [r0, #40]\n"
        "ldr r12, [r0, #44]\n"
        "mov sp, r12\n"
        "ldr lr, [r0, #8]\n"
        "movs r0, #1\n"
        "bx lr\n");
}

#elif defined(__i386__)

// regs: [0] return address, [1] ebp, [2] esp on entry (at the return address),
// [3] ebx, [4] edi, [5] esi.
extern "C" __attribute__((naked)) unsigned int nlr_push(nlr_buf_t *) {
    __asm__(
        "mov 4(%esp), %edx\n"
        "mov (%esp), %ecx\n"
        "mov %ecx, 8(%edx)\n"
        "mov %ebp, 12(%edx)\n"
        "mov %esp, 16(%edx)\n"
        "mov %ebx, 20(%edx)\n"
        "mov %edi, 24(%edx)\n"
        "mov %esi, 28(%edx)\n"
        "jmp nlr_push_tail\n");
}

// The stack pointer becomes the one just after nlr_push's return (the return address
// slot itself may have been reused by the caller since), then jumps to that address.
extern "C" __attribute__((naked)) void nlr_jump_tail(nlr_buf_t *) {
    __asm__(
        "mov 4(%esp), %edx\n"
        "mov 28(%edx), %esi\n"
        "mov 24(%edx), %edi\n"
        "mov 20(%edx), %ebx\n"
        "mov 12(%edx), %ebp\n"
        "mov 16(%edx), %esp\n"
        "add $4, %esp\n"
        "mov $1, %eax\n"
        "jmp *8(%edx)\n");
}

#else
#error "non-local return: unsupported architecture"
#endif

void nlr_pop(void) {
    PV_STATE_THREAD(nlr_top) = PV_STATE_THREAD(nlr_top)->prev;
}

void nlr_jump(void *val) {
    nlr_buf_t *top = PV_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    if (top->pystack != nullptr) {
        PV_STATE_THREAD(pystack_cur) = (uint8_t *)top->pystack;
    }
    PV_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    // The frames being skipped never return: clear their red zones.
    __asan_handle_no_return();
#endif
    nlr_jump_tail(top);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = PV_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    PV_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run) {
    nlr_jump_callback_node_t *node = PV_STATE_THREAD(nlr_jump_callback_top);
    PV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *buf) {
    nlr_jump_callback_node_t *node;
    while ((node = PV_STATE_THREAD(nlr_jump_callback_top)) != nullptr && (uintptr_t)node < (uintptr_t)buf) {
        PV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}
