// Classes and instances: the type of types, classes created at run time (by a class
// statement or type(name, bases, dict)), their instances with an optional native
// sub-object, the class lookup order, special-method dispatch, super, and the
// staticmethod, classmethod and property wrappers.
//
// A run-time class is an ordinary type record whose slots all point to the generic
// instance functions here; those look the matching special method up in the class and
// its bases. When the class derives from a native type, each instance carries the
// native object as its one sub-object word and the native slots act on that.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"
#include "py/mapcache.h"
#include "py/obj.h"

// ---- class lookup -------------------------------------------------------------------

// One lookup through a class and its bases. On return dest[0] is null (not found), the
// member (converted as the kind of lookup asks), or PV_OBJ_SENTINEL: a native type on
// the way implements the special method named by slot_offset itself, so the caller
// applies that native slot to the native sub-object.
//
// A property found on an instance lookup is handed back unconverted in dest[0]; dest[1]
// is then null when it belongs to a run-time class (it applies to the instance itself)
// or the native sub-object when it belongs to a native base (it applies to that).
struct class_lookup_data {
    pv_obj_t obj;        // the instance (or, with is_type, the class); may be null
    qstr attr;
    size_t slot_offset;  // offsetof the slot-index byte in pv_obj_type_t; 0 = none
    pv_obj_t *dest;      // two words, empty on entry
    bool is_type;        // the lookup is on the class itself, not on an instance
};
// Which native slot implements a special method, for class_lookup_data.slot_offset.
#define PV_OBJ_TYPE_OFFSETOF_SLOT(f) (offsetof(pv_obj_type_t, PV_OBJ_TYPE_INDEX_##f))

// Depth-first, left-to-right through the bases; `object` is never searched here.
void pv_obj_class_lookup(class_lookup_data *lookup, const pv_obj_type_t *type);

// ---- names in attribute tables --------------------------------------------------------

// Tables of at most this many slots are searched slot by slot.
#define PV_OBJ_NAME_SCAN_SLOTS 12

// The slot of the interned name q in map, or null: the answer of
// pv_map_lookup(map, q, PV_MAP_LOOKUP). Instance members, class dictionaries and most
// module globals are small and their keys interned names, which compare by their word
// (empty and deleted slots never hold a name's word), so such a table is scanned
// directly: a miss, the usual answer for a method name in an instance, a special
// method in a class or a built-in name in the globals, then costs a few compares
// instead of a hash and a probe. Other tables go through the lookup cache.
inline pv_map_elem_t *pv_obj_lookup_name(pv_map_t *map, qstr q) {
    if (map->all_keys_are_qstrs) {
        size_t n = map->is_ordered ? map->used : map->alloc;
        if (n <= PV_OBJ_NAME_SCAN_SLOTS) {
            const pv_obj_t key = PV_OBJ_NEW_QSTR(q);
            pv_map_elem_t *table = map->table;
            for (size_t i = 0; i < n; i++) {
                if (table[i].key == key) {
                    return &table[i];
                }
            }
            return nullptr;
        }
    }
    return pv_map_lookup_qstr_cached(map, q);
}

// ---- classes -------------------------------------------------------------------------

inline bool pv_obj_is_instance_type(const pv_obj_type_t *type) {
    return (type->flags & PV_TYPE_FLAG_INSTANCE_TYPE) != 0;
}

// The target of LOAD_BUILD_CLASS: args are the class-body function, the name, then the bases.
pv_obj_t pv_builtin___build_class__(size_t n_args, const pv_obj_t *args);
extern const pv_obj_fun_builtin_var_t pv_builtin___build_class___obj;

// type(name, bases, dict) after its argument checks.
pv_obj_t pv_obj_new_type(qstr name, pv_obj_t bases_tuple, pv_obj_t locals_dict);

// ---- instances -----------------------------------------------------------------------

pv_obj_t pv_obj_instance_make_new(const pv_obj_type_t *self, size_t n_args, size_t n_kw, const pv_obj_t *args);
void pv_obj_instance_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest);
pv_obj_t pv_obj_instance_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf);

// Whether the attribute slot of an instance of type answers attr by looking in the
// instance's own members first: type is a run-time class and attr is not one of the two
// names method lookup answers before asking the slot (__class__, __next__).
inline bool pv_obj_is_instance_attr_name(const pv_obj_type_t *type, qstr attr) {
    return PV_OBJ_TYPE_HAS_SLOT(type, attr) && PV_OBJ_TYPE_GET_SLOT(type, attr) == pv_obj_instance_attr &&
           attr != PV_QSTR___class__ && attr != PV_QSTR___next__;
}

// The member of obj's own members the attribute slot finds first for attr, or null.
inline pv_map_elem_t *pv_obj_instance_member(pv_obj_t obj, qstr attr) {
    if (!pv_obj_is_obj(obj)) {
        return nullptr;
    }
    const pv_obj_type_t *type = ((const pv_obj_base_t *)PV_OBJ_TO_PTR(obj))->type;
    if (!pv_obj_is_instance_attr_name(type, attr)) {
        return nullptr;
    }
    return pv_obj_lookup_name(&((pv_obj_instance_t *)PV_OBJ_TO_PTR(obj))->members, attr);
}
// pv_obj_new_instance, pv_obj_instance_call and pv_obj_instance_is_callable: py/obj.h.

// For native code handed an object that may be an instance of a class deriving from
// native_type: the object itself when its type is exactly native_type, its native
// sub-object when its class derives from native_type, else null.
pv_obj_t pv_obj_cast_to_native_base(pv_obj_t self_in, const pv_obj_type_t *native_type);
// Raises NotImplementedError while native_obj is still the placeholder an instance gets
// until its native part is initialised.
void pv_obj_assert_native_inited(pv_obj_t native_obj);
// Makes the native part of an instance without arguments (for code that needs the part
// of an instance no __init__ has reached yet, such as one raised as an exception).
void pv_obj_instance_init_native(pv_obj_t self_in);

// ---- subclass tests ------------------------------------------------------------------

// pv_obj_is_subclass_fast (no checks): py/obj.h.
// classinfo is a type or a tuple of types (else TypeError); `object` matches everything.
bool pv_obj_is_subclass(pv_obj_t object, pv_obj_t classinfo);
pv_obj_t pv_builtin_isinstance(pv_obj_t obj, pv_obj_t classinfo);
pv_obj_t pv_builtin_issubclass(pv_obj_t cls, pv_obj_t classinfo);
extern const pv_obj_fun_builtin_fixed_t pv_builtin_isinstance_obj;
extern const pv_obj_fun_builtin_fixed_t pv_builtin_issubclass_obj;

// ---- super ---------------------------------------------------------------------------

struct pv_obj_super_t {
    pv_obj_base_t base;
    const pv_obj_type_t *type;
    pv_obj_t obj;
};
extern const pv_obj_type_t pv_type_super;

// LOAD_SUPER_METHOD: dest holds super, the class and self on entry, and the method and
// self (or the attribute and null) on return. No super object is allocated.
void pv_load_super_method(qstr attr, pv_obj_t *dest);

// ---- property ------------------------------------------------------------------------

// proxy: getter, setter, deleter; None when absent.
struct pv_obj_property_t {
    pv_obj_base_t base;
    pv_obj_t proxy[3];
};
extern const pv_obj_type_t pv_type_property;

inline bool pv_obj_is_property(pv_obj_t o) {
    return pv_obj_is_type(o, &pv_type_property);
}
inline const pv_obj_t *pv_obj_property_get(pv_obj_t self_in) {
    return ((const pv_obj_property_t *)PV_OBJ_TO_PTR(self_in))->proxy;
}

// Properties of native classes, in flash: a getter only, or a getter and a setter.
#define PV_PROPERTY_GETTER(obj_name, getter_obj) \
    const pv_obj_property_t obj_name = {{&pv_type_property}, {PV_ROM_PTR(getter_obj), PV_ROM_NONE, PV_ROM_NONE}}
#define PV_PROPERTY_GETSET(obj_name, getter_obj, setter_obj) \
    const pv_obj_property_t obj_name = { \
        {&pv_type_property}, {PV_ROM_PTR(getter_obj), PV_ROM_PTR(setter_obj), PV_ROM_NONE}}
