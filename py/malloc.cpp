// Allocation wrappers: translate the wrapper flags to the heap's, and raise the
// memory error where the caller asked for it.
#include "py/malloc.h"

#include "py/gc.h"
#include "py/memory_errors.h"

void *m_malloc_helper(size_t num_bytes, unsigned int flags) {
    unsigned int gc_flags = 0;
    // The flag's sense is inverted here: the heap scans a block unless told not to, so leaving out
    // M_MALLOC_COLLECT is what sets NO_SCAN. A pointer kept in such a block does not keep its
    // target alive.
    if ((flags & M_MALLOC_COLLECT) == 0) {
        gc_flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for a request of 0 bytes is not a failure, so it is returned even when raising was
    // asked for.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc0(size_t num_bytes) {
    // Nothing is cleared here; the zeroed contents come from gc_alloc.
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t num_bytes) {
    // The block may move, so callers must replace every copy of ptr with the result.
    void *new_ptr = gc_realloc(ptr, num_bytes, true);
    if (new_ptr == nullptr && num_bytes != 0) {
        m_malloc_fail(num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t num_bytes, bool allow_move) {
    return gc_realloc(ptr, num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    // The lock state is read only now, to choose the message.
    pv_raise_memory_error(num_bytes, gc_is_locked());
}
