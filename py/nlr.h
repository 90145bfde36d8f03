// Non-local return: raising jumps straight back to the innermost handler, a buffer on
// the native stack holding the callee-saved machine state of the point where it was
// pushed. Jump callbacks let code that changed global state put it back when an
// exception passes through.
//
// Rules for code between a push and its pop: no object with a destructor may live in
// a frame a jump can cross, and a local that is changed after nlr_push and read after
// the jump returns must be `volatile` (registers are those of the push).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Ten words of saved machine state. Thumb-2: return address, r4-r11, sp. x86-32:
// return address, ebp, esp, ebx, edi, esi (the rest unused).
#define NLR_REGS_WORDS 10

struct nlr_buf_t {
    nlr_buf_t *prev;  // enclosing handler
    void *ret_val;    // the raised object word, set by the jump
    uintptr_t regs[NLR_REGS_WORDS];
    void *pystack;    // Python-stack position at push time
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);
// Embedded at the start of a larger record holding the callback's own state.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// 0 when the handler is installed; returns again with 1 when a jump arrives, with
// buf->ret_val holding the raised object.
extern "C" unsigned int nlr_push(nlr_buf_t *buf) __attribute__((returns_twice));
// Unlinks the innermost handler; every normal path pops exactly the handler it pushed.
void nlr_pop(void);
// Delivers val to the innermost handler; with none, the supervisor's nlr_jump_fail.
[[noreturn]] void nlr_jump(void *val);
// The supervisor's last resort: resets into safe mode (no handler for a raise).
[[noreturn]] void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
// Pops the innermost node and, when run is true, calls its function.
void nlr_pop_jump_callback(bool run);
// Pops and runs every node registered inside the region buf protects (nodes live on
// the native stack, which grows down, so these are the nodes below buf).
void nlr_call_jump_callbacks(nlr_buf_t *buf);
