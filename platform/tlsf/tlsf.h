// Two-level segregated fit allocator: O(1) allocation and release with immediate
// coalescing over caller-provided memory pools.
//
// Free blocks are kept in size-class lists indexed by two levels: the first level is
// the power of two of the size, the second splits each power of two into
// TLSF_SL_COUNT equal ranges. Two bitmaps record which lists are non-empty, so a fit
// is found with two bit scans. Every block starts with a size word carrying a "free"
// and a "previous block is free" bit; a free block also stores its list links in its
// payload and its address in the last word of its payload, where the next block can
// find it for coalescing. Returned blocks are TLSF_ALIGN-aligned.
//
// The instance is a control structure placed at the start of the memory given to
// tlsf_create_with_pool(); pools are never removed. Not thread-safe: callers lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Alignment of every returned block.
#define TLSF_ALIGN 8
// Second-level lists per power of two (log2).
#define TLSF_SL_COUNT_LOG2 5
// Blocks (and pools) are smaller than 1 << TLSF_FL_INDEX_MAX bytes: 1 MiB covers the
// board's port RAM (at most 0xBE000 bytes).
#define TLSF_FL_INDEX_MAX 20

struct tlsf_control;
typedef tlsf_control *tlsf_t;
// A pool is named by the address of its first block.
typedef void *tlsf_pool_t;

// Bytes taken by the control structure and per pool.
size_t tlsf_control_size(void);
size_t tlsf_pool_overhead(void);
// Largest payload a single block can have.
size_t tlsf_block_size_max(void);

// Creates an instance at `mem` (with no pool), or with the rest of [mem, mem + bytes)
// as its first pool. Null if the memory is too small for the control structure (or
// for a pool).
tlsf_t tlsf_create(void *mem, size_t bytes);
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes);
// The first pool of an instance made by tlsf_create_with_pool.
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf);
// Adds [mem, mem + bytes) as a further pool; null if it is too small. Bytes beyond the
// largest block size are left unused.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

// A block of at least `size` bytes, or null. A request of 0 bytes gets the smallest block.
void *tlsf_malloc(tlsf_t tlsf, size_t size);
// Releases a block (null does nothing) and merges it with free neighbours at once.
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes a block, in place when it shrinks or the next block is free and large enough,
// else by moving it. Null `ptr` allocates. On failure returns null and keeps the block.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);

// Usable bytes of an allocated block (at least what was requested).
size_t tlsf_block_size(const void *ptr);

// The largest request tlsf_malloc can satisfy now (0 when nothing fits).
size_t tlsf_largest_free_request(tlsf_t tlsf);
// The largest request tlsf_malloc can satisfy from a free block of `block_size` bytes.
size_t tlsf_fit_size(size_t block_size);

// Calls `walker` for every block of the pool in address order; stops early when it
// returns false.
typedef bool (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user);

// Consistency checks for tests: lists and bitmaps agree, blocks are in the right lists;
// in a pool no two free blocks are adjacent and the "previous free" bits are right.
bool tlsf_check(tlsf_t tlsf);
bool tlsf_check_pool(tlsf_pool_t pool);
