// Native (C) stack depth control: the top recorded when a VM starts, the usage limit,
// and the check that turns runaway recursion into a Python exception.
#pragma once

#include <stddef.h>

#include "py/objexcept.h"
#include "py/pvstate.h"

// Records the current stack position as the top.
void pv_stack_ctrl_init(void);
void pv_stack_set_top(void *top);
void pv_stack_set_limit(size_t limit);
// Bytes used between the top and the caller.
size_t pv_stack_usage(void);
// Whether usage has reached the limit (for callers that report it their own way).
bool pv_cstack_exhausted(void);

// Raises RuntimeError "maximum recursion depth exceeded" when usage >= the limit.
// Inline because every call and every generator resume runs it: an out-of-line call
// cost more than the comparison. Usage is measured from the frame of the function it
// is inlined into; the frame address stands for "a local variable" (see stackctrl.cpp).
inline void pv_cstack_check(void) {
    const char *top = PV_STATE_THREAD(stack_top);
    if (__builtin_expect(top != nullptr && (size_t)(top - (const char *)__builtin_frame_address(0)) >=
                                               PV_STATE_THREAD(stack_limit),
                         0)) {
        pv_raise_recursion_depth();
    }
}
