// dict and OrderedDict (a dict over an ordered map) and the three dict views. The
// record pv_obj_dict_t is the map itself (py/map.h); pv_obj_new_dict,
// pv_obj_dict_store and pv_obj_dict_get_map are declared with the object layer.
//
// Iteration walks the map's slots from 0 upwards, skipping empty and deleted ones:
// insertion order for an OrderedDict, slot (hash) order for a plain dict. The cursor
// is the slot index, read against the map's current size at every step.
#pragma once

#include <stddef.h>

#include "py/obj.h"

extern const pv_obj_type_t pv_type_ordereddict;
extern const pv_obj_type_t pv_type_dict_items;
extern const pv_obj_type_t pv_type_dict_keys;
extern const pv_obj_type_t pv_type_dict_values;

// A view of a dict; kind is the position in items, keys, values.
typedef enum {
    PV_DICT_VIEW_ITEMS = 0,
    PV_DICT_VIEW_KEYS = 1,
    PV_DICT_VIEW_VALUES = 2,
} pv_dict_view_kind_t;
struct pv_obj_dict_view_t {
    pv_obj_base_t base;
    pv_obj_t dict;
    pv_dict_view_kind_t kind;
};

void pv_obj_dict_init(pv_obj_dict_t *dict, size_t n);
// KeyError with the key when missing.
pv_obj_t pv_obj_dict_get(pv_obj_t self_in, pv_obj_t key);
pv_obj_t pv_obj_dict_delete(pv_obj_t self_in, pv_obj_t key);
size_t pv_obj_dict_len(pv_obj_t self_in);
// Same type, same capacity, the slot table copied as it is (order and deleted
// markers included); never fixed.
pv_obj_t pv_obj_dict_copy(pv_obj_t self_in);
// Any object whose type constructs through the dict constructor.
bool pv_obj_is_dict_or_ordereddict(pv_obj_t o);
pv_obj_t pv_obj_dict_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args);
// TypeError (no message) when the map is a read-only table.
void pv_ensure_not_fixed(const pv_obj_dict_t *dict);
