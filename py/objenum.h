// Enumerations of native modules: a native type whose locals dict holds its members,
// each a small record naming its value. Members print as module.Type.NAME.
#pragma once

#include "py/obj.h"

struct ts_enum_obj_t {
    pv_obj_base_t base;  // the enumeration type
    int16_t value;
    int16_t name;  // qstr
};

// Defines one member; its locals-table entry is {PV_ROM_QSTR(name), PV_ROM_PTR(&obj_name)}.
#define TS_ENUM_MEMBER(obj_name, enum_type, member_value, member_qstr) \
    const ts_enum_obj_t obj_name = {{&(enum_type)}, (int16_t)(member_value), (int16_t)(member_qstr)}

// The first member with this value in table order, or None.
pv_obj_t ts_enum_find(const pv_obj_type_t *type, int value);
// The value of obj, which must be a member of exactly this type (arg_name names the
// argument in the TypeError otherwise).
int ts_enum_value(const pv_obj_type_t *type, pv_obj_t obj, qstr arg_name);
// Prints "module.Type.NAME" (each enumeration's print slot passes its module's name).
void ts_enum_obj_print_helper(qstr module, const pv_print_t *print, pv_obj_t obj, pv_print_kind_t kind);
