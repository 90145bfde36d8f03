// Raising the memory layer's exceptions.
#include "py/memory_errors.h"

#include "py/objexcept.h"

// Turns failures of the memory layer into Python exceptions: a locked heap or a failed allocation
// becomes MemoryError, an exhausted Python stack or an overlong name becomes RuntimeError, and
// none of the calls returns.
void pv_raise_memory_error(size_t num_bytes, bool heap_locked) {
    if (heap_locked) {
        pv_raise_msg(&pv_type_MemoryError, PV_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    pv_raise_msg_varg(&pv_type_MemoryError, PV_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned int)num_bytes);
}

void pv_raise_pystack_exhausted(void) {
    pv_raise_msg(&pv_type_RuntimeError, PV_ERROR_TEXT("pystack exhausted"));
}

void pv_raise_name_too_long(void) {
    pv_raise_msg(&pv_type_RuntimeError, PV_ERROR_TEXT("name too long"));
}
