// Maps and sets: the one table structure behind dicts, module globals, class and
// instance attributes, keyword arguments and every read-only table in flash.
// A map is hashed (open addressing, linear probing) or ordered (an array searched
// from the front); a fixed map is an ordered map that may only be looked up. Sets are
// always hashed. Slot order follows fixed rules because dict iteration shows it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

struct pv_map_elem_t {
    pv_obj_t key;
    pv_obj_t value;
};
// The flash form of an entry: the same two words.
struct pv_rom_map_elem_t {
    pv_rom_obj_t key;
    pv_rom_obj_t value;
};
static_assert(sizeof(pv_map_elem_t) == sizeof(pv_rom_map_elem_t), "flash tables are map tables");

struct pv_map_t {
    size_t all_keys_are_qstrs : 1;  // keys compare by word identity
    size_t is_fixed : 1;            // not owned: lookups only, never grown or freed
    size_t is_ordered : 1;          // insertion order in the first `used` slots
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    pv_map_elem_t *table;
};

// A dict object is its map; the dict type itself lives with the other containers.
struct pv_obj_dict_t {
    pv_obj_base_t base;
    pv_map_t map;
};

// An instance of a class created at run time: its attributes, then (when the class
// has a native base) one word for the native object.
struct pv_obj_instance_t {
    pv_obj_base_t base;
    pv_map_t members;
    pv_obj_t subobj[];
};

typedef enum {
    PV_MAP_LOOKUP = 0,
    PV_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    PV_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    // For sets: toggles membership. Maps treat it as a plain lookup.
    PV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} pv_map_lookup_kind_t;

// Key words of slots that hold no entry (hashed tables only).
#define PV_MAP_SLOT_EMPTY PV_OBJ_NULL
#define PV_MAP_SLOT_DELETED PV_OBJ_SENTINEL
static inline bool pv_map_slot_is_filled(const pv_map_t *map, size_t pos) {
    PV_ASSERT(pos < map->alloc);
    return map->table[pos].key != PV_MAP_SLOT_EMPTY && map->table[pos].key != PV_MAP_SLOT_DELETED;
}

// A read-only ordered map over a flash table (module globals, class locals).
#define PV_DEFINE_CONST_MAP(map_name, table_name) \
    const pv_map_t map_name = { \
        1, 1, 1, PV_ARRAY_SIZE(table_name), PV_ARRAY_SIZE(table_name), \
        (pv_map_elem_t *)(pv_rom_map_elem_t *)table_name, \
    }
// The same wrapped as a dict object, as a type's locals_dict or a module's globals.
#define PV_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, n) \
    const pv_obj_dict_t dict_name = { \
        {&pv_type_dict}, \
        {1, 1, 1, n, n, (pv_map_elem_t *)(pv_rom_map_elem_t *)table_name}, \
    }
#define PV_DEFINE_CONST_DICT(dict_name, table_name) \
    PV_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, PV_ARRAY_SIZE(table_name))

// The size a hashed table takes for a request of at least n slots.
size_t pv_map_table_size(size_t n);

void pv_map_init(pv_map_t *map, size_t n);
void pv_map_init_fixed_table(pv_map_t *map, size_t n, const pv_rom_map_elem_t *table);
void pv_map_deinit(pv_map_t *map);
void pv_map_clear(pv_map_t *map);
void pv_map_rehash(pv_map_t *map);
// The entry for key, or null. Adding returns a new entry whose value is null for the
// caller to fill; removing returns an entry no longer in the map whose value word
// still holds the removed value.
pv_map_elem_t *pv_map_lookup(pv_map_t *map, pv_obj_t key, pv_map_lookup_kind_t lookup_kind);
// To call after filling a hashed table other than through pv_map_lookup (a wholesale
// copy): lookups then stop trusting the slots they remembered.
void pv_map_forget_remembered_slots(void);

// Sets: `alloc` slots of keys, same empty/deleted convention as hashed maps.
struct pv_set_t {
    size_t alloc;
    size_t used;
    pv_obj_t *table;
};
static inline bool pv_set_slot_is_filled(const pv_set_t *set, size_t pos) {
    PV_ASSERT(pos < set->alloc);
    return set->table[pos] != PV_MAP_SLOT_EMPTY && set->table[pos] != PV_MAP_SLOT_DELETED;
}

void pv_set_init(pv_set_t *set, size_t n);
// The element stored in the set (the existing one when found), or null. Bit 0 of the
// kind adds a missing element, bit 1 removes a present one.
pv_obj_t pv_set_lookup(pv_set_t *set, pv_obj_t index, pv_map_lookup_kind_t lookup_kind);
void pv_set_rehash(pv_set_t *set);
pv_obj_t pv_set_remove_first(pv_set_t *set);
void pv_set_clear(pv_set_t *set);
