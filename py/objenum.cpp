// Enumerations of native modules.
#include "py/objenum.h"

#include "py/print.h"

// Looks up an enumeration member by value in the type's locals dict, reads a type-checked member's
// value back, and prints a member from the names in its records.
pv_obj_t ts_enum_find(const pv_obj_type_t *type, int value) {
    const pv_map_t *members = &PV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    for (size_t i = 0; i < members->alloc; i++) {
        if (!pv_map_slot_is_filled(members, i)) {
            continue;
        }
        pv_obj_t member = members->table[i].value;
        // The type test comes before the cast because only members have this record; a locals
        // entry of another type is passed over.
        if (pv_obj_is_type(member, type) && ((const ts_enum_obj_t *)PV_OBJ_TO_PTR(member))->value == value) {
            return member;
        }
    }
    return pv_const_none;
}

int ts_enum_value(const pv_obj_type_t *type, pv_obj_t obj, qstr arg_name) {
    pv_arg_validate_type(obj, type, arg_name);
    return ((const ts_enum_obj_t *)PV_OBJ_TO_PTR(obj))->value;
}

void ts_enum_obj_print_helper(qstr module, const pv_print_t *print, pv_obj_t obj, pv_print_kind_t kind) {
    (void)kind;
    const ts_enum_obj_t *self = (const ts_enum_obj_t *)PV_OBJ_TO_PTR(obj);
    pv_printf(print, "%q.%q.%q", module, (qstr)self->base.type->name, (qstr)self->name);
}
