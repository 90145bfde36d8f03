// The Python stack: a bump allocator over the region the supervisor provides.
#include "py/pystack.h"

#include <assert.h>
#include <stdint.h>

#include "py/memory_errors.h"
#include "py/pvstate.h"

// Only sizes are rounded later, so blocks are 8-byte aligned only if start is.
void pv_pystack_init(void *start, void *end) {
    PV_STATE_THREAD(pystack_start) = (uint8_t *)start;
    PV_STATE_THREAD(pystack_end) = (uint8_t *)end;
    PV_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *pv_pystack_alloc(size_t n_bytes) {
    size_t room = (size_t)(PV_STATE_THREAD(pystack_end) - PV_STATE_THREAD(pystack_cur));
    // Tested before rounding as well, because a size near SIZE_MAX, such as 0xFFFFFFFC, would wrap
    // to 0 and pass the second test.
    if (n_bytes > room) {
        pv_raise_pystack_exhausted();
    }
    n_bytes = (n_bytes + PV_PYSTACK_ALIGN - 1) & ~(size_t)(PV_PYSTACK_ALIGN - 1);
    // Rounding can overshoot the room: with 12 bytes left, a request for 10 becomes 16.
    if (n_bytes > room) {
        pv_raise_pystack_exhausted();
    }
    uint8_t *ptr = PV_STATE_THREAD(pystack_cur);
    PV_STATE_THREAD(pystack_cur) = ptr + n_bytes;
    return ptr;
}

void pv_pystack_free(void *ptr) {
    // A ptr equal to the current position is accepted and frees nothing.
    assert((uint8_t *)ptr >= PV_STATE_THREAD(pystack_start) && (uint8_t *)ptr <= PV_STATE_THREAD(pystack_cur));
    PV_STATE_THREAD(pystack_cur) = (uint8_t *)ptr;
}

// Counts rounded sizes, so a single 10-byte allocation adds 16.
size_t pv_pystack_usage(void) {
    return (size_t)(PV_STATE_THREAD(pystack_cur) - PV_STATE_THREAD(pystack_start));
}

size_t pv_pystack_limit(void) {
    return (size_t)(PV_STATE_THREAD(pystack_end) - PV_STATE_THREAD(pystack_start));
}
