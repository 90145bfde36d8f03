// The garbage-collected heap: conservative mark-and-sweep over 16-byte blocks, in one
// area handed over by the supervisor plus areas taken from the port heap on demand
// (and given back when they empty). Objects may carry a finaliser that runs when they
// are swept. Callers normally go through the wrappers of py/malloc.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Bytes per allocation block; every allocation starts on a block boundary.
#define GC_BLOCK_BYTES 16
// Entries of the fixed mark stack; deeper structures are finished by a rescan.
#define GC_MARK_STACK_SIZE 64

// Allocation flags of gc_alloc.
enum : unsigned int {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,  // run __del__ when swept; the first word is cleared
    GC_ALLOC_FLAG_NO_SCAN = 2,        // the block holds no pointers: never looked into
    GC_ALLOC_FLAG_NO_COLLECT = 4,     // never collect, only grow (for callers holding pointers
                                      // into tables that a finaliser could change)
};

// Set-up and tear-down of the per-phase heap.
void gc_init(void *start, void *end);
// Turns [start, end) into a further area (record at start) at the end of the chain.
void gc_add(void *start, void *end);
// Runs every finaliser and frees everything, then forgets the first area. The caller
// frees the first area's memory; further areas have gone back to the port heap.
void gc_deinit(void);

// Null for a zero-byte request, a locked heap, or when no memory can be found even
// after a collection and growing the heap.
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
// Null ptr allocates; zero bytes frees (and returns null). Keeps the old block on failure.
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Size in bytes of the allocation starting at ptr (0 for anything else).
size_t gc_nbytes(const void *ptr);

// Nesting lock that makes every allocation fail (steps of 2; bit 0 marks a running
// collection). Code that must not allocate brackets itself with these.
void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);

// A collection: start (locks, scans the VM state's roots and the Python stack), any
// number of root ranges and single words, end (finishes marking, runs finalisers,
// sweeps, unlocks).
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
// Spills the callee-saved registers to the native stack and scans it up to stack_top.
void gc_helper_collect_regs_and_stack(void);
// A collection with no roots: every finaliser runs and all memory becomes free.
void gc_sweep_all(void);

// The supervisor's root-collection entry (start, registers and stack, VM-state words
// from the mount table on, port, background-callback and display roots, end).
void gc_collect(void);
// The largest new area the port heap could provide now (the supervisor's).
size_t gc_get_max_new_split(void);

// Queries.
bool gc_alloc_possible(void);  // a VM heap exists
bool gc_ptr_on_heap(const void *ptr);
struct pv_state_mem_area_t;
// The area whose pool holds ptr; only for 16-byte-aligned pointers, null otherwise.
pv_state_mem_area_t *gc_get_ptr_area(const void *ptr);

struct gc_info_t {
    size_t total;          // bytes in all pools
    size_t used;           // bytes in used blocks
    size_t free;           // bytes in free blocks
    size_t max_free;       // longest free run, in blocks
    size_t num_1block;     // allocations of one block
    size_t num_2block;     // allocations of two blocks
    size_t max_block;      // largest allocation, in blocks
    size_t max_new_split;  // bytes of the largest new area the port could add now
};
void gc_info(gc_info_t *info);

// Bytes an area needs to hold n_blocks blocks, its record and tables included.
size_t gc_area_bytes_for_blocks(size_t n_blocks);
// Number of areas in the chain (the first included).
size_t gc_area_count(void);

// How finalisers are run: the runtime installs the function that looks up __del__
// and makes the protected call. While none is installed, finalisable objects are
// freed without a call.
typedef void (*gc_finaliser_fun_t)(void *obj);
void gc_set_finaliser_fun(gc_finaliser_fun_t fun);
