// Named tuples (collections.namedtuple) and attribute tuples: tuple records whose type
// knows a name for each item. Named tuple types are built at run time; attribute tuples
// share one type and carry their field names after the items.
#pragma once

#include "py/obj.h"

// A named tuple type: a type record with room for eight slots, then the field names.
// The head is laid out as pv_obj_type_t's, so &base casts to a type record.
struct pv_obj_namedtuple_type_t {
    pv_obj_empty_type_t base;
    pv_obj_type_slot_t slots[8];
    size_t n_fields;
    qstr fields[];
};

extern const pv_obj_fun_builtin_fixed_t pv_namedtuple_obj;

// A named tuple type without its name (set by the caller), for the fields given.
pv_obj_namedtuple_type_t *pv_obj_new_namedtuple_base(size_t n_fields, pv_obj_t *fields);
// The index of the field called `name`, or -1.
ptrdiff_t pv_obj_namedtuple_find_field(const pv_obj_namedtuple_type_t *type, qstr name);

// Attribute tuples print as "(name=value, ...)"; the type name is "tuple".
extern const pv_obj_type_t pv_type_attrtuple;
// A tuple of n items whose field names are `fields` (a constant array of n names).
pv_obj_t pv_obj_new_attrtuple(const qstr *fields, size_t n, const pv_obj_t *items);
void pv_obj_attrtuple_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest);
void pv_obj_attrtuple_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind);
// Prints "(f1=v1, f2=v2)" for the tuple's items and the given names.
void pv_obj_attrtuple_print_helper(const pv_print_t *print, const qstr *fields, pv_obj_tuple_t *tuple);
