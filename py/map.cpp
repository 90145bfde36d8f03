// Maps and sets. Hashed tables probe linearly from hash mod alloc, reuse the first
// deleted slot on insertion and grow only when no slot is left at all; a removal
// leaves a tombstone only when the next slot is in use. These rules fix dict
// iteration order, which programs can observe.
#include "py/map.h"

#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"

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

// The hash of a map key; qstrs use their pool hash directly.
static pv_uint_t key_hash(pv_obj_t key) {
    return pv_obj_is_qstr(key) ? qstr_hash(PV_OBJ_QSTR_VALUE(key)) : object_hash(key);
}

// Key equality may run Python code (__eq__) that changes the very table being probed:
// it can grow, shrink, clear or rehash it. The table is noted around each such
// comparison; a lookup that sees it changed starts over on the current table.
static bool map_keys_equal(pv_map_t *map, pv_obj_t a, pv_obj_t b, bool *changed) {
    const pv_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    size_t used = map->used;
    bool equal = pv_obj_equal(a, b);
    *changed = map->table != table || map->alloc != alloc || map->used != used;
    return equal && !*changed;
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
static pv_map_elem_t *map_take_slot(pv_map_t *map, pv_map_elem_t *slot, pv_obj_t key) {
    slot->key = key;
    slot->value = PV_OBJ_NULL;
    map->used++;
    if (!pv_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

static pv_map_elem_t *ordered_map_lookup(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t kind,
                                         bool compare_only_ptrs) {
restart:
    for (size_t i = 0; i < map->used; i++) {
        pv_map_elem_t *elem = &map->table[i];
        bool changed = false;
        if (elem->key == key || (!compare_only_ptrs && map_keys_equal(map, elem->key, key, &changed))) {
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
        if (changed) {
            goto restart;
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
            hash = key_hash(key);
            hashed = true;
            continue;
        }
        size_t start = hash % map->alloc;
        size_t pos = start;
        pv_map_elem_t *avail = nullptr;
        bool changed = false;
        do {
            pv_map_elem_t *slot = &map->table[pos];
            if (slot->key == PV_MAP_SLOT_EMPTY) {
                if (kind != PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                return map_take_slot(map, avail != nullptr ? avail : slot, key);
            }
            if (slot->key == PV_MAP_SLOT_DELETED) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (slot->key == key || (!compare_only_ptrs && map_keys_equal(map, slot->key, key, &changed))) {
                if (kind == PV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    // No tombstone is needed when the chain ends right after this slot.
                    map->used--;
                    size_t next = (pos + 1) % map->alloc;
                    slot->key = map->table[next].key == PV_MAP_SLOT_EMPTY ? PV_MAP_SLOT_EMPTY : PV_MAP_SLOT_DELETED;
                }
                return slot;
            }
            if (changed) {
                break;
            }
            // The next slot, wrapping (cheaper than a division per probe).
            pos = pos + 1 == map->alloc ? 0 : pos + 1;
        } while (pos != start);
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

pv_map_elem_t *pv_map_lookup(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t kind) {
    // The common case on attribute and global access: a qstr key in a hashed all-qstr
    // map. Keys compare by identity and no Python code can run, so this is the probe
    // of map_lookup_general with its branches for other keys taken out. It settles a
    // plain lookup and an add that finds the key; the rest go the general way, which
    // probes the same slots in the same order.
    if ((kind == PV_MAP_LOOKUP || kind == PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) && map->all_keys_are_qstrs &&
        !map->is_ordered && pv_obj_is_qstr(key) && map->alloc != 0) {
        size_t alloc = map->alloc;
        pv_map_elem_t *table = map->table;
        size_t pos = qstr_hash(PV_OBJ_QSTR_VALUE(key)) % alloc;
        for (size_t n = alloc; n > 0; n--) {
            pv_obj_t slot_key = table[pos].key;
            if (slot_key == key) {
                return &table[pos];
            }
            if (slot_key == PV_MAP_SLOT_EMPTY) {
                if (kind == PV_MAP_LOOKUP) {
                    return nullptr;
                }
                break;
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        }
        if (kind == PV_MAP_LOOKUP) {
            return nullptr;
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

// As map_keys_equal, for sets.
static bool set_elems_equal(pv_set_t *set, pv_obj_t a, pv_obj_t b, bool *changed) {
    const pv_obj_t *table = set->table;
    size_t alloc = set->alloc;
    size_t used = set->used;
    bool equal = pv_obj_equal(a, b);
    *changed = set->table != table || set->alloc != alloc || set->used != used;
    return equal && !*changed;
}

pv_obj_t pv_set_lookup(pv_set_t *set, pv_obj_t index, pv_map_lookup_kind_t kind) {
    bool add = (kind & PV_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & PV_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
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
            hash = object_hash(index);
            hashed = true;
            continue;
        }
        size_t start = hash % set->alloc;
        size_t pos = start;
        pv_obj_t *avail = nullptr;
        bool changed = false;
        do {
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
            } else if (set_elems_equal(set, elem, index, &changed)) {
                if (remove) {
                    set_vacate(set, pos);
                }
                return elem;
            }
            if (changed) {
                break;
            }
            pos = pos + 1 == set->alloc ? 0 : pos + 1;
        } while (pos != start);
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
