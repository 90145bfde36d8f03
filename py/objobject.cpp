// The `object` type: the root of every class. Instances are bare one-word records;
// its methods act on instances of classes made at run time.
#include "py/obj.h"
#include "py/objexcept.h"

// Gives run-time classes their default construction and attribute storage. Calling the object type
// itself takes no arguments and yields a bare record, while __new__ makes instances of run-time
// classes. The two attribute methods share a helper that checks the operands and hands back the
// instance's member map, which they then change directly.
static pv_obj_t object_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)args;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 0, false));
    pv_obj_object_t *o = pv_obj_malloc(pv_obj_object_t, type);
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t object___init__(pv_obj_t self) {
    (void)self;
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static pv_obj_t object___new__(pv_obj_t cls) {
    // The order matters: flags may be read only once cls is known to be a type record.
    if (!pv_obj_is_type(cls, &pv_type_type) ||
        !(((const pv_obj_type_t *)PV_OBJ_TO_PTR(cls))->flags & PV_TYPE_FLAG_INSTANCE_TYPE)) {
        pv_raise_TypeError(PV_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const pv_obj_type_t *native_base;
    return pv_obj_new_instance((const pv_obj_type_t *)PV_OBJ_TO_PTR(cls), &native_base);
}
static PV_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// As a static method it receives the class as an ordinary argument instead of having one bound to
// it.
static PV_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, &object___new___fun_obj);

// The member map of an instance of a run-time class, and the attribute name as a qstr.
static pv_map_t *instance_members(pv_obj_t self_in, pv_obj_t attr, qstr *name) {
    if (!(pv_obj_get_type(self_in)->flags & PV_TYPE_FLAG_INSTANCE_TYPE)) {
        pv_raise_TypeError(PV_ERROR_TEXT("arg must be user-type"));
    }
    if (!pv_obj_is_str(attr)) {
        pv_raise_msg(&pv_type_TypeError, nullptr);
    }
    // An interned name is held in the word itself; any other string is interned here, so both
    // forms lead to the same map key.
    if (pv_obj_is_qstr(attr)) {
        *name = PV_OBJ_QSTR_VALUE(attr);
    } else {
        const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(attr);
        *name = qstr_from_strn((const char *)s->data, s->len);
    }
    return &((pv_obj_instance_t *)PV_OBJ_TO_PTR(self_in))->members;
}

static pv_obj_t object___setattr__(pv_obj_t self_in, pv_obj_t attr, pv_obj_t value) {
    qstr name;
    pv_map_t *members = instance_members(self_in, attr, &name);
    // The lookup returns the entry found or just added, so one store covers both cases. Since it
    // goes straight to the map, a class that overrides __setattr__ can call this method without
    // re-entering its own override.
    pv_map_lookup(members, PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static pv_obj_t object___delattr__(pv_obj_t self_in, pv_obj_t attr) {
    qstr name;
    pv_map_t *members = instance_members(self_in, attr, &name);
    // One lookup both removes the entry and reports, by null, that there was none.
    if (pv_map_lookup(members, PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        pv_raise_AttributeError(PV_ERROR_TEXT("no such attribute"));
    }
    return pv_const_none;
}
static PV_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const pv_rom_map_elem_t object_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR___init__), PV_ROM_PTR(&object___init___obj)},
    {PV_ROM_QSTR(PV_QSTR___new__), PV_ROM_PTR(&object___new___obj)},
    {PV_ROM_QSTR(PV_QSTR___setattr__), PV_ROM_PTR(&object___setattr___obj)},
    {PV_ROM_QSTR(PV_QSTR___delattr__), PV_ROM_PTR(&object___delattr___obj)},
};
static PV_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_object, PV_QSTR_object, PV_TYPE_FLAG_NONE,
    make_new, object_make_new, locals_dict, &object_locals_dict);
