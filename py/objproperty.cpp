// property: a getter, a setter and a deleter (None when absent) that attribute access
// on instances calls instead of reading or writing the member map.
#include <string.h>

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

// property(fget=None, fset=None, fdel=None, *, doc=None); the text is not kept.
static pv_obj_t property_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // The order is fixed: the first three entries line up with proxy indices 0, 1 and 2, the
    // getter, setter and deleter. An argument left out becomes None.
    static const pv_arg_t allowed_args[] = {
        {PV_QSTR_fget, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_fset, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_fdel, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_doc, PV_ARG_OBJ | PV_ARG_KW_ONLY, {.u_rom_obj = PV_ROM_NONE}},
    };
    pv_arg_val_t vals[PV_ARRAY_SIZE(allowed_args)];
    pv_arg_parse_all_kw_array(n_args, n_kw, args, PV_ARRAY_SIZE(allowed_args), allowed_args, vals);
    pv_obj_property_t *o = pv_obj_malloc(pv_obj_property_t, type);
    // Runs to 3 and not to the size of the table, because proxy has room only for the functions.
    for (size_t i = 0; i < 3; i++) {
        o->proxy[i] = vals[i].u_obj;
    }
    return PV_OBJ_FROM_PTR(o);
}

// A new property equal to self but for entry `which`.
static pv_obj_t property_with(pv_obj_t self_in, size_t which, pv_obj_t fun) {
    // A fresh record leaves self as it was, so other holders of the old property see no change.
    pv_obj_property_t *o = pv_obj_malloc(pv_obj_property_t, &pv_type_property);
    // All three entries are copied before one is replaced, which carries the other two over.
    memcpy(o->proxy, pv_obj_property_get(self_in), sizeof(o->proxy));
    o->proxy[which] = fun;
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t property_getter(pv_obj_t self_in, pv_obj_t getter) {
    return property_with(self_in, 0, getter);
}
static PV_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

// Fits use as a decorator: @x.setter above a function yields a property with x's getter and
// deleter and that function at index 1, which the def statement then binds to its name.
static pv_obj_t property_setter(pv_obj_t self_in, pv_obj_t setter) {
    return property_with(self_in, 1, setter);
}
static PV_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

// Passing None here makes the deleter absent again, as None is how an absent entry is stored.
static pv_obj_t property_deleter(pv_obj_t self_in, pv_obj_t deleter) {
    return property_with(self_in, 2, deleter);
}
static PV_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const pv_rom_map_elem_t property_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_getter), PV_ROM_PTR(&property_getter_obj)},
    {PV_ROM_QSTR(PV_QSTR_setter), PV_ROM_PTR(&property_setter_obj)},
    {PV_ROM_QSTR(PV_QSTR_deleter), PV_ROM_PTR(&property_deleter_obj)},
};
static PV_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_property, PV_QSTR_property, PV_TYPE_FLAG_NONE,
    make_new, property_make_new, locals_dict, &property_locals_dict);
