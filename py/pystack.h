// The Python stack: a bounded region from the port heap for call frames and temporary
// argument arrays, allocated and freed strictly last-in first-out. A non-local jump
// puts the position back to where it was when its handler was pushed.
#pragma once

#include <stddef.h>

// Allocations are rounded up to this many bytes.
#define PV_PYSTACK_ALIGN 8

void pv_pystack_init(void *start, void *end);
// Raises RuntimeError "pystack exhausted" when the region would overflow.
void *pv_pystack_alloc(size_t n_bytes);
// Frees ptr and everything allocated after it.
void pv_pystack_free(void *ptr);
// Bytes in use / the region's size.
size_t pv_pystack_usage(void);
size_t pv_pystack_limit(void);
