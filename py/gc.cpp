// The garbage-collected heap. Each area holds three tables and a pool of 16-byte
// blocks: the allocation table (2 bits per block: free, head, tail, marked head), the
// finaliser table and the collect table (1 bit each, set on the head block). Marking
// is conservative and uses a fixed 64-entry stack with a rescan when it overflows;
// finalisers run before the sweep, while the heap is locked.
#include "py/gc.h"

#include <assert.h>
#include <string.h>

#include "py/pvstate.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/safe_mode.h"

namespace {

enum : uint8_t { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };

constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BITS_PER_BYTE = 8;
constexpr size_t WORDS_PER_BLOCK = GC_BLOCK_BYTES / sizeof(void *);
// Each ATB byte costs 66 bytes of an area: itself, 4 FTB and 4 CTB bits, 4 blocks.
constexpr size_t AREA_BYTES_PER_ATB_BITS = 528;
// gc_lock_depth: bit 0 while a collection runs, then the nested lock count.
constexpr uint16_t LOCK_COLLECTING = 1;
constexpr uint16_t LOCK_STEP = 2;

gc_finaliser_fun_t finaliser_fun;

pv_state_mem_area_t *first_area() {
    return &PV_STATE_MEM(area);
}

size_t area_blocks(const pv_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

uint8_t atb_get(const pv_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

void atb_set(pv_state_mem_area_t *area, size_t block, uint8_t state) {
    uint8_t *byte = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *byte = (uint8_t)((*byte & ~(3u << shift)) | ((unsigned)state << shift));
}

// Sets blocks [first, last] to one state: whole ATB bytes at once, the partial bytes
// at either end block by block.
void atb_set_run(pv_state_mem_area_t *area, size_t first, size_t last, uint8_t state) {
    size_t b = first;
    for (; b <= last && b % BLOCKS_PER_ATB != 0; ++b) {
        atb_set(area, b, state);
    }
    size_t full_bytes = b <= last ? (last + 1 - b) / BLOCKS_PER_ATB : 0;
    if (full_bytes != 0) {
        memset(&area->gc_alloc_table_start[b / BLOCKS_PER_ATB], state * 0x55, full_bytes);
        b += full_bytes * BLOCKS_PER_ATB;
    }
    for (; b <= last; ++b) {
        atb_set(area, b, state);
    }
}

// Marks the free blocks [block, block + n) as one new allocation: a head, then tails.
// The blocks are free (all bits 0), so each byte only has bits added: the first byte
// gets the head and the tails that fit in it, whole bytes of tails are filled at once.
void atb_claim(uint8_t *atb, size_t block, size_t n) {
    // A head followed by k - 1 tails, and k tails, from the bottom of a byte.
    static constexpr uint8_t head_run[BLOCKS_PER_ATB + 1] = {0x00, 0x01, 0x09, 0x29, 0xA9};
    static constexpr uint8_t tail_run[BLOCKS_PER_ATB] = {0x00, 0x02, 0x0A, 0x2A};
    size_t i = block / BLOCKS_PER_ATB;
    size_t j = block % BLOCKS_PER_ATB;
    size_t in_first = n < BLOCKS_PER_ATB - j ? n : BLOCKS_PER_ATB - j;
    atb[i] = (uint8_t)(atb[i] | (head_run[in_first] << (2 * j)));
    size_t rest = n - in_first;
    if (rest != 0) {
        ++i;
        memset(&atb[i], 0xAA, rest / BLOCKS_PER_ATB);
        i += rest / BLOCKS_PER_ATB;
        if (rest % BLOCKS_PER_ATB != 0) {
            atb[i] = (uint8_t)(atb[i] | tail_run[rest % BLOCKS_PER_ATB]);
        }
    }
}

bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / BITS_PER_BYTE] >> (block % BITS_PER_BYTE)) & 1;
}

void bit_set(uint8_t *table, size_t block, bool on) {
    uint8_t mask = (uint8_t)(1u << (block % BITS_PER_BYTE));
    if (on) {
        table[block / BITS_PER_BYTE] |= mask;
    } else {
        table[block / BITS_PER_BYTE] &= (uint8_t)~mask;
    }
}

uint8_t *block_ptr(const pv_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * GC_BLOCK_BYTES;
}

size_t ptr_block(const pv_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / GC_BLOCK_BYTES;
}

// Search hints: knowledge of used blocks from earlier searches, so that a first-fit
// search can skip them and still find exactly the run a search from the area's start
// (gc_last_free_atb_index) would find. Per area:
//   all_used   every block from the start up to it is in use;
//   after_hole every block strictly between all_used and it is in use (all_used
//              itself may be a free hole), or 0;
//   pair       no free run of two blocks lies before it, and the block before it is
//              in use (a search for two or more blocks may begin there);
//   big        the same for runs of big_min blocks or more.
// Allocating only adds used blocks, so hints stay valid; freeing lowers them to the
// start of the free run the freed blocks join; a sweep drops them all. They live here
// rather than in the area record so that the record, and so the size of a new area,
// stays as it is.
constexpr size_t SCAN_HINT_SLOTS = 8;
struct scan_hint_t {
    const pv_state_mem_area_t *area;
    size_t all_used;
    size_t after_hole;
    size_t pair;
    size_t big;
    size_t big_min;
};
scan_hint_t scan_hints[SCAN_HINT_SLOTS];
// The slot a new area's hints replace when all are taken.
size_t scan_hint_victim;

// Two-block searches begin at gc_last_free_area like all others, and in a grown heap
// the areas before the one with room are usually all full for them: the first area
// such a search from pair_search_from did not pass over (null: none), so the next one
// goes there at once. Only freeing can make room in a passed-over area, so every free,
// every sweep and every new area forget it.
pv_state_mem_area_t *pair_search_from;
pv_state_mem_area_t *pair_search_first;

void pair_search_forget(void) {
    pair_search_from = nullptr;
}

void scan_hints_clear(void) {
    memset(scan_hints, 0, sizeof(scan_hints));
    scan_hint_victim = 0;
    pair_search_forget();
}

// The spare byte after an area's ATB remembers which slot last held its hints (plus
// one), so finding them costs one comparison however many areas the heap has.
uint8_t &scan_hint_slot_byte(const pv_state_mem_area_t *area) {
    return area->gc_alloc_table_start[area->gc_alloc_table_byte_len];
}

scan_hint_t *scan_hint_of(const pv_state_mem_area_t *area) {
    uint8_t slot = scan_hint_slot_byte(area);
    if (slot != 0 && scan_hints[slot - 1].area == area) {
        return &scan_hints[slot - 1];
    }
    return nullptr;
}

// A fresh slot for an area that has none: a free one, else the next victim.
__attribute__((noinline)) scan_hint_t *scan_hint_new(const pv_state_mem_area_t *area) {
    scan_hint_t *h = nullptr;
    for (scan_hint_t &free_slot : scan_hints) {
        if (free_slot.area == nullptr) {
            h = &free_slot;
            break;
        }
    }
    if (h == nullptr) {
        h = &scan_hints[scan_hint_victim];
        scan_hint_victim = (scan_hint_victim + 1) % SCAN_HINT_SLOTS;
    }
    memset(h, 0, sizeof(*h));
    h->area = area;
    scan_hint_slot_byte(area) = (uint8_t)(h - scan_hints + 1);
    return h;
}

inline scan_hint_t *scan_hint_take(const pv_state_mem_area_t *area) {
    scan_hint_t *h = scan_hint_of(area);
    return h != nullptr ? h : scan_hint_new(area);
}

inline size_t max_size(size_t a, size_t b) {
    return a > b ? a : b;
}

// Blocks of the allocation whose head is `block`.
size_t alloc_blocks(const pv_state_mem_area_t *area, size_t block) {
    size_t n = 1;
    size_t limit = area_blocks(area);
    while (block + n < limit && atb_get(area, block + n) == AT_TAIL) {
        ++n;
    }
    return n;
}

// Lays an area out over [start, end): ATB, a spare byte, FTB, CTB, then the pool in
// the last 64 bytes per ATB byte, ending at end (rounded down to a block boundary).
void area_init(pv_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(GC_BLOCK_BYTES - 1));
    size_t len = end > start ? (size_t)(end - start) : 0;
    size_t atb_len = len > 0 ? ((len - 1) * BITS_PER_BYTE) / AREA_BYTES_PER_ATB_BITS : 0;
    size_t bit_table_len = (atb_len * BLOCKS_PER_ATB + 7) / BITS_PER_BYTE;
    // With an odd ATB length the bit tables round up and can reach the pool's first
    // byte: give up one ATB byte in that case.
    while (atb_len > 0 && atb_len + 1 + 2 * bit_table_len + atb_len * BLOCKS_PER_ATB * GC_BLOCK_BYTES > len) {
        --atb_len;
        bit_table_len = (atb_len * BLOCKS_PER_ATB + 7) / BITS_PER_BYTE;
    }
    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + bit_table_len;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * GC_BLOCK_BYTES;
    area->gc_pool_end = end;
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    memset(start, 0, atb_len + 1 + 2 * bit_table_len);
}

pv_state_mem_area_t *area_of(const void *ptr) {
    for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if ((const uint8_t *)ptr >= area->gc_pool_start && (const uint8_t *)ptr < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

// The area the last pointer outside the first area was found in; set to the first area
// when marking starts, so it never outlives the areas of the collection it serves.
pv_state_mem_area_t *mark_last_area;

// A word counts as a pointer when it is block-aligned, inside a pool, and addresses a
// head block (unmarked). Inline, with the first area tried before the chain: marking
// asks this for every word of every scanned block, and most heaps are one area.
inline bool find_unmarked_head(uintptr_t word, pv_state_mem_area_t **area_out, size_t *block_out) {
    if ((word & (GC_BLOCK_BYTES - 1)) != 0) {
        return false;
    }
    pv_state_mem_area_t *area = first_area();
    if (word - (uintptr_t)area->gc_pool_start >= (uintptr_t)(area->gc_pool_end - area->gc_pool_start)) {
        // Pointers into one grown area tend to come together: try the last one found.
        area = mark_last_area;
        if (word - (uintptr_t)area->gc_pool_start >= (uintptr_t)(area->gc_pool_end - area->gc_pool_start)) {
            area = area_of((const void *)word);
            if (area == nullptr) {
                return false;
            }
            mark_last_area = area;
        }
    }
    size_t block = ptr_block(area, (const void *)word);
    if (atb_get(area, block) != AT_HEAD) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

// Wide blocks (a big dict's table, a long list) may hold more unmarked children than
// the fixed stack has room for. Rather than leave the rest for the rescan, which walks
// the whole heap and looks into every marked block again, a scan that finds the stack
// full remembers where it stopped in one of these slots and resumes once the stack has
// drained; only when they are all taken do children stay marked but unexamined.
constexpr size_t MARK_RESUME_SLOTS = 8;
struct mark_resume_t {
    pv_state_mem_area_t *area;
    size_t block;
    size_t word;     // the next word to examine
    size_t n_words;  // words in the allocation
};

// Marks everything reachable from an already marked block, depth first on the fixed
// stack. A child that finds the stack and the resume slots full stays marked but
// unexamined and flags an overflow; gc_collect_end then rescans from every marked block.
__attribute__((no_sanitize("address"))) void mark_subtree(pv_state_mem_area_t *area, size_t block) {
    mark_resume_t resume[MARK_RESUME_SLOTS];
    size_t n_resume = 0;
    size_t sp = 0;
    size_t i = 0;
    size_t n_words = bit_get(area->gc_collect_table_start, block) ? alloc_blocks(area, block) * WORDS_PER_BLOCK : 0;
    for (;;) {
        const uintptr_t *words = (const uintptr_t *)block_ptr(area, block);
        for (; i < n_words; ++i) {
            pv_state_mem_area_t *child_area;
            size_t child;
            if (!find_unmarked_head(words[i], &child_area, &child)) {
                continue;
            }
            if (sp == GC_MARK_STACK_SIZE) {
                if (n_resume < MARK_RESUME_SLOTS) {
                    // Word i is examined again on resuming.
                    resume[n_resume++] = {area, block, i, n_words};
                    break;
                }
                atb_set(child_area, child, AT_MARK);
                PV_STATE_MEM(gc_stack_overflow) = 1;
                continue;
            }
            atb_set(child_area, child, AT_MARK);
            PV_STATE_MEM(gc_block_stack)[sp] = child;
            PV_STATE_MEM(gc_area_stack)[sp] = child_area;
            ++sp;
        }
        if (sp > 0) {
            --sp;
            block = PV_STATE_MEM(gc_block_stack)[sp];
            area = PV_STATE_MEM(gc_area_stack)[sp];
            i = 0;
            n_words = bit_get(area->gc_collect_table_start, block) ? alloc_blocks(area, block) * WORDS_PER_BLOCK : 0;
        } else if (n_resume > 0) {
            const mark_resume_t &r = resume[--n_resume];
            area = r.area;
            block = r.block;
            i = r.word;
            n_words = r.n_words;
        } else {
            return;
        }
    }
}

__attribute__((no_sanitize("address"))) void mark_root(uintptr_t word) {
    pv_state_mem_area_t *area;
    size_t block;
    if (find_unmarked_head(word, &area, &block)) {
        atb_set(area, block, AT_MARK);
        mark_subtree(area, block);
    }
}

// Runs __del__ of every finalisable object that is garbage (an unmarked head) and
// clears its FTB bit. The heap is still locked, so a finaliser cannot allocate.
void run_finalisers(void) {
    for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        size_t n_bytes = area->gc_last_used_block / BITS_PER_BYTE + 1;
        size_t table_len = (area_blocks(area) + 7) / BITS_PER_BYTE;
        if (n_bytes > table_len) {
            n_bytes = table_len;
        }
        const uint8_t *ftb = area->gc_finaliser_table_start;
        for (size_t i = 0; i < n_bytes; ++i) {
            // Few objects have finalisers: four bytes of clear bits are passed at once.
            if (i + sizeof(uint32_t) <= n_bytes) {
                uint32_t four;
                memcpy(&four, ftb + i, sizeof(four));
                if (four == 0) {
                    i += sizeof(four) - 1;
                    continue;
                }
            }
            uint8_t bits = ftb[i];
            for (size_t j = 0; bits != 0 && j < BITS_PER_BYTE; ++j, bits >>= 1) {
                size_t block = i * BITS_PER_BYTE + j;
                if ((bits & 1) == 0 || atb_get(area, block) != AT_HEAD) {
                    continue;
                }
                void *obj = block_ptr(area, block);
                // A null type word: the object was never filled in, nothing to call.
                if (*(void **)obj != nullptr && finaliser_fun != nullptr) {
                    finaliser_fun(obj);
                }
                bit_set(area->gc_finaliser_table_start, block, false);
            }
        }
    }
}

// The sweep of one ATB byte (four blocks), given whether a run of garbage is being
// freed when it starts: unmarked heads and the tails after them become free, marked
// heads become heads and end the run, free blocks end it too. One word per step, so
// the sweep loop reads a single entry:
//   bits 0-7   the byte afterwards
//   bit 8      a run is still being freed after it (so the step is also the offset
//              of the next byte's half of the table)
//   bits 9-11  one more than the last block (0-3) still in use, or 0
//   bit 12     a marked head was among them
//   bits 13-15 blocks (0-4) still in use afterwards
constexpr uint32_t SWEEP_FREEING = 1u << 8;
constexpr unsigned SWEEP_LAST_SHIFT = 9;
constexpr uint32_t SWEEP_MARKED = 1u << 12;
constexpr unsigned SWEEP_IN_USE_SHIFT = 13;
struct sweep_table_t {
    uint32_t step[2 * 256];  // [freeing * 256 + byte]
};
constexpr sweep_table_t make_sweep_table() {
    sweep_table_t t{};
    for (int f = 0; f < 2; ++f) {
        for (int b = 0; b < 256; ++b) {
            bool freeing = f != 0;
            uint32_t out = 0;
            uint32_t last_used = 0;
            uint32_t in_use = 0;
            bool marked = false;
            for (int j = 0; j < (int)BLOCKS_PER_ATB; ++j) {
                int state = (b >> (2 * j)) & 3;
                int next = state;
                if (state == AT_HEAD) {
                    next = AT_FREE;
                    freeing = true;
                } else if (state == AT_TAIL) {
                    if (freeing) {
                        next = AT_FREE;
                    } else {
                        last_used = (uint32_t)j + 1;
                    }
                } else if (state == AT_MARK) {
                    next = AT_HEAD;
                    freeing = false;
                    last_used = (uint32_t)j + 1;
                    marked = true;
                } else {
                    freeing = false;
                }
                out |= (uint32_t)next << (2 * j);
                in_use += next != AT_FREE;
            }
            t.step[f * 256 + b] = out | (freeing ? SWEEP_FREEING : 0) | last_used << SWEEP_LAST_SHIFT |
                                  (marked ? SWEEP_MARKED : 0) | in_use << SWEEP_IN_USE_SHIFT;
        }
    }
    return t;
}
constexpr sweep_table_t sweep_table = make_sweep_table();

// Blocks in use and blocks in all areas, as the last sweep left them.
size_t swept_blocks_in_use;
size_t swept_blocks_total;

// Frees the garbage, turns marked heads back into heads, and gives back every extra
// area left empty. Blocks past gc_last_used_block are free, so whole bytes are swept.
void sweep(void) {
    swept_blocks_in_use = 0;
    swept_blocks_total = 0;
    pv_state_mem_area_t *prev = nullptr;
    pv_state_mem_area_t *area = first_area();
    while (area != nullptr) {
        uint32_t freeing = 0;  // SWEEP_FREEING while a run is being freed
        size_t last_used = 0;
        uint32_t all_steps = 0;
        // Kept in locals: the table writes could otherwise alias the global count.
        size_t in_use = 0;
        uint8_t *atb = area->gc_alloc_table_start;
        size_t n_bytes = area->gc_last_used_block / BLOCKS_PER_ATB + 1;
        if (n_bytes > area->gc_alloc_table_byte_len) {
            n_bytes = area->gc_alloc_table_byte_len;
        }
        for (size_t i = 0; i < n_bytes; ++i) {
            uint32_t step = sweep_table.step[freeing + atb[i]];
            atb[i] = (uint8_t)step;
            freeing = step & SWEEP_FREEING;
            uint32_t last = (step >> SWEEP_LAST_SHIFT) & 7;
            if (last != 0) {
                last_used = i * BLOCKS_PER_ATB + last - 1;
            }
            all_steps |= step;
            in_use += (step >> SWEEP_IN_USE_SHIFT) & 7;
        }
        bool any_used = (all_steps & SWEEP_MARKED) != 0;
        swept_blocks_in_use += in_use;
        area->gc_last_used_block = last_used;
        pv_state_mem_area_t *next = area->next;
        if (!any_used && prev != nullptr) {
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
            swept_blocks_total += area_blocks(area);
        }
        area = next;
    }
}

// The search reads the ATB sixteen blocks (four bytes) at a time, as a word with block k
// of the sixteen in bits 2k and 2k+1. A free mask of such a word has bit 2k set when
// block k is free.
constexpr size_t BLOCKS_PER_WORD = 16;
constexpr size_t ATB_BYTES_PER_WORD = BLOCKS_PER_WORD / BLOCKS_PER_ATB;
constexpr uint32_t EVEN_BITS = 0x55555555u;

// The word of ATB bytes i to i+3 (i a multiple of 4). Bytes past the table read as used,
// so no run reaches beyond it (the byte after the table holds the hint slot).
inline uint32_t atb_word(const uint8_t *atb, size_t i, size_t n_bytes) {
    uint32_t w;
    if (i + ATB_BYTES_PER_WORD <= n_bytes) {
        memcpy(&w, atb + i, sizeof(w));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = __builtin_bswap32(w);
#endif
        return w;
    }
    w = UINT32_MAX;
    for (size_t k = 0; i + k < n_bytes; ++k) {
        w &= ~((uint32_t)0xFF << (8 * k));
        w |= (uint32_t)atb[i + k] << (8 * k);
    }
    return w;
}

inline uint32_t free_mask(uint32_t word) {
    return ~(word | (word >> 1)) & EVEN_BITS;
}

inline size_t mask_block(uint32_t mask) {
    return (size_t)__builtin_ctz(mask) / 2;
}

// The free mask of the starts of runs of n (1 to 16) free blocks lying wholly inside
// the word: doubling the run length covered at each step.
inline uint32_t free_windows(uint32_t f, size_t n) {
    if (n == 2) {
        return f & (f >> 2);
    }
    size_t len = 1;
    while (2 * len <= n) {
        f &= f >> (2 * len);
        len *= 2;
    }
    if (len < n) {
        f &= f >> (2 * (n - len));
    }
    return f;
}

struct run_search_t {
    size_t found;        // first block of the first run of n free blocks, or SIZE_MAX
    size_t first_free;   // the first two free blocks from the start, SIZE_MAX where none
    size_t second_free;
};

// First fit for n blocks among blocks [start, 4 * n_bytes) of one ATB, counting free
// blocks from start only. A run reaching into a word is carried in from the free blocks
// at the top of the words before it; whole used or whole free words cost one step.
__attribute__((noinline)) run_search_t search_atb(const uint8_t *atb, size_t n_bytes, size_t start, size_t n) {
    run_search_t r = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    size_t i = start / BLOCKS_PER_WORD * ATB_BYTES_PER_WORD;
    if (i >= n_bytes) {
        return r;
    }
    // Blocks of the first word before start read as used.
    uint32_t f = free_mask(atb_word(atb, i, n_bytes)) & (EVEN_BITS << (2 * (start % BLOCKS_PER_WORD)));
    size_t run = 0;  // free blocks ending right below the current word
    for (;;) {
        if (f == 0) {
            run = 0;
        } else {
            size_t base = i * BLOCKS_PER_ATB;
            if (r.second_free == SIZE_MAX) {
                uint32_t g = f;
                if (r.first_free == SIZE_MAX) {
                    r.first_free = base + mask_block(g);
                    g &= g - 1;
                }
                if (g != 0) {
                    r.second_free = base + mask_block(g);
                }
            }
            uint32_t used = ~f & EVEN_BITS;
            if (used == 0) {
                if (run + BLOCKS_PER_WORD >= n) {
                    r.found = base - run;
                    return r;
                }
                run += BLOCKS_PER_WORD;
            } else {
                // The run carried in, completed by the free blocks at the word's bottom.
                if (run + mask_block(used) >= n) {
                    r.found = base - run;
                    return r;
                }
                if (n <= BLOCKS_PER_WORD) {
                    uint32_t m = free_windows(f, n);
                    if (m != 0) {
                        r.found = base + mask_block(m);
                        return r;
                    }
                }
                // Free blocks above the word's highest used one.
                run = (size_t)(__builtin_clz(used) - 1) / 2;
            }
        }
        i += ATB_BYTES_PER_WORD;
        if (i >= n_bytes) {
            return r;
        }
        f = free_mask(atb_word(atb, i, n_bytes));
    }
}

// Searches one area for the first fit of n blocks, beginning where its search start and
// hints allow, and updates the hints from the blocks it saw (the run found is taken
// right after). Returns the run's first block, or SIZE_MAX when the area has none.
__attribute__((always_inline)) inline size_t search_area(pv_state_mem_area_t *area, scan_hint_t *hint, size_t n,
                                                         bool *passed_over) {
    size_t n_bytes = area->gc_alloc_table_byte_len;
    size_t end = n_bytes * BLOCKS_PER_ATB;
    const size_t all_used = hint->all_used;
    const size_t after_hole = hint->after_hole;
    // start0: where a search of any size may begin; start: this one's.
    size_t start0 = area->gc_last_free_atb_index * BLOCKS_PER_ATB;
    if (all_used > start0) {
        start0 = all_used;
    }
    size_t start = start0;
    if (n >= 2) {
        // A run of two or more cannot use a hole followed by used blocks.
        if (after_hole > all_used + 1 && after_hole > start) {
            start = after_hole;
        }
        if (hint->pair > start) {
            start = hint->pair;
        }
        // (big_min is at least 3 where set, so a pair search never looks at it.)
        if (n >= 3 && hint->big_min != 0 && n >= hint->big_min && hint->big > start) {
            start = hint->big;
        }
    }
    run_search_t r;
    *passed_over = start >= end;
    if (start >= end) {
        // Known to have no room for this request.
        r = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    } else if (n <= 2 && start + n <= end &&
               ((((unsigned)area->gc_alloc_table_start[start / BLOCKS_PER_ATB] |
                  (unsigned)area->gc_alloc_table_start[start / BLOCKS_PER_ATB + 1] << BITS_PER_BYTE) >>
                 (2 * (start % BLOCKS_PER_ATB))) &
                (n == 2 ? 0xFu : 0x3u)) == 0) {
        // The usual case: the blocks right at the start are free. (The byte after the
        // one holding start is read too: at worst the spare byte after the table, which
        // does not matter then as the run lies inside the table.)
        r = {start, start, n == 2 ? start + 1 : SIZE_MAX};
    } else {
        r = search_atb(area->gc_alloc_table_start, n_bytes, start, n);
    }
    size_t found = r.found;
    // What the blocks seen tell later searches (found's blocks are taken below).
    if (start == start0) {
        if (found == r.first_free && found != SIZE_MAX) {
            size_t used_to = found + n;
            if (n == 1 && found == all_used && after_hole > used_to) {
                used_to = after_hole;
            }
            hint->all_used = used_to;
            hint->after_hole = 0;
        } else if (r.first_free == SIZE_MAX) {
            hint->all_used = end;
            hint->after_hole = 0;
        } else {
            hint->all_used = r.first_free;
            hint->after_hole = r.second_free == SIZE_MAX ? end : r.second_free;
        }
    }
    if (n >= 2) {
        size_t next = found == SIZE_MAX ? end : found + n;
        if (n == 2) {
            hint->pair = next;
        } else {
            hint->big = next;
            hint->big_min = n;
        }
    }
    if (found == SIZE_MAX && n == 1) {
        // No single block free from here on: later single-block searches skip it.
        area->gc_last_free_atb_index = n_bytes;
    }
    return found;
}

// First fit for n blocks from the remembered search position, area by area. On
// success returns the area and the first block.
__attribute__((always_inline)) inline bool find_free_run(size_t n, pv_state_mem_area_t **area_out,
                                                         size_t *block_out) {
    pv_state_mem_area_t *from = PV_STATE_MEM(gc_last_free_area);
    pv_state_mem_area_t *area = from;
    if (n == 2 && from == pair_search_from) {
        area = pair_search_first;
    }
    bool found_room = false;
    for (; area != nullptr; area = area->next) {
        bool passed_over;
        size_t found = search_area(area, scan_hint_take(area), n, &passed_over);
        if (n == 2 && !passed_over && !found_room) {
            found_room = true;
            if (pair_search_first != area || pair_search_from != from) {
                pair_search_from = from;
                pair_search_first = area;
            }
        }
        if (found != SIZE_MAX) {
            *area_out = area;
            *block_out = found;
            return true;
        }
    }
    if (n == 2 && !found_room) {
        pair_search_from = from;
        pair_search_first = nullptr;
    }
    return false;
}

// Makes the n free blocks from `block` one allocation: search start (a single block
// moves it past itself), the highest used block, head and tails, zeroed contents, the
// finaliser and collect bits.
// Allocations made since the last collection of any kind.
size_t allocs_since_collect;

__attribute__((always_inline)) inline void *claim(pv_state_mem_area_t *area, size_t block, size_t n,
                                                 unsigned int alloc_flags) {
    ++allocs_since_collect;
    size_t last = block + n - 1;
    if (n == 1) {
        PV_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (block + 1) / BLOCKS_PER_ATB;
    }
    if (last > area->gc_last_used_block) {
        area->gc_last_used_block = last;
    }
    uint8_t *atb = area->gc_alloc_table_start;
    void *ptr = block_ptr(area, block);
    // Most allocations are one or two blocks: their bits and contents are done inline.
    if (n <= 2) {
        size_t i = block / BLOCKS_PER_ATB;
        unsigned shift = 2 * (block % BLOCKS_PER_ATB);
        unsigned bits = (n == 2 ? (unsigned)AT_HEAD | (unsigned)AT_TAIL << 2 : (unsigned)AT_HEAD) << shift;
        atb[i] = (uint8_t)(atb[i] | bits);
        if (bits >> BITS_PER_BYTE != 0) {
            atb[i + 1] = (uint8_t)(atb[i + 1] | bits >> BITS_PER_BYTE);
        }
        if (n == 2) {
            memset(ptr, 0, 2 * GC_BLOCK_BYTES);
        } else {
            memset(ptr, 0, GC_BLOCK_BYTES);
        }
    } else {
        atb_claim(atb, block, n);
        memset(ptr, 0, n * GC_BLOCK_BYTES);
    }
    size_t bit_byte = block / BITS_PER_BYTE;
    uint8_t bit = (uint8_t)(1u << (block % BITS_PER_BYTE));
    uint8_t &ftb = area->gc_finaliser_table_start[bit_byte];
    uint8_t &ctb = area->gc_collect_table_start[bit_byte];
    ftb = (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0 ? (uint8_t)(ftb | bit) : (uint8_t)(ftb & ~bit);
    ctb = (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) == 0 ? (uint8_t)(ctb | bit) : (uint8_t)(ctb & ~bit);
    return ptr;
}

// Grows the heap by one area from the port heap, large enough for n blocks and at
// least as large as the whole heap so far (so each growth doubles it).
bool add_area_for(size_t n) {
    size_t need = gc_area_bytes_for_blocks(n);
    size_t avail = gc_get_max_new_split();
    if (need > avail) {
        return false;
    }
    size_t total_blocks = 0;
    for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        total_blocks += area_blocks(area);
    }
    size_t size = gc_area_bytes_for_blocks(total_blocks);
    if (size < need) {
        size = need;
    }
    if (size > avail) {
        size = avail;
    }
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, (uint8_t *)mem + size);
    return true;
}

// The blocks from `block` on have just been freed: hints beyond the free run they now
// belong to come back to its start, as far as that run could serve their searches.
void scan_hint_lower(const pv_state_mem_area_t *area, size_t block) {
    scan_hint_t *h = scan_hint_of(area);
    if (h == nullptr) {
        return;
    }
    size_t run_start = block;
    while (run_start > 0 && atb_get(area, run_start - 1) == AT_FREE) {
        --run_start;
    }
    // The run's length matters only up to the longest request a hint stands for.
    size_t longest = max_size(2, h->big_min);
    size_t run_end = block;
    size_t limit = area_blocks(area);
    while (run_end < limit && run_end - run_start < longest && atb_get(area, run_end) == AT_FREE) {
        ++run_end;
    }
    size_t run_len = run_end - run_start;
    if (h->all_used > run_start) {
        // A single freed block inside the used stretch becomes its hole.
        bool lone_hole = run_len == 1 && h->after_hole == 0 && run_end < h->all_used;
        h->after_hole = lone_hole ? h->all_used : 0;
        h->all_used = run_start;
    } else if (h->after_hole > run_start) {
        // Between all_used and the freed run everything is still in use.
        h->after_hole = run_start > h->all_used ? run_start : 0;
    }
    if (run_len >= 2 && h->pair > run_start) {
        h->pair = run_start;
    }
    if (h->big_min != 0 && run_len >= h->big_min && h->big > run_start) {
        h->big = run_start;
    }
}

// Moves the search start back so that blocks freed from `block` on (just now) are
// found again.
void note_freed(pv_state_mem_area_t *area, size_t block) {
    scan_hint_lower(area, block);
    pair_search_forget();
    if (area != PV_STATE_MEM(gc_last_free_area)) {
        PV_STATE_MEM(gc_last_free_area) = first_area();
    }
    if (block / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

void free_blocks(pv_state_mem_area_t *area, size_t block) {
    atb_set(area, block, AT_FREE);
    size_t limit = area_blocks(area);
    for (++block; block < limit && atb_get(area, block) == AT_TAIL; ++block) {
        atb_set(area, block, AT_FREE);
    }
}

// The area and head block of an allocation start, or false for anything else.
bool find_allocation(const void *ptr, pv_state_mem_area_t **area_out, size_t *block_out) {
    if (ptr == nullptr || ((uintptr_t)ptr & (GC_BLOCK_BYTES - 1)) != 0) {
        return false;
    }
    pv_state_mem_area_t *area = area_of(ptr);
    if (area == nullptr) {
        return false;
    }
    size_t block = ptr_block(area, ptr);
    uint8_t state = atb_get(area, block);
    if (state != AT_HEAD && state != AT_MARK) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

void *alloc_searched(size_t n_bytes, unsigned int alloc_flags);

}  // namespace

void gc_init(void *start, void *end) {
    memset(&PV_STATE_MEM(area), 0, sizeof(PV_STATE_MEM(area)));
    area_init(first_area(), (uint8_t *)start, (uint8_t *)end);
    PV_STATE_MEM(gc_stack_overflow) = 0;
    PV_STATE_MEM(gc_auto_collect_enabled) = 1;
    PV_STATE_MEM(gc_last_free_area) = first_area();
    PV_STATE_THREAD(gc_lock_depth) = 0;
    scan_hints_clear();
    mark_last_area = first_area();
    allocs_since_collect = 0;
}

void gc_add(void *start, void *end) {
    pv_state_mem_area_t *area = (pv_state_mem_area_t *)start;
    area_init(area, (uint8_t *)start + sizeof(pv_state_mem_area_t), (uint8_t *)end);
    pv_state_mem_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
    pair_search_forget();
}

void gc_deinit(void) {
    gc_sweep_all();
    memset(&PV_STATE_MEM(area), 0, sizeof(PV_STATE_MEM(area)));
    PV_STATE_MEM(gc_last_free_area) = nullptr;
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
#if !PV_GC_STRESS
    // Most requests are one or two blocks (n_bytes 0 wraps round and is left to the
    // full path) and are met without collecting or growing: a copy of the search and
    // claim for each of the two sizes, with n a constant. When the search fails, the
    // full path repeats it (the hints now pass over every area at once) and goes on.
    if (n_bytes - 1 < 2 * GC_BLOCK_BYTES && PV_STATE_THREAD(gc_lock_depth) == 0 &&
        PV_STATE_MEM(gc_last_free_area) != nullptr) {
        pv_state_mem_area_t *area;
        size_t block;
        if (n_bytes > GC_BLOCK_BYTES) {
            if (find_free_run(2, &area, &block)) {
                return claim(area, block, 2, alloc_flags);
            }
        } else if (find_free_run(1, &area, &block)) {
            return claim(area, block, 1, alloc_flags);
        }
    }
#endif
    return alloc_searched(n_bytes, alloc_flags);
}

namespace {

// The whole allocation: search (collecting and growing the heap when that fails),
// claim, clear.
__attribute__((noinline)) void *alloc_searched(size_t n_bytes, unsigned int alloc_flags) {
    if (n_bytes == 0 || n_bytes > SIZE_MAX - (GC_BLOCK_BYTES - 1)) {
        return nullptr;
    }
    size_t n = (n_bytes + GC_BLOCK_BYTES - 1) / GC_BLOCK_BYTES;
    if (PV_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (PV_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = false;
#if PV_GC_STRESS
    // Stress build: every allocation collects first, so a pointer the collector cannot
    // see is freed at once instead of rarely.
    if (PV_STATE_MEM(gc_auto_collect_enabled) && (alloc_flags & GC_ALLOC_FLAG_NO_COLLECT) == 0) {
        gc_collect();
        collected = true;
    }
#endif
    bool grown = false;
    pv_state_mem_area_t *area;
    size_t block;
    while (!find_free_run(n, &area, &block)) {
        if (!collected && (alloc_flags & GC_ALLOC_FLAG_NO_COLLECT) == 0 && PV_STATE_MEM(gc_auto_collect_enabled)) {
            collected = true;
            size_t served = allocs_since_collect;
            gc_collect();
            // A collection that leaves the heap more than three quarters full will be
            // needed again after a few more allocations, each time marking all that
            // is live; so will one that served fewer than 64 allocations since the last
            // (the heap is too small for the objects the program makes). Grow now if
            // the port can spare the memory, as a failed search would. Without this, a
            // program collects for every few objects it makes while the port heap lies
            // unused.
            if (swept_blocks_in_use > swept_blocks_total - swept_blocks_total / 4 || served < 64) {
                grown = true;
                add_area_for(n);
            }
        } else if (!grown) {
            grown = true;
            if (!add_area_for(n)) {
                return nullptr;
            }
        } else {
            return nullptr;
        }
    }

    return claim(area, block, n, alloc_flags);
}

}  // namespace

void gc_free(void *ptr) {
    // A lock count (not a running collection alone) keeps everything where it is.
    if (ptr == nullptr || (PV_STATE_THREAD(gc_lock_depth) & ~LOCK_COLLECTING) != 0) {
        return;
    }
    pv_state_mem_area_t *area;
    size_t block;
    if (!find_allocation(ptr, &area, &block)) {
        assert(!"gc_free: not the start of an allocation");
        return;
    }
    // An explicitly freed object's finaliser never runs.
    bit_set(area->gc_finaliser_table_start, block, false);
    free_blocks(area, block);
    note_freed(area, block);
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (PV_STATE_THREAD(gc_lock_depth) != 0 || n_bytes > SIZE_MAX - (GC_BLOCK_BYTES - 1)) {
        return nullptr;
    }
    pv_state_mem_area_t *area;
    size_t block;
    if (!find_allocation(ptr, &area, &block)) {
        assert(!"gc_realloc: not the start of an allocation");
        return nullptr;
    }
    size_t new_blocks = (n_bytes + GC_BLOCK_BYTES - 1) / GC_BLOCK_BYTES;
    size_t old_blocks = alloc_blocks(area, block);
    size_t limit = area_blocks(area);
    size_t free_after = 0;
    while (old_blocks + free_after < new_blocks && block + old_blocks + free_after < limit &&
           atb_get(area, block + old_blocks + free_after) == AT_FREE) {
        ++free_after;
    }

    if (new_blocks == old_blocks) {
        return ptr;
    }
    if (new_blocks < old_blocks) {
        atb_set_run(area, block + new_blocks, block + old_blocks - 1, AT_FREE);
        note_freed(area, block + new_blocks);
        return ptr;
    }
    if (old_blocks + free_after >= new_blocks) {
        atb_set_run(area, block + old_blocks, block + new_blocks - 1, AT_TAIL);
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        memset(block_ptr(area, block + old_blocks), 0, (new_blocks - old_blocks) * GC_BLOCK_BYTES);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned int flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, old_blocks * GC_BLOCK_BYTES);
    gc_free(ptr);
    return moved;
}

size_t gc_nbytes(const void *ptr) {
    pv_state_mem_area_t *area;
    size_t block;
    if (!find_allocation(ptr, &area, &block)) {
        return 0;
    }
    return alloc_blocks(area, block) * GC_BLOCK_BYTES;
}

void gc_lock(void) {
    PV_STATE_THREAD(gc_lock_depth) += LOCK_STEP;
}

void gc_unlock(void) {
    assert(PV_STATE_THREAD(gc_lock_depth) >= LOCK_STEP);
    PV_STATE_THREAD(gc_lock_depth) -= LOCK_STEP;
}

bool gc_is_locked(void) {
    return PV_STATE_THREAD(gc_lock_depth) != 0;
}

void gc_collect_start(void) {
    assert((PV_STATE_THREAD(gc_lock_depth) & LOCK_COLLECTING) == 0);
    PV_STATE_THREAD(gc_lock_depth) |= LOCK_COLLECTING;
    PV_STATE_MEM(gc_stack_overflow) = 0;
    mark_last_area = first_area();
    gc_collect_root(pv_state_root_start(), pv_state_root_words());
    uint8_t *py_start = PV_STATE_THREAD(pystack_start);
    uint8_t *py_cur = PV_STATE_THREAD(pystack_cur);
    if (py_start != nullptr && py_cur > py_start) {
        gc_collect_root((void **)py_start, (size_t)(py_cur - py_start) / sizeof(void *));
    }
}

__attribute__((no_sanitize("address"))) void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        mark_root((uintptr_t)ptrs[i]);
    }
}

void gc_collect_ptr(void *ptr) {
    mark_root((uintptr_t)ptr);
}

void gc_collect_end(void) {
    while (PV_STATE_MEM(gc_stack_overflow)) {
        PV_STATE_MEM(gc_stack_overflow) = 0;
        for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
            for (size_t block = 0; block <= area->gc_last_used_block && block < area_blocks(area); ++block) {
                if (atb_get(area, block) == AT_MARK) {
                    mark_subtree(area, block);
                }
            }
        }
    }
    run_finalisers();
    sweep();
    allocs_since_collect = 0;
    scan_hints_clear();
    for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    PV_STATE_MEM(gc_last_free_area) = first_area();
    PV_STATE_THREAD(gc_lock_depth) &= (uint16_t)~LOCK_COLLECTING;
}

void gc_sweep_all(void) {
    if (first_area()->gc_pool_start == nullptr) {
        return;
    }
    PV_STATE_THREAD(gc_lock_depth) |= LOCK_COLLECTING;
    PV_STATE_MEM(gc_stack_overflow) = 0;
    gc_collect_end();
}

bool gc_alloc_possible(void) {
    return first_area()->gc_pool_start != nullptr;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

pv_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    if (((uintptr_t)ptr & (GC_BLOCK_BYTES - 1)) != 0) {
        return nullptr;
    }
    return area_of(ptr);
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        size_t blocks = area_blocks(area);
        info->total += (size_t)(area->gc_pool_end - area->gc_pool_start);
        size_t free_run = 0;
        size_t alloc_len = 0;
        for (size_t block = 0; block <= blocks; ++block) {
            uint8_t state = block < blocks ? atb_get(area, block) : (uint8_t)AT_FREE;
            // An allocation ends at the next head, a free block or the pool's end.
            if (state != AT_TAIL && alloc_len > 0) {
                info->num_1block += alloc_len == 1;
                info->num_2block += alloc_len == 2;
                if (alloc_len > info->max_block) {
                    info->max_block = alloc_len;
                }
                alloc_len = 0;
            }
            if (block == blocks) {
                break;
            }
            if (state == AT_FREE) {
                ++free_run;
                info->free += GC_BLOCK_BYTES;
                if (free_run > info->max_free) {
                    info->max_free = free_run;
                }
                continue;
            }
            free_run = 0;
            info->used += GC_BLOCK_BYTES;
            ++alloc_len;
        }
    }
    info->max_new_split = gc_get_max_new_split();
}

size_t gc_area_bytes_for_blocks(size_t n_blocks) {
    size_t t = (n_blocks + BLOCKS_PER_ATB - 1) & ~(BLOCKS_PER_ATB - 1);
    size_t bytes = GC_BLOCK_BYTES * t + (sizeof(pv_state_mem_area_t) + 32) + t / BLOCKS_PER_ATB +
                   2 * ((t + 7) / BITS_PER_BYTE);
    return bytes & ~(size_t)(GC_BLOCK_BYTES - 1);
}

size_t gc_area_count(void) {
    if (!gc_alloc_possible()) {
        return 0;
    }
    size_t n = 0;
    for (pv_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        ++n;
    }
    return n;
}

void gc_set_finaliser_fun(gc_finaliser_fun_t fun) {
    finaliser_fun = fun;
}
