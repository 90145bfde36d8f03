// A small cache of recent successful lookups of interned names in maps: globals,
// instance members and class dictionaries, looked up by the interpreter on almost
// every instruction that names something.
//
// An entry remembers a map and the slot where a name was found. It is trusted only
// after checking, against the map as it is now, that the slot lies inside the map's
// current table (within its used part for an ordered map), on a slot boundary, and
// still holds that name: then it is the name's one slot in the map, whatever happened
// to the map since. Growth, removal, tombstones and freed tables all fail the check
// and fall back to the ordinary lookup. Misses are never cached (an absent name may
// be added at any time), so a lookup through the cache finds exactly what
// pv_map_lookup finds. Entries hold no references: the collector does not see them
// and need not.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"

#define PV_MAP_CACHE_SIZE 64

struct pv_map_cache_entry_t {
    const pv_map_t *map;
    pv_map_elem_t *elem;
};
extern pv_map_cache_entry_t pv_map_cache[PV_MAP_CACHE_SIZE];

inline pv_map_cache_entry_t *pv_map_cache_entry(const pv_map_t *map, qstr q) {
    // Instance maps sit at the start of 16-byte blocks: the low bits carry nothing.
    uintptr_t h = ((uintptr_t)map >> 4) ^ ((uintptr_t)q * 0x9E5u);
    return &pv_map_cache[(h ^ (h >> 6)) & (PV_MAP_CACHE_SIZE - 1)];
}

// The remembered slot of q in map if the entry still holds, else null (q may or may
// not be in the map then).
inline pv_map_elem_t *pv_map_cache_probe(const pv_map_cache_entry_t *entry, const pv_map_t *map, qstr q) {
    if (entry->map != map) {
        return nullptr;
    }
    uintptr_t offset = (uintptr_t)entry->elem - (uintptr_t)map->table;
    size_t limit = map->is_ordered ? map->used : map->alloc;
    if (offset < limit * sizeof(pv_map_elem_t) && offset % sizeof(pv_map_elem_t) == 0 &&
        entry->elem->key == PV_OBJ_NEW_QSTR(q)) {
        return entry->elem;
    }
    return nullptr;
}

// The cache alone: q's slot in map when remembered, else null without a lookup.
inline pv_map_elem_t *pv_map_lookup_qstr_cache_only(const pv_map_t *map, qstr q) {
    return pv_map_cache_probe(pv_map_cache_entry(map, q), map, q);
}

// The slot of q in map, or null: the same answer as pv_map_lookup(map, q, PV_MAP_LOOKUP).
inline pv_map_elem_t *pv_map_lookup_qstr_cached(pv_map_t *map, qstr q) {
    pv_map_cache_entry_t *entry = pv_map_cache_entry(map, q);
    pv_map_elem_t *hit = pv_map_cache_probe(entry, map, q);
    if (hit != nullptr) {
        return hit;
    }
    pv_map_elem_t *elem = pv_map_lookup(map, PV_OBJ_NEW_QSTR(q), PV_MAP_LOOKUP);
    if (elem != nullptr) {
        entry->map = map;
        entry->elem = elem;
    }
    return elem;
}
