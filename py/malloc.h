// Allocation wrappers over the GC heap used by the rest of the firmware: raising and
// non-raising forms, scanned and pointer-free blocks, typed helpers.
#pragma once

#include <stddef.h>

// Flags of m_malloc_helper.
enum : unsigned int {
    M_MALLOC_RAISE_ERROR = 2,      // raise the memory error instead of returning null
    M_MALLOC_COLLECT = 4,          // the block may hold pointers: scan it when marking
    M_MALLOC_WITH_FINALISER = 8,   // run the object's __del__ when it is swept
};

void *m_malloc_helper(size_t num_bytes, unsigned int flags);

// Scanned block; raises on failure. Every block comes zeroed.
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
// Scanned block; null on failure.
void *m_malloc_maybe(size_t num_bytes);
// Block never scanned (pure data: texts, byte buffers); raises / null on failure.
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
// Scanned block with finaliser; raises on failure.
void *m_malloc_with_finaliser(size_t num_bytes);
// Resizes, moving if needed; raises the memory error for num_bytes on failure (a
// request of 0 bytes frees and never raises).
void *m_realloc(void *ptr, size_t num_bytes);
void *m_realloc_maybe(void *ptr, size_t num_bytes, bool allow_move);
void m_free(void *ptr);

// Raises MemoryError: "memory allocation failed, heap is locked" when the heap is
// locked, otherwise "memory allocation failed, allocating %u bytes".
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Typed forms: m_new(type, n) allocates n elements (scanned); m_new_data for element
// types that hold no pointers; m_renew resizes (the old count is not needed).
#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new_data(type, num) ((type *)(m_malloc_without_collect(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
#define m_new_obj_with_finaliser(type) ((type *)(m_malloc_with_finaliser(sizeof(type))))
#define m_renew(type, ptr, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))
