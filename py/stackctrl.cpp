// Native stack depth control. The frame address stands for "a local variable": it is
// the real stack position even where locals are moved elsewhere (sanitizer builds).
#include "py/stackctrl.h"

#include "py/objexcept.h"
#include "py/pvstate.h"

void pv_stack_ctrl_init(void) {
    PV_STATE_THREAD(stack_top) = (char *)__builtin_frame_address(0);
}

void pv_stack_set_top(void *top) {
    PV_STATE_THREAD(stack_top) = (char *)top;
}

void pv_stack_set_limit(size_t limit) {
    PV_STATE_THREAD(stack_limit) = limit;
}

__attribute__((noinline)) size_t pv_stack_usage(void) {
    return (size_t)(PV_STATE_THREAD(stack_top) - (char *)__builtin_frame_address(0));
}

bool pv_cstack_exhausted(void) {
    // Before a VM has recorded its stack there is nothing to measure against.
    return PV_STATE_THREAD(stack_top) != nullptr && pv_stack_usage() >= PV_STATE_THREAD(stack_limit);
}
