// Interned strings: the pool chain (newest first, ending in the two image pools),
// lookup (behind a bit table that rejects most texts that are not interned, then by
// the 8-bit hash, through a build-time index by hash for the image pools), and
// interning into text chunks and pools allocated from the GC heap.
#include "py/qstr.h"

#include <assert.h>
#include <string.h>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/pvstate.h"
#include "py/memory_errors.h"

namespace {

// ---- Absence filter --------------------------------------------------------------------
// Most texts looked up while a program runs (every new short str is) are interned
// nowhere. A bit table answers "certainly not interned" for most of them before the
// hash is computed or any pool searched: each interned text sets two bits chosen from
// its length and three of its bytes, so a text whose two bits are not both set cannot
// be in any pool. The table describes one chain state (newest pool and its length);
// interning keeps it in step, and any other state (after qstr_reset) rebuilds it from
// the pools on the next lookup. A set bit only means "search the pools", so the pools
// still decide every answer.
constexpr size_t FILTER_BITS = 8192;
constexpr unsigned FILTER_SHIFT = 32 - 13;  // 13 bits of index: 8192 bits
static_assert(FILTER_BITS == (size_t)1 << (32 - FILTER_SHIFT), "filter size and index width agree");

struct absence_filter_t {
    uint32_t words[FILTER_BITS / 32];
    const qstr_pool_t *pool;  // newest pool the table describes (null: none)
    size_t pool_len;          // that pool's length when last brought in step
};
absence_filter_t filter;

// The two bit positions of a text of 1 to QSTR_MAX_LEN bytes: its first, middle and
// last byte and its length, spread by an odd multiplier; the two indexes are two
// separate bit fields of the product.
struct filter_bits_t {
    uint32_t a, b;
};
inline filter_bits_t filter_bits_of(const uint8_t *str, size_t len) {
    uint32_t key = (uint32_t)str[0] | (uint32_t)str[len >> 1] << 8 | (uint32_t)str[len - 1] << 16 | (uint32_t)len << 24;
    uint32_t mixed = key * 0x9E3779B1u;
    return {mixed >> FILTER_SHIFT, (mixed >> 6) & (FILTER_BITS - 1)};
}

inline void filter_add(const uint8_t *str, size_t len) {
    filter_bits_t bits = filter_bits_of(str, len);
    filter.words[bits.a / 32] |= (uint32_t)1 << (bits.a % 32);
    filter.words[bits.b / 32] |= (uint32_t)1 << (bits.b % 32);
}

// Brings the table in step with the current chain (every pool, the image pools too).
[[gnu::noinline]] void filter_rebuild(void) {
    memset(filter.words, 0, sizeof(filter.words));
    const qstr_pool_t *newest = PV_STATE_VM(last_pool);
    for (const qstr_pool_t *pool = newest; pool != nullptr; pool = pool->prev) {
        for (size_t i = 0; i < pool->len; ++i) {
            if (pool->lengths[i] > 0) {
                filter_add((const uint8_t *)pool->qstrs[i], pool->lengths[i]);
            }
        }
    }
    filter.pool = newest;
    filter.pool_len = newest->len;
}

// False when no pool can hold the text (len is 1..QSTR_MAX_LEN).
inline bool filter_may_hold(const uint8_t *str, size_t len) {
    const qstr_pool_t *newest = PV_STATE_VM(last_pool);
    if (filter.pool != newest || filter.pool_len != newest->len) {
        filter_rebuild();
    }
    filter_bits_t bits = filter_bits_of(str, len);
    return (filter.words[bits.a / 32] >> (bits.a % 32) & 1) != 0 &&
           (filter.words[bits.b / 32] >> (bits.b % 32) & 1) != 0;
}

// Walks from the newest pool to the one holding q. In line in the accessors, which
// map lookups by run-time name reach for every probe.
[[gnu::always_inline]] inline const qstr_pool_t *find_pool(qstr q) {
    const qstr_pool_t *pool = PV_STATE_VM(last_pool);
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    assert(q < pool->total_prev_len + pool->len);
    return pool;
}

// Index of an entry of a run-time pool with exactly these bytes, or -1. Run-time
// pools are unsorted: the hash bytes are searched first (memchr looks at many bytes
// per step), and only entries with the wanted hash are compared further.
int find_in_runtime_pool(const qstr_pool_t *pool, const char *str, size_t len, size_t hash) {
    const qstr_hash_t *hashes = pool->hashes;
    const qstr_hash_t *end = hashes + pool->len;
    for (const qstr_hash_t *h = hashes; h < end; ++h) {
        h = (const qstr_hash_t *)memchr(h, (int)hash, (size_t)(end - h));
        if (h == nullptr) {
            break;
        }
        size_t i = (size_t)(h - hashes);
        if (pool->lengths[i] == len && memcmp(pool->qstrs[i], str, len) == 0) {
            return (int)i;
        }
    }
    return -1;
}

// The image qstr with exactly these bytes, or null: only the entries of the build-time
// index that share the hash are compared. Every text is interned once, so this finds
// what scanning the static pool and bisecting the sorted pool would find.
qstr find_in_image(const char *str, size_t len, size_t hash) {
    size_t end = pv_qstr_const_hash_index_start[hash + 1];
    for (size_t i = pv_qstr_const_hash_index_start[hash]; i < end; ++i) {
        qstr q = pv_qstr_const_hash_index[i];
        const char *text;
        size_t entry_len;
        if (q < PV_QSTRnumber_of_static) {
            entry_len = pv_qstr_const_lengths_static[q];
            text = pv_qstr_const_pool_static.qstrs[q];
        } else {
            entry_len = pv_qstr_const_lengths[q - PV_QSTRnumber_of_static];
            text = pv_qstr_const_pool.qstrs[q - PV_QSTRnumber_of_static];
        }
        if (entry_len == len && memcmp(text, str, len) == 0) {
            return q;
        }
    }
    return PV_QSTRnull;
}

// Room for n more bytes of text: the current chunk, grown in place if possible, or a
// new chunk. Never collects, so texts already handed out stay where they are.
char *reserve_text(size_t n) {
    char *chunk = PV_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && PV_STATE_VM(qstr_last_used) + n > PV_STATE_VM(qstr_last_alloc)) {
        size_t grown = PV_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            PV_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give the unused tail back and start a fresh chunk.
            (void)m_realloc_maybe(chunk, PV_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
            PV_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n > QSTR_CHUNK_MIN_BYTES ? n : QSTR_CHUNK_MIN_BYTES;
        // Growing the heap is allowed, collecting is not.
        uint16_t auto_collect = PV_STATE_MEM(gc_auto_collect_enabled);
        PV_STATE_MEM(gc_auto_collect_enabled) = 0;
        chunk = (char *)m_malloc_maybe_without_collect(size);
        if (chunk == nullptr) {
            size = n;
            chunk = (char *)m_malloc_maybe_without_collect(size);
        }
        PV_STATE_MEM(gc_auto_collect_enabled) = auto_collect;
        if (chunk == nullptr) {
            m_malloc_fail(n);
        }
        PV_STATE_VM(qstr_last_chunk) = chunk;
        PV_STATE_VM(qstr_last_alloc) = size;
        PV_STATE_VM(qstr_last_used) = 0;
    }
    char *text = chunk + PV_STATE_VM(qstr_last_used);
    PV_STATE_VM(qstr_last_used) += n;
    return text;
}

// The writable hash and length arrays of a run-time pool, after its text pointers.
qstr_hash_t *runtime_hashes(qstr_pool_t *pool) {
    return (qstr_hash_t *)&pool->qstrs[pool->alloc];
}
qstr_len_t *runtime_lengths(qstr_pool_t *pool) {
    return (qstr_len_t *)&pool->qstrs[pool->alloc] + pool->alloc;
}

// A new newest pool with twice the entries of the old one (the image pools' alloc
// seeds it with 10, so run-time pools hold 20, 40, 80, ...).
qstr_pool_t *add_pool(void) {
    const qstr_pool_t *old = PV_STATE_VM(last_pool);
    size_t alloc = old->alloc * 2;
    size_t bytes = sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(bytes);
    if (pool == nullptr) {
        // The chunk's new text belongs to no pool: never leave the collector a chunk
        // that nothing else references.
        PV_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(bytes);
    }
    pool->prev = old;
    pool->total_prev_len = old->total_prev_len + old->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = runtime_hashes(pool);
    pool->lengths = runtime_lengths(pool);
    PV_STATE_VM(last_pool) = pool;
    return pool;
}

}  // namespace

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    // Only the low 8 bits are kept, and the low 8 bits of h * 33 ^ c depend only on the
    // low 8 bits of h: the same result as the full 32-bit sum. Four bytes a round.
    uint32_t h = 5381;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        h = (h * 33) ^ data[i];
        h = (h * 33) ^ data[i + 1];
        h = (h * 33) ^ data[i + 2];
        h = (h * 33) ^ data[i + 3];
    }
    for (; i < len; ++i) {
        h = (h * 33) ^ data[i];
    }
    h &= 0xFF;
    return h == 0 ? 1 : h;
}

void qstr_init(void) {
    qstr_reset();
}

void qstr_reset(void) {
    PV_STATE_VM(last_pool) = &pv_qstr_const_pool;
    PV_STATE_VM(qstr_last_chunk) = nullptr;
    PV_STATE_VM(qstr_last_alloc) = 0;
    PV_STATE_VM(qstr_last_used) = 0;
    // The pools the filter described are gone; a new pool may reuse their memory.
    filter.pool = nullptr;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return PV_QSTR_;
    }
    if (len > QSTR_MAX_LEN) {
        return PV_QSTRnull;
    }
    return qstr_find_strn_with_hash(str, len, qstr_compute_hash((const uint8_t *)str, len));
}

// The pools' answer for a text of 1 to QSTR_MAX_LEN bytes with this hash: run-time
// pools from the newest, then the two image pools at the end of the chain.
static qstr find_in_pools(const char *str, size_t len, size_t hash) {
    const qstr_pool_t *pool = PV_STATE_VM(last_pool);
    for (; pool != &pv_qstr_const_pool; pool = pool->prev) {
        int i = find_in_runtime_pool(pool, str, len, hash);
        if (i >= 0) {
            return pool->total_prev_len + (size_t)i;
        }
    }
    return find_in_image(str, len, hash);
}

qstr qstr_find_strn_with_hash(const char *str, size_t len, size_t hash) {
    if (len == 0) {
        return PV_QSTR_;
    }
    // No pool holds a longer text.
    if (len > QSTR_MAX_LEN || !filter_may_hold((const uint8_t *)str, len)) {
        return PV_QSTRnull;
    }
    return find_in_pools(str, len, hash);
}

qstr qstr_find_strn_hash_if_searched(const char *str, size_t len, size_t *hash) {
    *hash = 0;
    if (len == 0) {
        return PV_QSTR_;
    }
    if (len > QSTR_MAX_LEN || !filter_may_hold((const uint8_t *)str, len)) {
        return PV_QSTRnull;
    }
    *hash = qstr_compute_hash((const uint8_t *)str, len);
    return find_in_pools(str, len, *hash);
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len == 0) {
        return PV_QSTR_;
    }
    size_t hash = qstr_compute_hash((const uint8_t *)str, len);
    qstr q = qstr_find_strn_with_hash(str, len, hash);
    if (q != PV_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        pv_raise_name_too_long();
    }
    char *text = reserve_text(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';

    qstr_pool_t *pool = (qstr_pool_t *)PV_STATE_VM(last_pool);
    // The lookup above brought the filter in step with this state.
    bool filter_in_step = filter.pool == pool && filter.pool_len == pool->len;
    if (pool->len >= pool->alloc) {
        pool = add_pool();
    }
    // Only run-time pools are ever appended to: the image pools count as full.
    runtime_hashes(pool)[pool->len] = (qstr_hash_t)hash;
    runtime_lengths(pool)[pool->len] = (qstr_len_t)len;
    pool->qstrs[pool->len] = text;
    q = pool->total_prev_len + pool->len++;
    if (filter_in_step) {
        filter_add((const uint8_t *)text, len);
        filter.pool = pool;
        filter.pool_len = pool->len;
    }
    return q;
}

size_t qstr_hash_runtime(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const uint8_t *qstr_data_runtime(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    *len = pool->lengths[q - pool->total_prev_len];
    return (const uint8_t *)pool->qstrs[q - pool->total_prev_len];
}

size_t qstr_total(void) {
    const qstr_pool_t *pool = PV_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}
