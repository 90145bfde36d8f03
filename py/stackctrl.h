// Native (C) stack depth control: the top recorded when a VM starts, the usage limit,
// and the check that turns runaway recursion into a Python exception.
#pragma once

#include <stddef.h>

// Records the current stack position as the top.
void pv_stack_ctrl_init(void);
void pv_stack_set_top(void *top);
void pv_stack_set_limit(size_t limit);
// Bytes used between the top and the caller.
size_t pv_stack_usage(void);
// Whether usage has reached the limit (for callers that report it their own way).
bool pv_cstack_exhausted(void);
// Raises RuntimeError "maximum recursion depth exceeded" when usage >= the limit.
void pv_cstack_check(void);
