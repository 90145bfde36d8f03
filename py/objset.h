// set and frozenset over the hash set of py/map.h. Both share one constructor and
// printer; frozenset lacks the mutating methods, is hashable, and its in-place
// operators make new objects. pv_obj_new_set and pv_obj_set_store are declared with
// the object layer.
#pragma once

#include <stddef.h>

#include "py/obj.h"

struct pv_obj_set_t {
    pv_obj_base_t base;  // set or frozenset
    pv_set_t set;
};

extern const pv_obj_type_t pv_type_set;
extern const pv_obj_type_t pv_type_frozenset;

// Exactly a set or a frozenset (the operators accept only these on the right).
bool pv_obj_is_set_or_frozenset(pv_obj_t o);
