// Two-level segregated fit allocator (see tlsf.h for the scheme).
//
// Block layout (addresses grow to the right; W is one machine word):
//
//   block address -> [prev_phys] [size|flags] [payload ...............]
//                                             ^ returned pointer
//
// `prev_phys` is only valid while the previous block is free: it is the last word of
// that block's payload. A block therefore costs one word (its size word), and the
// next block begins W bytes before the end of the payload. Payload sizes are chosen so
// that size + W is a multiple of TLSF_ALIGN, which keeps every payload aligned.
// A free block keeps its list links in the first two words of its payload. Each pool
// ends with a zero-sized used sentinel block, so walking and coalescing stop there.
#include "platform/tlsf/tlsf.h"

#include <string.h>

namespace {

constexpr size_t ALIGN = TLSF_ALIGN;
constexpr unsigned SL_COUNT_LOG2 = TLSF_SL_COUNT_LOG2;
constexpr unsigned SL_COUNT = 1u << SL_COUNT_LOG2;
constexpr unsigned ALIGN_LOG2 = __builtin_ctz(ALIGN);
// Sizes below SMALL_BLOCK all live in first-level list 0, split linearly.
constexpr unsigned FL_SHIFT = SL_COUNT_LOG2 + ALIGN_LOG2;
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;
constexpr unsigned FL_COUNT = TLSF_FL_INDEX_MAX - FL_SHIFT + 1;

static_assert((ALIGN & (ALIGN - 1)) == 0 && ALIGN >= 2 * sizeof(void *), "alignment must hold the list links");
static_assert(SL_COUNT <= 32 && FL_COUNT <= 32, "bitmaps are 32-bit words");

struct block {
    block *prev_phys;  // last word of the previous block, valid when that one is free
    size_t size;       // payload bytes | BLOCK_FREE | BLOCK_PREV_FREE
    block *next_free;  // list links, only in a free block
    block *prev_free;
};

constexpr size_t BLOCK_FREE = 1;
constexpr size_t BLOCK_PREV_FREE = 2;
constexpr size_t SIZE_MASK = ~(BLOCK_FREE | BLOCK_PREV_FREE);
// What a used block costs beyond its payload: its size word.
constexpr size_t BLOCK_OVERHEAD = sizeof(size_t);
// Distance from a block's address to its payload.
constexpr size_t PAYLOAD_OFFSET = offsetof(block, next_free);
static_assert(PAYLOAD_OFFSET % ALIGN == 0, "payloads must stay aligned");

constexpr size_t align_up(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }
constexpr size_t align_down(size_t n, size_t a) { return n & ~(a - 1); }

// The payload size a block gets for a request of n bytes: the next size for which
// size + overhead is aligned.
constexpr size_t payload_for(size_t n) { return align_up(n + BLOCK_OVERHEAD, ALIGN) - BLOCK_OVERHEAD; }

// A free block must hold its two links and, in its last word, the next block's
// prev_phys pointer.
constexpr size_t MIN_PAYLOAD = payload_for(3 * sizeof(void *));
// Every payload is below 1 << TLSF_FL_INDEX_MAX.
constexpr size_t MAX_PAYLOAD = payload_for((size_t(1) << TLSF_FL_INDEX_MAX) - ALIGN);
static_assert(MAX_PAYLOAD < (size_t(1) << TLSF_FL_INDEX_MAX), "largest payload must map to a list");

inline unsigned fls32(uint32_t x) { return 31u - unsigned(__builtin_clz(x)); }
inline unsigned ffs32(uint32_t x) { return unsigned(__builtin_ctz(x)); }

inline size_t block_size(const block *b) { return b->size & SIZE_MASK; }
inline bool block_is_free(const block *b) { return (b->size & BLOCK_FREE) != 0; }
inline bool block_is_prev_free(const block *b) { return (b->size & BLOCK_PREV_FREE) != 0; }
inline void block_set_size(block *b, size_t size) { b->size = size | (b->size & ~SIZE_MASK); }

inline void *block_payload(block *b) { return reinterpret_cast<uint8_t *>(b) + PAYLOAD_OFFSET; }
inline block *block_from_payload(const void *ptr) {
    return reinterpret_cast<block *>(reinterpret_cast<uintptr_t>(ptr) - PAYLOAD_OFFSET);
}
inline block *block_next(const block *b) {
    return reinterpret_cast<block *>(reinterpret_cast<uintptr_t>(b) + BLOCK_OVERHEAD + block_size(b));
}

// Marks b free and tells its successor where it starts.
inline void block_mark_free(block *b) {
    b->size |= BLOCK_FREE;
    block *next = block_next(b);
    next->prev_phys = b;
    next->size |= BLOCK_PREV_FREE;
}

inline void block_mark_used(block *b) {
    b->size &= ~BLOCK_FREE;
    block_next(b)->size &= ~BLOCK_PREV_FREE;
}

struct list_index {
    unsigned fl;
    unsigned sl;
};

// The list that holds free blocks of exactly this size.
inline list_index mapping_insert(size_t size) {
    if (size < SMALL_BLOCK) {
        return {0, unsigned(size >> ALIGN_LOG2)};
    }
    unsigned f = fls32(uint32_t(size));
    return {f - (FL_SHIFT - 1), unsigned(size >> (f - SL_COUNT_LOG2)) ^ SL_COUNT};
}

// Bytes covered by one second-level list of the first level that holds `size`.
inline size_t list_step(size_t size) {
    return size < SMALL_BLOCK ? ALIGN : size_t(1) << (fls32(uint32_t(size)) - SL_COUNT_LOG2);
}

// The first list all of whose blocks are at least `size` bytes: round the size up to
// the next list boundary unless a list holds a single size.
inline list_index mapping_search(size_t size) {
    size_t step = list_step(size);
    if (step > ALIGN) {
        size += step - 1;
    }
    return mapping_insert(size);
}

// Smallest size a block in list `index` can have.
inline size_t list_lower_bound(list_index index) {
    if (index.fl == 0) {
        return size_t(index.sl) << ALIGN_LOG2;
    }
    unsigned f = index.fl + FL_SHIFT - 1;
    return (size_t(1) << f) + (size_t(index.sl) << (f - SL_COUNT_LOG2));
}

}  // namespace

struct tlsf_control {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    block *heads[FL_COUNT][SL_COUNT];
};

namespace {

void list_insert(tlsf_control *t, block *b) {
    list_index i = mapping_insert(block_size(b));
    block *head = t->heads[i.fl][i.sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head != nullptr) {
        head->prev_free = b;
    }
    t->heads[i.fl][i.sl] = b;
    t->fl_bitmap |= 1u << i.fl;
    t->sl_bitmap[i.fl] |= 1u << i.sl;
}

void list_remove(tlsf_control *t, block *b) {
    list_index i = mapping_insert(block_size(b));
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        t->heads[i.fl][i.sl] = b->next_free;
        if (b->next_free == nullptr) {
            t->sl_bitmap[i.fl] &= ~(1u << i.sl);
            if (t->sl_bitmap[i.fl] == 0) {
                t->fl_bitmap &= ~(1u << i.fl);
            }
        }
    }
}

// First free block of a list at or above `index`, or null.
block *find_free(tlsf_control *t, list_index index) {
    if (index.fl >= FL_COUNT) {
        return nullptr;
    }
    uint32_t sl_map = t->sl_bitmap[index.fl] & (~0u << index.sl);
    if (sl_map == 0) {
        uint32_t fl_map = index.fl + 1 < 32 ? t->fl_bitmap & (~0u << (index.fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        index.fl = ffs32(fl_map);
        sl_map = t->sl_bitmap[index.fl];
    }
    return t->heads[index.fl][ffs32(sl_map)];
}

// Merges free block `next` (already off its list) into its predecessor b.
inline void absorb(block *b, block *next) { block_set_size(b, block_size(b) + BLOCK_OVERHEAD + block_size(next)); }

// Cuts a used block b down to `size` bytes when the rest can form a block of its own;
// the rest is freed and merged with a free successor.
void trim_used(tlsf_control *t, block *b, size_t size) {
    if (block_size(b) < size + BLOCK_OVERHEAD + MIN_PAYLOAD) {
        return;
    }
    block *rest = reinterpret_cast<block *>(reinterpret_cast<uintptr_t>(b) + BLOCK_OVERHEAD + size);
    rest->size = block_size(b) - size - BLOCK_OVERHEAD;  // used, predecessor used
    block_set_size(b, size);
    block *next = block_next(rest);
    if (block_is_free(next)) {
        list_remove(t, next);
        absorb(rest, next);
    }
    block_mark_free(rest);
    list_insert(t, rest);
}

// Requested bytes as a payload size, 0 when no block can be that large.
inline size_t adjust_request(size_t n) {
    if (n > MAX_PAYLOAD) {
        return 0;
    }
    size_t size = payload_for(n);
    return size < MIN_PAYLOAD ? MIN_PAYLOAD : size;
}

}  // namespace

size_t tlsf_control_size(void) { return align_up(sizeof(tlsf_control), ALIGN); }

// Alignment slack at the start, the first block's unused prev_phys word and size word,
// and the sentinel's two words at the end.
size_t tlsf_pool_overhead(void) { return (ALIGN - 1) + PAYLOAD_OFFSET + 2 * sizeof(size_t); }

size_t tlsf_block_size_max(void) { return MAX_PAYLOAD; }

tlsf_t tlsf_create(void *mem, size_t bytes) {
    uintptr_t start = align_up(reinterpret_cast<uintptr_t>(mem), ALIGN);
    if (mem == nullptr || start - reinterpret_cast<uintptr_t>(mem) + sizeof(tlsf_control) > bytes) {
        return nullptr;
    }
    tlsf_control *t = reinterpret_cast<tlsf_control *>(start);
    memset(t, 0, sizeof(*t));
    return t;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes) {
    tlsf_t t = tlsf_create(mem, bytes);
    if (t == nullptr) {
        return nullptr;
    }
    uintptr_t used = reinterpret_cast<uintptr_t>(t) + tlsf_control_size() - reinterpret_cast<uintptr_t>(mem);
    if (used >= bytes || tlsf_add_pool(t, reinterpret_cast<uint8_t *>(mem) + used, bytes - used) == nullptr) {
        return nullptr;
    }
    return t;
}

tlsf_pool_t tlsf_get_pool(tlsf_t tlsf) {
    return reinterpret_cast<uint8_t *>(tlsf) + tlsf_control_size();
}

tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    uintptr_t end = start + bytes;
    if (mem == nullptr || end < start || bytes < tlsf_pool_overhead() + MIN_PAYLOAD) {
        return nullptr;
    }
    uintptr_t first_addr = align_up(start, ALIGN);
    uintptr_t sentinel_addr = align_down(end - 2 * sizeof(size_t), ALIGN);
    if (sentinel_addr < first_addr + BLOCK_OVERHEAD + MIN_PAYLOAD) {
        return nullptr;
    }
    size_t size = sentinel_addr - first_addr - BLOCK_OVERHEAD;
    if (size > MAX_PAYLOAD) {
        size = MAX_PAYLOAD;
    }
    block *first = reinterpret_cast<block *>(first_addr);
    first->size = size;  // predecessor counts as used: nothing to merge with
    block *sentinel = block_next(first);
    sentinel->size = 0;
    block_mark_free(first);
    list_insert(tlsf, first);
    return first;
}

void *tlsf_malloc(tlsf_t tlsf, size_t n) {
    size_t size = adjust_request(n);
    if (size == 0) {
        return nullptr;
    }
    block *b = find_free(tlsf, mapping_search(size));
    if (b == nullptr) {
        return nullptr;
    }
    list_remove(tlsf, b);
    block_mark_used(b);
    trim_used(tlsf, b, size);
    return block_payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    block *b = block_from_payload(ptr);
    if (block_is_free(b)) {
        return;  // released twice: leave the lists intact
    }
    if (block_is_prev_free(b)) {
        block *prev = b->prev_phys;
        list_remove(tlsf, prev);
        // The old header now lies inside a free block; flagging it free lets a second
        // release of the same pointer be recognised while the memory is not reused.
        b->size |= BLOCK_FREE;
        absorb(prev, b);
        b = prev;
    }
    block *next = block_next(b);
    if (block_is_free(next)) {
        list_remove(tlsf, next);
        absorb(b, next);
    }
    block_mark_free(b);
    list_insert(tlsf, b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t n) {
    if (ptr == nullptr) {
        return tlsf_malloc(tlsf, n);
    }
    size_t size = adjust_request(n);
    if (size == 0) {
        return nullptr;
    }
    block *b = block_from_payload(ptr);
    size_t current = block_size(b);
    if (size > current) {
        block *next = block_next(b);
        if (!block_is_free(next) || current + BLOCK_OVERHEAD + block_size(next) < size) {
            void *moved = tlsf_malloc(tlsf, n);
            if (moved != nullptr) {
                memcpy(moved, ptr, current);
                tlsf_free(tlsf, ptr);
            }
            return moved;
        }
        // Grow into the free successor.
        list_remove(tlsf, next);
        absorb(b, next);
        block_mark_used(b);
    }
    trim_used(tlsf, b, size);
    return ptr;
}

size_t tlsf_block_size(const void *ptr) { return ptr == nullptr ? 0 : block_size(block_from_payload(ptr)); }

size_t tlsf_fit_size(size_t block_size) {
    if (block_size < MIN_PAYLOAD) {
        return 0;
    }
    if (list_step(block_size) <= ALIGN) {
        return block_size;  // the list holds this size only
    }
    // A search rounds a request up to a list boundary: the largest request that still
    // rounds to this block's list is the largest payload size not above its lower bound.
    size_t lower = list_lower_bound(mapping_insert(block_size));
    return align_down(lower + BLOCK_OVERHEAD, ALIGN) - BLOCK_OVERHEAD;
}

size_t tlsf_largest_free_request(tlsf_t tlsf) {
    if (tlsf->fl_bitmap == 0) {
        return 0;
    }
    unsigned fl = fls32(tlsf->fl_bitmap);
    unsigned sl = fls32(tlsf->sl_bitmap[fl]);
    return tlsf_fit_size(block_size(tlsf->heads[fl][sl]));
}

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user) {
    for (block *b = static_cast<block *>(pool); block_size(b) != 0; b = block_next(b)) {
        if (!walker(block_payload(b), block_size(b), !block_is_free(b), user)) {
            return;
        }
    }
}

bool tlsf_check(tlsf_t tlsf) {
    for (unsigned fl = 0; fl < FL_COUNT; fl++) {
        bool fl_bit = (tlsf->fl_bitmap >> fl) & 1;
        if (fl_bit != (tlsf->sl_bitmap[fl] != 0)) {
            return false;
        }
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            block *head = tlsf->heads[fl][sl];
            bool sl_bit = (tlsf->sl_bitmap[fl] >> sl) & 1;
            if (sl_bit != (head != nullptr) || (head != nullptr && head->prev_free != nullptr)) {
                return false;
            }
            for (block *b = head; b != nullptr; b = b->next_free) {
                list_index i = mapping_insert(block_size(b));
                if (!block_is_free(b) || block_is_prev_free(b) || i.fl != fl || i.sl != sl ||
                    block_next(b)->prev_phys != b || !block_is_prev_free(block_next(b)) ||
                    (b->next_free != nullptr && b->next_free->prev_free != b)) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool tlsf_check_pool(tlsf_pool_t pool) {
    bool prev_free = false;
    block *b = static_cast<block *>(pool);
    for (;; b = block_next(b)) {
        if (block_is_prev_free(b) != prev_free) {
            return false;
        }
        if (block_size(b) == 0) {
            return !block_is_free(b);  // the sentinel
        }
        size_t size = block_size(b);
        bool is_free = block_is_free(b);
        if (size < MIN_PAYLOAD || size > MAX_PAYLOAD || (size + BLOCK_OVERHEAD) % ALIGN != 0 ||
            (prev_free && is_free)) {
            return false;
        }
        prev_free = is_free;
    }
}
