// The list type: a growable array of object words in a block of its own. Slots from
// len to alloc - 1 are always zero, so the collector never sees stale references.
// pv_obj_new_list and pv_obj_list_append are declared with the object layer.
#pragma once

#include <stddef.h>

#include "py/obj.h"

// Sets up a list record for n items (zeroed, for the caller to fill).
void pv_obj_list_init(pv_obj_list_t *o, size_t n);
void pv_obj_list_get(pv_obj_t self_in, size_t *len, pv_obj_t **items);
// Shortens the list to len items (len must not exceed the current length).
void pv_obj_list_set_len(pv_obj_t self_in, size_t len);
void pv_obj_list_store(pv_obj_t self_in, pv_obj_t index, pv_obj_t value);
// Removes and returns the item at index (a small int or int object; -1 is the last).
pv_obj_t pv_obj_list_pop(pv_obj_t self_in, pv_obj_t index);
pv_obj_t pv_obj_list_insert(pv_obj_t self_in, pv_obj_t index, pv_obj_t value);
pv_obj_t pv_obj_list_remove(pv_obj_t self_in, pv_obj_t value);
pv_obj_t pv_obj_list_clear(pv_obj_t self_in);
// list.sort(*, key=None, reverse=False): args[0] is the list.
pv_obj_t pv_obj_list_sort(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs);
pv_obj_t pv_obj_list_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args);

// Sorts head..tail (inclusive) in place: an item goes left of the pivot when
// `key(item) < key(pivot)` gives exactly binop_less_result (True for ascending order,
// False for descending). A null key_fn compares the items themselves.
void pv_quicksort(pv_obj_t *head, pv_obj_t *tail, pv_obj_t key_fn, pv_obj_t binop_less_result);
