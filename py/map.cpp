// Maps and sets. Hashed tables probe linearly from hash mod alloc, reuse the first
// deleted slot on insertion and grow only when no slot is left at all; a removal
// leaves a tombstone only when the next slot is in use. These rules fix dict
// iteration order, which programs can observe.
#include "py/map.h"

#include <string.h>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/pvstate.h"

// The sizes hashed tables take: each request gets the first entry at least as large.
static const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(PV_ARRAY_SIZE(hash_allocation_sizes) == 34, "the size table has 34 entries");

// Ordered maps grow by this many slots at a time.
#define ORDERED_MAP_GROW_SLOTS 4

size_t pv_map_table_size(size_t n) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= n) {
            return size;
        }
    }
    // Past the table: half as much again, odd.
    return (n + n / 2) | 1;
}

// The hash operation's result as an unsigned word.
static pv_uint_t object_hash(pv_obj_t o) {
    pv_obj_t h = pv_obj_hash(o);
    return (pv_uint_t)(pv_obj_is_small_int(h) ? PV_OBJ_SMALL_INT_VALUE(h) : pv_obj_get_int_truncated(h));
}

// How a slot key compared with the key looked for.
enum probe_result_t { PROBE_DIFFERENT, PROBE_MATCH, PROBE_TABLE_CHANGED };

// Counts the comparisons that went to the generic equality (which may run code).
static uint32_t generic_compare_count;

// Key equality may run Python code (__eq__) that changes the very table being probed:
// it can grow, shrink, clear or rehash it. The table is noted around each such
// comparison; a lookup that sees it changed starts over on the current table.
template <typename Table>
[[gnu::noinline]] static probe_result_t keys_equal_noting_changes(Table *table, pv_obj_t a, pv_obj_t b) {
    const void *slots = table->table;
    size_t alloc = table->alloc;
    size_t used = table->used;
    generic_compare_count++;
    bool equal = pv_obj_equal(a, b);
    if (table->table != slots || table->alloc != alloc || table->used != used) {
        return PROBE_TABLE_CHANGED;
    }
    return equal ? PROBE_MATCH : PROBE_DIFFERENT;
}

// What a probe knows about the key it looks for, so that most slot keys are told
// apart without the generic equality: a str or bytes key (a qstr word or an object of
// exactly that type, whose equality is a comparison of texts) brings its text and
// hash; a small int knows it differs from every other small int and every string.
// The answers are those pv_obj_equal gives, which for these pairs runs no Python code.
struct probe_key_t {
    pv_obj_t key;
    const pv_obj_type_t *text_type;  // &pv_type_str or &pv_type_bytes for a text key, else null
    const uint8_t *data;  // null until needed for a qstr key
    size_t len;
    size_t hash;  // the text's 8-bit hash
};

// The key's text; a qstr's is looked up on first use.
static const uint8_t *probe_text(probe_key_t *probe) {
    if (probe->data == nullptr) {
        probe->data = qstr_data(PV_OBJ_QSTR_VALUE(probe->key), &probe->len);
    }
    return probe->data;
}

// Reads what the key's type tells without running any code.
[[gnu::always_inline]] static inline void probe_key_init(probe_key_t *probe, pv_obj_t key) {
    probe->key = key;
    probe->text_type = nullptr;
    if (pv_obj_is_qstr(key)) {
        // The text is fetched only if a str object is met (see probe_text).
        probe->text_type = &pv_type_str;
        probe->data = nullptr;
        probe->hash = qstr_hash(PV_OBJ_QSTR_VALUE(key));
    } else if (pv_obj_is_obj(key)) {
        pv_obj_str_t *s = (pv_obj_str_t *)PV_OBJ_TO_PTR(key);
        if (s->base.type == &pv_type_str || s->base.type == &pv_type_bytes) {
            // The cached hash, computed on first use as the hash operation does.
            if (s->hash == 0) {
                s->hash = qstr_compute_hash(s->data, s->len);
            }
            probe->text_type = s->base.type;
            probe->data = s->data;
            probe->len = s->len;
            probe->hash = s->hash;
        }
    }
}

// The key's hash as the hash operation gives it (which may run __hash__).
static pv_uint_t probe_key_hash(const probe_key_t *probe) {
    if (probe->text_type != nullptr) {
        return probe->hash;
    }
    if (pv_obj_is_small_int(probe->key)) {
        return (pv_uint_t)PV_OBJ_SMALL_INT_VALUE(probe->key);
    }
    return object_hash(probe->key);
}

// How a live slot key other than the probe's own word compares with the key. Only
// pairs the shortcuts cannot settle reach pv_obj_equal (through the change check).
// Inline: this is the body of every probe loop.
template <typename Table>
[[gnu::always_inline]] static inline probe_result_t probe_compare(Table *table, probe_key_t *probe,
                                                                  pv_obj_t slot_key) {
    if (probe->text_type != nullptr) {
        if (pv_obj_is_obj(slot_key)) {
            const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(slot_key);
            if (s->base.type == probe->text_type) {
                // Different known hashes differ; otherwise the lengths and bytes decide.
                if (s->hash != probe->hash && s->hash != 0) {
                    return PROBE_DIFFERENT;
                }
                const uint8_t *text = probe_text(probe);
                if (s->len != probe->len) {
                    return PROBE_DIFFERENT;
                }
                return memcmp(s->data, text, s->len) == 0 ? PROBE_MATCH : PROBE_DIFFERENT;
            }
        } else if (pv_obj_is_qstr(slot_key)) {
            // Two different qstr words never share a text; a qstr never equals bytes.
            if (pv_obj_is_qstr(probe->key) || probe->text_type != &pv_type_str) {
                return PROBE_DIFFERENT;
            }
            qstr q = PV_OBJ_QSTR_VALUE(slot_key);
            if (qstr_hash(q) != probe->hash) {
                return PROBE_DIFFERENT;
            }
            const uint8_t *text = probe_text(probe);
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            return len == probe->len && memcmp(data, text, len) == 0 ? PROBE_MATCH : PROBE_DIFFERENT;
        } else if (pv_obj_is_small_int(slot_key)) {
            return PROBE_DIFFERENT;
        }
    } else if (pv_obj_is_small_int(probe->key)) {
        if (pv_obj_is_small_int(slot_key) || pv_obj_is_qstr(slot_key) || pv_obj_is_type(slot_key, &pv_type_str)) {
            return PROBE_DIFFERENT;
        }
    }
    return keys_equal_noting_changes(table, slot_key, probe->key);
}

// The first slot from slot up to stop that is not a text of the given type with a
// known hash other than hash (empty and deleted slots stop the run too), or stop.
// Such texts cannot equal a text key, and long runs of them are the rule: string
// hashes have only 8 bits, so a table with many string keys has long probe chains.
static pv_map_elem_t *skip_texts_with_other_hashes(pv_map_elem_t *slot, pv_map_elem_t *stop,
                                                  const pv_obj_type_t *type, size_t hash) {
    static_assert(PV_MAP_SLOT_EMPTY < PV_MAP_SLOT_DELETED && PV_MAP_SLOT_DELETED == 4, "one compare for both");
    for (; slot != stop; ++slot) {
        pv_obj_t key = slot->key;
        if (key <= PV_MAP_SLOT_DELETED || !pv_obj_is_obj(key)) {
            break;
        }
        const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(key);
        if (s->base.type != type || s->hash == hash || s->hash == 0) {
            break;
        }
    }
    return slot;
}

// ---- Remembered text-key slots ------------------------------------------------------------
//
// With 8-bit string hashes a dict of many string keys is one long probe chain, so a
// lookup of a str or bytes object walks hundreds of slots. Found slots are remembered
// here, indexed by the table and a fuller hash of the text, and a later lookup of an
// equal text (any object) in the same table takes the slot from here when it still
// holds an equal key: keys are unique, so that slot is the one the probe would end
// at. Only lookups that find their key are remembered; adds of new keys, removals
// and growth take the ordinary path.
//
// The probe may also compare keys whose equality runs Python code (__eq__ of a user
// class), and skipping those calls would be visible. So a slot is remembered only
// when no such comparison happened on the way to it, and an entry is trusted only
// while no key that could run code has been stored in any map since
// (text_slot_epoch). Entries hold no references: the collector ignores them.

// 2 KiB of RAM: a larger cache helps only tables that cycle through more texts.
#define TEXT_SLOT_CACHE_SIZE 256
static_assert((TEXT_SLOT_CACHE_SIZE & (TEXT_SLOT_CACHE_SIZE - 1)) == 0, "a power of two");

// Texts longer than this are indexed by their length and first bytes only.
#define TEXT_SLOT_HASHED_BYTES 32

// Two words an entry: the table and, packed, the slot index and the epoch it was found in.
struct text_slot_entry_t {
    const pv_map_elem_t *table;
    uint16_t slot;
    uint16_t epoch;
};
static text_slot_entry_t text_slot_cache[TEXT_SLOT_CACHE_SIZE];

// Advanced whenever a key that may run code when compared is stored, or a table is
// copied wholesale; entries from an older epoch are not trusted.
static uint16_t text_slot_epoch;

[[gnu::noinline]] void pv_map_forget_remembered_slots(void) {
    // When the epoch wraps round, entries from its last round must not look current.
    if (++text_slot_epoch == 0) {
        memset(text_slot_cache, 0, sizeof(text_slot_cache));
    }
}

// Whether comparing key with a text can run Python code: anything but the built-in
// value types.
static bool key_may_run_code(pv_obj_t key) {
    if (!pv_obj_is_obj(key)) {
        return false;
    }
    const pv_obj_type_t *type = ((const pv_obj_base_t *)PV_OBJ_TO_PTR(key))->type;
    return type != &pv_type_str && type != &pv_type_bytes && type != &pv_type_int && type != &pv_type_float;
}

// A fuller hash of the probe's text than its 8-bit one, mixed with the table.
static uint32_t text_slot_hash(const pv_map_t *map, const probe_key_t *probe) {
    size_t n = probe->len < TEXT_SLOT_HASHED_BYTES ? probe->len : TEXT_SLOT_HASHED_BYTES;
    uint32_t h = 2166136261u ^ (uint32_t)probe->len;
    for (size_t i = 0; i < n; i++) {
        h = (h ^ probe->data[i]) * 16777619u;
    }
    // Tables are heap blocks of at least 16 bytes: the low pointer bits carry nothing.
    h ^= (uint32_t)((uintptr_t)map->table >> 4) * 0x9E3779B1u;
    return h ^ (h >> 16);
}

// Slot `index` of map if it holds a key equal to the probe's text, else null. Keys are
// unique, so such a slot is the one a probe for the text ends at.
static pv_map_elem_t *text_slot_check(const pv_map_t *map, size_t index, const probe_key_t *probe) {
    if (index >= map->alloc) {
        return nullptr;
    }
    pv_map_elem_t *slot = &map->table[index];
    pv_obj_t slot_key = slot->key;
    if (slot_key == probe->key) {
        return slot;
    }
    if (slot_key <= PV_MAP_SLOT_DELETED || !pv_obj_is_obj(slot_key)) {
        return nullptr;
    }
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(slot_key);
    if (s->base.type != probe->text_type || s->len != probe->len || memcmp(s->data, probe->data, s->len) != 0) {
        return nullptr;
    }
    return slot;
}

// The remembered slot of the probe's text in map if it still holds an equal key, else null.
static pv_map_elem_t *text_slot_recall(const text_slot_entry_t *entry, const pv_map_t *map,
                                       const probe_key_t *probe) {
    if (entry->table != map->table || entry->epoch != text_slot_epoch) {
        return nullptr;
    }
    return text_slot_check(map, entry->slot, probe);
}

// ---- The text index of one large table --------------------------------------------------
//
// A table with hundreds of text keys cycles through more texts than the cache above
// holds, and each miss walks a long stretch of its one probe chain. The table whose
// probes keep walking far gets an index of its own: slot numbers (plus one; 0 is
// empty) in open addressing over the same fuller hash, as many as the table has slots,
// filled like the cache by lookups that found their key, trusted under the same epoch
// and checked the same way. It lives on the GC heap (a no-scan block held by the VM
// state), so only programs with such tables pay for it, and it is taken without a
// collection, which could run finalisers while a caller holds a table pointer. One
// table has it at a time; another takes it over after a run of long probes elsewhere.

// Probes shorter than this, or in tables smaller than TEXT_INDEX_MIN_ALLOC, are cheap enough.
#define TEXT_INDEX_LONG_PROBE 32
#define TEXT_INDEX_MIN_ALLOC 128
// Long probes without an index hit before the index is (re)assigned.
#define TEXT_INDEX_TAKEOVER 16
// Index places looked at for one text.
#define TEXT_INDEX_PLACES 8
// Largest index: 16 KiB.
#define TEXT_INDEX_MAX_ENTRIES 8192

struct text_index_t {
    const pv_map_elem_t *table;  // the table indexed (not a reference: the block is not scanned)
    uint16_t epoch;
    uint16_t mask;  // entries - 1; the entries follow the record
};

static size_t text_index_strikes;

static uint16_t *text_index_entries(text_index_t *index) {
    return (uint16_t *)(index + 1);
}

// The index if it belongs to map's table and is current, else null.
static text_index_t *text_index_of(const pv_map_t *map) {
    text_index_t *index = (text_index_t *)PV_STATE_VM(map_text_index);
    if (index == nullptr || index->table != map->table) {
        return nullptr;
    }
    if (index->epoch != text_slot_epoch) {
        memset(text_index_entries(index), 0, ((size_t)index->mask + 1) * sizeof(uint16_t));
        index->epoch = text_slot_epoch;
    }
    return index;
}

static pv_map_elem_t *text_index_recall(text_index_t *index, const pv_map_t *map, const probe_key_t *probe,
                                        uint32_t h) {
    const uint16_t *entries = text_index_entries(index);
    for (size_t i = 0; i < TEXT_INDEX_PLACES; i++) {
        uint16_t e = entries[(h + i) & index->mask];
        if (e == 0) {
            return nullptr;
        }
        pv_map_elem_t *slot = text_slot_check(map, (size_t)e - 1, probe);
        if (slot != nullptr) {
            return slot;
        }
    }
    return nullptr;
}

static void text_index_note(text_index_t *index, uint32_t h, size_t slot) {
    uint16_t *entries = text_index_entries(index);
    size_t place = h & index->mask;
    for (size_t i = 0; i < TEXT_INDEX_PLACES; i++) {
        size_t p = (h + i) & index->mask;
        if (entries[p] == 0) {
            place = p;
            break;
        }
    }
    entries[place] = (uint16_t)(slot + 1);
}

// Gives map's table the index, replacing another table's, if the port of long probes
// says it should and a free block is at hand; returns it or null.
static text_index_t *text_index_take(const pv_map_t *map) {
    if (map->alloc < TEXT_INDEX_MIN_ALLOC || map->alloc >= UINT16_MAX) {
        return nullptr;
    }
    // Also after a failed attempt: the search for a free run is not repeated on every probe.
    if (text_index_strikes < TEXT_INDEX_TAKEOVER) {
        return nullptr;
    }
    text_index_strikes = 0;
    text_index_t *old = (text_index_t *)PV_STATE_VM(map_text_index);
    size_t entries = 64;
    while (entries < map->alloc && entries < TEXT_INDEX_MAX_ENTRIES) {
        entries *= 2;
    }
    PV_STATE_VM(map_text_index) = nullptr;
    gc_free(old);
    text_index_t *index = (text_index_t *)gc_alloc(sizeof(text_index_t) + entries * sizeof(uint16_t),
                                                   GC_ALLOC_FLAG_NO_SCAN | GC_ALLOC_FLAG_NO_COLLECT);
    if (index == nullptr) {
        return nullptr;
    }
    index->table = map->table;
    index->epoch = text_slot_epoch;
    index->mask = (uint16_t)(entries - 1);
    PV_STATE_VM(map_text_index) = index;
    return index;
}

// ---- Maps -------------------------------------------------------------------------------

void pv_map_init(pv_map_t *map, size_t n) {
    map->alloc = n;
    map->table = n == 0 ? nullptr : m_new0(pv_map_elem_t, n);
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void pv_map_init_fixed_table(pv_map_t *map, size_t n, const pv_rom_map_elem_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (pv_map_elem_t *)(uintptr_t)table;
}

void pv_map_deinit(pv_map_t *map) {
    if (!map->is_fixed) {
        m_del(pv_map_elem_t, map->table, map->alloc);
    }
    map->table = nullptr;
    map->used = 0;
    map->alloc = 0;
}

void pv_map_clear(pv_map_t *map) {
    if (!map->is_fixed) {
        m_del(pv_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

void pv_map_rehash(pv_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = pv_map_table_size(old_alloc + 1);
    pv_map_elem_t *old_table = map->table;
    // Allocate first: on failure the map is unchanged.
    pv_map_elem_t *new_table = m_new0(pv_map_elem_t, new_alloc);
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        pv_obj_t key = old_table[i].key;
        if (key != PV_MAP_SLOT_EMPTY && key != PV_MAP_SLOT_DELETED) {
            pv_map_lookup(map, key, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
    m_del(pv_map_elem_t, old_table, old_alloc);
}

// Fills a slot taken for a new key.
[[gnu::always_inline]] static inline pv_map_elem_t *map_take_slot(pv_map_t *map, pv_map_elem_t *slot, pv_obj_t key) {
    slot->key = key;
    slot->value = PV_OBJ_NULL;
    map->used++;
    if (!pv_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
        if (pv_obj_is_obj(key) && key_may_run_code(key)) {
            pv_map_forget_remembered_slots();
        }
    }
    return slot;
}

static pv_map_elem_t *ordered_map_lookup(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t kind,
                                         bool compare_only_ptrs) {
    probe_key_t probe;
    if (!compare_only_ptrs) {
        probe_key_init(&probe, key);
    }
restart:
    for (size_t i = 0; i < map->used; i++) {
        pv_map_elem_t *elem = &map->table[i];
        probe_result_t result = elem->key == key ? PROBE_MATCH
                                : compare_only_ptrs ? PROBE_DIFFERENT
                                                    : probe_compare(map, &probe, elem->key);
        if (result == PROBE_TABLE_CHANGED) {
            goto restart;
        }
        if (result == PROBE_MATCH) {
            if (kind == PV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                // Close the gap, keeping the order, and hand back the vacated last slot.
                pv_obj_t value = elem->value;
                size_t used = map->used - 1;
                memmove(elem, elem + 1, (used - i) * sizeof(pv_map_elem_t));
                map->used = used;
                map->table[used].key = PV_OBJ_NULL;
                map->table[used].value = value;
                return &map->table[used];
            }
            return elem;
        }
    }
    if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    size_t used = map->used;
    if (used == map->alloc) {
        size_t new_alloc = map->alloc + ORDERED_MAP_GROW_SLOTS;
        map->table = m_renew(pv_map_elem_t, map->table, new_alloc);
        memset(map->table + map->alloc, 0, ORDERED_MAP_GROW_SLOTS * sizeof(pv_map_elem_t));
        map->alloc = new_alloc;
    }
    return map_take_slot(map, &map->table[used], key);
}

// Every kind of lookup on every kind of map; kept out of line so the qstr fast path
// in pv_map_lookup stays a small leaf.
[[gnu::noinline]] static pv_map_elem_t *map_lookup_general(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t kind) {
    // Toggling is a set operation: on a map it is a plain lookup.
    if (kind == PV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND) {
        kind = PV_MAP_LOOKUP;
    }
    PV_ASSERT(!map->is_fixed || kind == PV_MAP_LOOKUP);

    // Keys of an all-qstr map compare by identity when the key is a qstr; a str object
    // needs the full comparison; any other key cannot be present.
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !pv_obj_is_qstr(key)) {
        if (pv_obj_is_type(key, &pv_type_str)) {
            compare_only_ptrs = false;
        } else if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_map_lookup(map, key, kind, compare_only_ptrs);
    }

    probe_key_t probe;
    probe_key_init(&probe, key);
    pv_uint_t hash = 0;
    bool hashed = false;
    for (;;) {
        if (map->alloc == 0) {
            if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            pv_map_rehash(map);
        }
        if (!hashed) {
            // A __hash__ method may itself empty the map: check the size again.
            hash = probe_key_hash(&probe);
            hashed = true;
            continue;
        }
        // Probe from hash mod alloc, wrapping once round the table.
        pv_map_elem_t *table = map->table;
        pv_map_elem_t *end = table + map->alloc;
        pv_map_elem_t *slot = table + hash % map->alloc;
        pv_map_elem_t *avail = nullptr;
        pv_map_elem_t *found = nullptr;
        bool changed = false;
        if (compare_only_ptrs) {
            // By identity alone: no code runs, so the table cannot change under the probe.
            for (size_t n = map->alloc; n > 0; n--) {
                pv_obj_t slot_key = slot->key;
                if (slot_key == key) {
                    found = slot;
                    break;
                }
                if (slot_key == PV_MAP_SLOT_EMPTY) {
                    if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                        return nullptr;
                    }
                    return map_take_slot(map, avail != nullptr ? avail : slot, key);
                }
                if (slot_key == PV_MAP_SLOT_DELETED && avail == nullptr) {
                    avail = slot;
                }
                if (++slot == end) {
                    slot = table;
                }
            }
        } else {
            // A text key first skips, in a tight loop, the run of slots that hold texts
            // of its type with other hashes; the slot it stops at gets the full
            // treatment.
            bool skip_texts = probe.text_type != nullptr;
            for (size_t remaining = map->alloc; remaining > 0;) {
                if (skip_texts) {
                    pv_map_elem_t *stop = (size_t)(end - slot) < remaining ? end : slot + remaining;
                    pv_map_elem_t *hit = skip_texts_with_other_hashes(slot, stop, probe.text_type, probe.hash);
                    remaining -= (size_t)(hit - slot);
                    slot = hit;
                    if (slot == stop) {
                        slot = table;
                        continue;
                    }
                }
                pv_obj_t slot_key = slot->key;
                if (slot_key == key) {
                    found = slot;
                    break;
                }
                if (slot_key == PV_MAP_SLOT_EMPTY) {
                    if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                        return nullptr;
                    }
                    return map_take_slot(map, avail != nullptr ? avail : slot, key);
                }
                if (slot_key == PV_MAP_SLOT_DELETED) {
                    if (avail == nullptr) {
                        avail = slot;
                    }
                } else {
                    probe_result_t result = probe_compare(map, &probe, slot_key);
                    if (result == PROBE_MATCH) {
                        found = slot;
                        break;
                    }
                    if (result == PROBE_TABLE_CHANGED) {
                        changed = true;
                        break;
                    }
                }
                remaining--;
                if (++slot == end) {
                    slot = table;
                }
            }
        }
        if (found != nullptr) {
            if (kind == PV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                // No tombstone is needed when the chain ends right after this slot.
                map->used--;
                pv_map_elem_t *next = found + 1 == end ? table : found + 1;
                found->key = next->key == PV_MAP_SLOT_EMPTY ? PV_MAP_SLOT_EMPTY : PV_MAP_SLOT_DELETED;
            }
            return found;
        }
        if (changed) {
            continue;
        }

        // Every slot was live or deleted.
        if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr) {
            return map_take_slot(map, avail, key);
        }
        pv_map_rehash(map);
    }
}

// A lookup or add of a str or bytes object in a hashed map that owns its table: the
// remembered slot when it still holds an equal key, else the full probe, whose found
// slot is remembered if no comparison on the way could have run code.
[[gnu::noinline]] static pv_map_elem_t *map_lookup_text(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t kind) {
    // Only the text and type are needed here; the probe proper reads the key afresh.
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(key);
    probe_key_t probe;
    probe.key = key;
    probe.text_type = s->base.type;
    probe.data = s->data;
    probe.len = s->len;
    probe.hash = s->hash;
    uint32_t h = text_slot_hash(map, &probe);
    text_slot_entry_t *entry = &text_slot_cache[h & (TEXT_SLOT_CACHE_SIZE - 1)];
    pv_map_elem_t *slot = text_slot_recall(entry, map, &probe);
    if (slot != nullptr) {
        return slot;
    }
    text_index_t *index = text_index_of(map);
    if (index != nullptr) {
        slot = text_index_recall(index, map, &probe, h);
        if (slot != nullptr) {
            text_index_strikes = 0;
            return slot;
        }
    }
    const pv_map_elem_t *table = map->table;
    size_t used = map->used;
    uint32_t generic_compares = generic_compare_count;
    slot = map_lookup_general(map, key, kind);
    // Found (not added) in the same table, with no code run on the way.
    if (slot != nullptr && map->table == table && map->used == used && generic_compare_count == generic_compares &&
        map->alloc <= UINT16_MAX) {
        size_t found = (size_t)(slot - table);
        entry->table = table;
        entry->slot = (uint16_t)found;
        entry->epoch = text_slot_epoch;
        // The probe has computed the text's hash if the object did not carry it yet.
        size_t start = s->hash % map->alloc;
        size_t walked = found >= start ? found - start : found + map->alloc - start;
        if (walked >= TEXT_INDEX_LONG_PROBE) {
            if (index == nullptr) {
                text_index_strikes++;
                // Taken without a collection, so the slot found stays valid.
                index = text_index_take(map);
            }
            if (index != nullptr) {
                text_index_note(index, h, found);
            }
        }
    }
    return slot;
}

// A plain lookup of a qstr in an ordered all-qstr map (the fixed tables of types and
// modules): a scan by word identity. Out of line, so that the hashed fast path below
// stays a small leaf.
[[gnu::noinline]] static pv_map_elem_t *ordered_map_find_qstr(pv_map_t *map, pv_obj_t key) {
    pv_map_elem_t *elem = map->table;
    for (pv_map_elem_t *top = elem + map->used; elem < top; elem++) {
        if (elem->key == key) {
            return elem;
        }
    }
    return nullptr;
}

// The probe of map_lookup_general for a key that is a qstr or a small int, over the
// slot keys that differ from it without a comparison (other qstrs and small ints): it
// settles a plain lookup, an add that finds the key, and an add into the empty slot that
// ends a chain without deleted slots. Anything else (an object key on the way, which may
// be equal: 5.0, True, a str; a deleted slot an add would take; a full table) leaves
// *settled false, for the general way, which probes the same slots in the same order.
[[gnu::always_inline]] static inline pv_map_elem_t *probe_by_word(pv_map_t *map, pv_obj_t key, size_t hash,
                                                                 pv_map_lookup_kind_t kind, bool *settled) {
    size_t alloc = map->alloc;
    pv_map_elem_t *table = map->table;
    size_t pos = hash % alloc;
    bool passed_deleted = false;
    *settled = true;
    for (size_t n = alloc; n > 0; n--) {
        pv_obj_t slot_key = table[pos].key;
        if (slot_key == key) {
            return &table[pos];
        }
        if (slot_key == PV_MAP_SLOT_EMPTY) {
            if (kind == PV_MAP_LOOKUP) {
                return nullptr;
            }
            if (!passed_deleted) {
                return map_take_slot(map, &table[pos], key);
            }
            break;
        }
        if (slot_key == PV_MAP_SLOT_DELETED) {
            passed_deleted = true;
        } else if (!pv_obj_is_small_int(slot_key) && !pv_obj_is_qstr(slot_key)) {
            break;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    *settled = false;
    return nullptr;
}

pv_map_elem_t *pv_map_lookup(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t kind) {
    bool word_probe_kind = kind == PV_MAP_LOOKUP || kind == PV_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    bool settled;
    // The common case on attribute and global access: a qstr key in a hashed all-qstr map.
    if (map->all_keys_are_qstrs && pv_obj_is_qstr(key)) {
        if (!map->is_ordered) {
            if (word_probe_kind && map->alloc != 0) {
                pv_map_elem_t *slot = probe_by_word(map, key, qstr_hash(PV_OBJ_QSTR_VALUE(key)), kind, &settled);
                if (settled) {
                    return slot;
                }
            }
        } else if (kind == PV_MAP_LOOKUP) {
            return ordered_map_find_qstr(map, key);
        }
    } else if (pv_obj_is_small_int(key) && !map->is_ordered && !map->is_fixed && map->alloc != 0 &&
               word_probe_kind) {
        pv_map_elem_t *slot =
            probe_by_word(map, key, (pv_uint_t)PV_OBJ_SMALL_INT_VALUE(key), kind, &settled);
        if (settled) {
            return slot;
        }
    }
    if (pv_obj_is_obj(key) && !map->is_ordered && !map->is_fixed && map->alloc != 0 &&
        kind != PV_MAP_LOOKUP_REMOVE_IF_FOUND) {
        const pv_obj_type_t *type = ((const pv_obj_base_t *)PV_OBJ_TO_PTR(key))->type;
        if (type == &pv_type_str || type == &pv_type_bytes) {
            return map_lookup_text(map, key, kind);
        }
    }
    return map_lookup_general(map, key, kind);
}

// ---- Sets -------------------------------------------------------------------------------

void pv_set_init(pv_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(pv_obj_t, n);
}

void pv_set_rehash(pv_set_t *set) {
    size_t old_alloc = set->alloc;
    pv_obj_t *old_table = set->table;
    size_t new_alloc = pv_map_table_size(old_alloc + 1);
    pv_obj_t *new_table = m_new0(pv_obj_t, new_alloc);
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        if (old_table[i] != PV_MAP_SLOT_EMPTY && old_table[i] != PV_MAP_SLOT_DELETED) {
            pv_set_lookup(set, old_table[i], PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    m_del(pv_obj_t, old_table, old_alloc);
}

// Empties slot pos, leaving a tombstone only when the next slot is in use.
static void set_vacate(pv_set_t *set, size_t pos) {
    set->used--;
    size_t next = (pos + 1) % set->alloc;
    set->table[pos] = set->table[next] == PV_MAP_SLOT_EMPTY ? PV_MAP_SLOT_EMPTY : PV_MAP_SLOT_DELETED;
}

pv_obj_t pv_set_lookup(pv_set_t *set, pv_obj_t index, pv_map_lookup_kind_t kind) {
    bool add = (kind & PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & PV_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    probe_key_t probe;
    probe_key_init(&probe, index);
    // Sets compare with pv_obj_equal even for the same word, which for a string or a
    // small int means equal (a float NaN, for one, is not equal to itself).
    bool same_word_is_equal = probe.text_type != nullptr || pv_obj_is_small_int(index);
    pv_uint_t hash = 0;
    bool hashed = false;
    for (;;) {
        if (set->alloc == 0) {
            if (!add) {
                return PV_OBJ_NULL;
            }
            pv_set_rehash(set);
        }
        if (!hashed) {
            // A __hash__ method may itself empty the set: check the size again.
            hash = probe_key_hash(&probe);
            hashed = true;
            continue;
        }
        size_t pos = hash % set->alloc;
        pv_obj_t *avail = nullptr;
        bool changed = false;
        for (size_t n = set->alloc; n > 0; n--) {
            pv_obj_t elem = set->table[pos];
            if (elem == PV_MAP_SLOT_EMPTY) {
                if (!add) {
                    return PV_OBJ_NULL;
                }
                *(avail != nullptr ? avail : &set->table[pos]) = index;
                set->used++;
                return index;
            }
            if (elem == PV_MAP_SLOT_DELETED) {
                if (avail == nullptr) {
                    avail = &set->table[pos];
                }
            } else {
                probe_result_t result = elem == index && same_word_is_equal ? PROBE_MATCH
                                                                             : probe_compare(set, &probe, elem);
                if (result == PROBE_MATCH) {
                    if (remove) {
                        set_vacate(set, pos);
                    }
                    return elem;
                }
                if (result == PROBE_TABLE_CHANGED) {
                    changed = true;
                    break;
                }
            }
            pos = pos + 1 == set->alloc ? 0 : pos + 1;
        }
        if (changed) {
            continue;
        }

        if (!add) {
            return PV_OBJ_NULL;
        }
        if (avail != nullptr) {
            *avail = index;
            set->used++;
            return index;
        }
        pv_set_rehash(set);
    }
}

pv_obj_t pv_set_remove_first(pv_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        pv_obj_t elem = set->table[pos];
        if (elem != PV_MAP_SLOT_EMPTY && elem != PV_MAP_SLOT_DELETED) {
            set_vacate(set, pos);
            return elem;
        }
    }
    return PV_OBJ_NULL;
}

void pv_set_clear(pv_set_t *set) {
    m_del(pv_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
