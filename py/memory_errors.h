// The exceptions the memory layer raises (heap, Python stack, interned strings), kept
// in one place so those layers need nothing of the exception machinery but these
// calls. The native stack check uses pv_raise_recursion_depth of py/objexcept.h.
#pragma once

#include <stddef.h>

// MemoryError "memory allocation failed, heap is locked" or
// "memory allocation failed, allocating %u bytes".
[[noreturn]] void pv_raise_memory_error(size_t num_bytes, bool heap_locked);
// RuntimeError "pystack exhausted".
[[noreturn]] void pv_raise_pystack_exhausted(void);
// RuntimeError "name too long".
[[noreturn]] void pv_raise_name_too_long(void);
