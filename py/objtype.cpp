// Classes and instances: the `type` type, classes created at run time, their instances
// (member map plus an optional native sub-object), the class lookup, the generic
// instance slots that dispatch to special methods, `super`, __build_class__ and the
// subclass tests.
#include "py/objtype.h"

#include <string.h>

#include "py/malloc.h"
#include "py/mapcache.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- small helpers -------------------------------------------------------------------

static const pv_obj_type_t *as_type(pv_obj_t o) {
    return (const pv_obj_type_t *)PV_OBJ_TO_PTR(o);
}

static bool is_type_obj(pv_obj_t o) {
    return pv_obj_is_type(o, &pv_type_type);
}

// A class dictionary may be a dict or an OrderedDict (both are dict records; no other
// type makes its instances the dict way).
static bool is_class_dict(pv_obj_t o) {
    return pv_obj_is_type(o, &pv_type_dict) || pv_obj_is_type(o, &pv_type_ordereddict);
}

static pv_obj_instance_t *as_instance(pv_obj_t o) {
    return (pv_obj_instance_t *)PV_OBJ_TO_PTR(o);
}

// Calls a lookup result: dest[0] with dest[1] as self when it is set.
static pv_obj_t call_found(const pv_obj_t *dest, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // A null dest[1] means the member takes no self in front of its arguments, as with a static
    // method.
    if (dest[1] == PV_OBJ_NULL) {
        return pv_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return pv_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// A read-only dict holding a copy of map (its own table: the original may grow and
// free its table later).
static pv_obj_t new_fixed_dict_copy(const pv_map_t *map) {
    pv_obj_dict_t *d = pv_obj_malloc(pv_obj_dict_t, &pv_type_dict);
    // This copies the counters and flags along with the table pointer, which is cleared at once so
    // that the new dict does not refer to the original's table while its own is being allocated.
    d->map = *map;
    d->map.table = nullptr;
    // The table is copied at full capacity, gaps included, because in a hashed map an entry's
    // position depends on the table size. An empty map keeps a null table.
    if (map->alloc != 0) {
        pv_map_elem_t *table = m_new(pv_map_elem_t, map->alloc);
        memcpy(table, map->table, map->alloc * sizeof(pv_map_elem_t));
        d->map.table = table;
    }
    // Code that changes dictionaries tests this flag, as type_store_attr does, so the copy is a
    // snapshot that cannot be used to alter the original.
    d->map.is_fixed = 1;
    return PV_OBJ_FROM_PTR(d);
}

// ---- native bases ----------------------------------------------------------------------

// The placeholder an instance's sub-object word holds until its native part exists.
// Called bound to the instance (super().__init__ hands it out so), it makes that part.
static pv_obj_t native_base_init_wrapper_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args);
// PV_TYPE_FLAG_BINDS_SELF makes the placeholder behave as a method: the instance it is bound to
// arrives as args[0] of the call function.
PV_DEFINE_CONST_OBJ_TYPE(native_base_init_wrapper_type, PV_QSTR_function,
    PV_TYPE_FLAG_BINDS_SELF | PV_TYPE_FLAG_BUILTIN_FUN, call, native_base_init_wrapper_call);
// One constant serves for all instances, so "native part not made yet" is a plain pointer
// comparison with NATIVE_PLACEHOLDER.
static const pv_obj_base_t native_base_init_wrapper_obj = {&native_base_init_wrapper_type};
#define NATIVE_PLACEHOLDER PV_ROM_PTR(&native_base_init_wrapper_obj)

// Counts the native types (other than object) reached first on each path up from type,
// the same one once; *native_base receives one of them. More than one is a layout
// conflict: an instance has room for a single native part.
static size_t count_native_bases(const pv_obj_type_t *type, const pv_obj_type_t **native_base) {
    if (!pv_obj_is_instance_type(type)) {
        // The caller must start *native_base at null. For C(A, B) with A(list) and B(list), the
        // path through A counts 1 and the one through B counts 0, so the total is 1; had B derived
        // from dict, it would be 2.
        if (type == &pv_type_object || type == *native_base) {
            return 0;
        }
        *native_base = type;
        return 1;
    }
    if (!PV_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return 0;
    }
    const void *parent = PV_OBJ_TYPE_GET_SLOT(type, parent);
    // The parent slot holds either a single type or a tuple of bases. Both start with an object
    // header, so the header's type tells which it is before either cast is relied on.
    if (((const pv_obj_base_t *)parent)->type != &pv_type_tuple) {
        return count_native_bases((const pv_obj_type_t *)parent, native_base);
    }
    const pv_obj_tuple_t *bases = (const pv_obj_tuple_t *)parent;
    size_t n = 0;
    for (size_t i = 0; i < bases->len; i++) {
        n += count_native_bases(as_type(bases->items[i]), native_base);
    }
    return n;
}

// The native base of a run-time class, or null.
static const pv_obj_type_t *instance_native_base(const pv_obj_type_t *cls) {
    const pv_obj_type_t *native_base = nullptr;
    // The count can be ignored: pv_obj_new_type refuses a class with more than one native base, so
    // the pointer is unambiguous.
    count_native_bases(cls, &native_base);
    return native_base;
}

// Makes the native part of an instance from the arguments, replacing the placeholder
// (or an earlier native part).
static void instance_init_native(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_type_t *cls = pv_obj_get_type(self_in);
    const pv_obj_type_t *native_base = pv_obj_is_instance_type(cls) ? instance_native_base(cls) : nullptr;
    // This covers an object that is not an instance of a run-time class as well as a class without
    // a native base, whose instances have no sub-object word to write to.
    if (native_base == nullptr) {
        pv_raise_TypeError(nullptr);
    }
    // The constructor gets the native type, not the run-time class, so it builds an ordinary
    // native object. The sub-object word changes only after it returns; if it raises, the
    // placeholder or earlier part stays.
    pv_obj_t native = PV_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    as_instance(self_in)->subobj[0] = native;
}

static pv_obj_t native_base_init_wrapper_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)self_in;
    // At least one argument is required, since args[0] must be the instance. Skipping it with args
    // + 1 leaves positional values and keyword pairs in the order the native constructor expects.
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, PV_OBJ_FUN_ARGS_MAX, true));
    instance_init_native(args[0], n_args - 1, n_kw, args + 1);
    return pv_const_none;
}

// Makes the native part as if the native type had been called without arguments, for callers that
// have none to pass on.
void pv_obj_instance_init_native(pv_obj_t self_in) {
    instance_init_native(self_in, 0, 0, nullptr);
}

// Returns the object itself when its type is exactly native_type, the native part when its class
// derives from that type, and null otherwise. The native part may still be the placeholder, so
// callers check it before use.
pv_obj_t pv_obj_cast_to_native_base(pv_obj_t self_in, const pv_obj_type_t *native_type) {
    const pv_obj_type_t *type = pv_obj_get_type(self_in);
    if (type == native_type) {
        return self_in;
    }
    // object is excluded because count_native_bases does not count it: an instance that derives
    // from object alone was allocated without a sub-object word, and reading subobj[0] would run
    // past its end.
    if (pv_obj_is_instance_type(type) && !pv_obj_is_instance_type(native_type) && native_type != &pv_type_object &&
        pv_obj_is_subclass_fast(PV_OBJ_FROM_PTR(type), PV_OBJ_FROM_PTR(native_type))) {
        return as_instance(self_in)->subobj[0];
    }
    return PV_OBJ_NULL;
}

void pv_obj_assert_native_inited(pv_obj_t native_obj) {
    if (native_obj == NATIVE_PLACEHOLDER) {
        pv_raise_NotImplementedError(PV_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// The native part of an instance whose lookup got the native answer.
static pv_obj_t native_subobj(pv_obj_t self_in) {
    // The sub-object word exists only for classes with a native base, so call this only after a
    // lookup answered PV_OBJ_SENTINEL or instance_native_base was not null.
    pv_obj_t native = as_instance(self_in)->subobj[0];
    pv_obj_assert_native_inited(native);
    return native;
}

// ---- class lookup -----------------------------------------------------------------------

// A member found in type's dictionary, converted as the lookup asks.
static void class_lookup_found(class_lookup_data *lookup, const pv_obj_type_t *type, pv_obj_t member) {
    pv_obj_t *dest = lookup->dest;
    // object does not count as native here, because its members act on the instance itself and
    // there is no separate part to pass them.
    bool is_native = !pv_obj_is_instance_type(type) && type != &pv_type_object;
    if (lookup->is_type) {
        // Members of a run-time class are seen through the class looked at (a classmethod
        // binds to it); a native class's own stay its own (its native methods then check
        // their self argument, as they cannot act on a run-time class's instance).
        const pv_obj_type_t *seen_from = is_native || lookup->obj == PV_OBJ_NULL ? type : as_type(lookup->obj);
        pv_convert_member_lookup(PV_OBJ_NULL, seen_from, member, dest);
        return;
    }
    pv_obj_t self = lookup->obj;
    if (is_native && self != PV_OBJ_NULL) {
        // A native member acts on the native part, never on the instance around it.
        pv_obj_t native = pv_obj_cast_to_native_base(self, type);
        if (native != PV_OBJ_NULL) {
            // Without this check, a list method called before super().__init__() has run would
            // receive the placeholder as if it were a list.
            pv_obj_assert_native_inited(native);
            self = native;
        }
    }
    // A property is handed back uncalled, since the lookup cannot tell a load from a store.
    // dest[1] is set only when the accessor must act on the native part, and property_apply reads
    // it that way.
    if (pv_obj_is_property(member)) {
        dest[0] = member;
        dest[1] = self != lookup->obj ? self : PV_OBJ_NULL;
        return;
    }
    pv_convert_member_lookup(self, type, member, dest);
}

// Whether a native type implements the slot at slot_offset itself.
static bool native_has_slot(const pv_obj_type_t *type, size_t slot_offset) {
    // A type stores a small index for each slot, counted from 1 as in pv_obj_new_type, so a zero
    // byte at the offset means that the slot is absent.
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    return slot_offset == PV_OBJ_TYPE_OFFSETOF_SLOT(iter) &&
           (type->flags & (PV_TYPE_FLAG_ITER_IS_ITERNEXT | PV_TYPE_FLAG_ITER_IS_CUSTOM)) != 0;
}

// Walks up from type until something answers. On return dest[0] is null for a miss,
// PV_OBJ_SENTINEL when a native slot answers, or else the member, with its self in dest[1]. The
// order is plain depth-first: for D(B, C) with B(A) and C(A) it is D, B, A, C, A, so a member of A
// hides an override in C.
void pv_obj_class_lookup(class_lookup_data *lookup, const pv_obj_type_t *type) {
    pv_obj_t *dest = lookup->dest;
    // Recursive calls share this dest and take a non-null dest[0] as "found", so the caller must
    // clear both words first.
    PV_ASSERT(dest[0] == PV_OBJ_NULL);
    for (;;) {
        bool is_native = !pv_obj_is_instance_type(type);
        // A native type that implements the special method answers without a dictionary
        // lookup; the caller applies the slot to the native part.
        if (lookup->slot_offset != 0 && is_native && native_has_slot(type, lookup->slot_offset)) {
            dest[0] = PV_OBJ_SENTINEL;
            return;
        }
        if (PV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            const pv_obj_dict_t *locals = PV_OBJ_TYPE_GET_SLOT(type, locals_dict);
            PV_ASSERT(is_class_dict(PV_OBJ_FROM_PTR(locals)));
            // A run-time class's own dictionary is searched before its parents, which is what lets
            // it override both inherited members and native slots further up.
            pv_map_elem_t *elem = pv_obj_lookup_name((pv_map_t *)&locals->map, lookup->attr);
            if (elem != nullptr) {
                class_lookup_found(lookup, type, elem->value);
                return;
            }
        }
        // The native part may answer through its own attribute slot (once, at its own type).
        if (is_native && type != &pv_type_object && lookup->obj != PV_OBJ_NULL && !lookup->is_type) {
            pv_obj_t native = pv_obj_cast_to_native_base(lookup->obj, type);
            // The placeholder is skipped rather than refused, so a name that no class defines ends
            // as an ordinary miss even before the native part exists.
            if (native != PV_OBJ_NULL && native != NATIVE_PLACEHOLDER && pv_obj_get_type(native) == type) {
                pv_load_method_maybe(native, lookup->attr, dest);
                if (dest[0] != PV_OBJ_NULL) {
                    return;
                }
            }
        }
        if (!PV_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = PV_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const pv_obj_base_t *)parent)->type == &pv_type_tuple) {
            // Depth-first through every base but the last, which the loop continues with.
            const pv_obj_tuple_t *bases = (const pv_obj_tuple_t *)parent;
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const pv_obj_type_t *base = as_type(bases->items[i]);
                // A lookup that starts at object would search its dictionary, and its defaults
                // would then win over the bases that come later in the tuple.
                if (base == &pv_type_object) {
                    continue;
                }
                pv_obj_class_lookup(lookup, base);
                if (dest[0] != PV_OBJ_NULL) {
                    return;
                }
            }
            // An empty tuple must stop here, as bases->len - 1 would wrap round to a huge index.
            if (bases->len == 0) {
                return;
            }
            type = as_type(bases->items[bases->len - 1]);
        } else {
            type = (const pv_obj_type_t *)parent;
        }
        // Stopping short of object keeps its default members from counting as found. Callers rely
        // on the miss to go on to __getattr__ or the identity hash, and super_lookup searches
        // object's dictionary itself.
        if (type == &pv_type_object) {
            return;
        }
    }
}

// Looks attr up for an instance through its class.
static void instance_lookup(pv_obj_t self_in, qstr attr, size_t slot_offset, pv_obj_t *dest) {
    // pv_obj_class_lookup asserts on a clear dest[0], and many callers pass uninitialised arrays,
    // so clearing belongs here.
    dest[0] = PV_OBJ_NULL;
    dest[1] = PV_OBJ_NULL;
    class_lookup_data lookup = {self_in, attr, slot_offset, dest, false};
    pv_obj_class_lookup(&lookup, pv_obj_get_type(self_in));
}

// ---- instance creation ---------------------------------------------------------------------

pv_obj_t pv_obj_new_instance(const pv_obj_type_t *cls, const pv_obj_type_t **native_base) {
    *native_base = nullptr;
    // The count, 0 or 1, is also the number of extra words allocated after the fixed part, so
    // subobj[0] exists only when it is 1.
    size_t n_native = count_native_bases(cls, native_base);
    PV_ASSERT(n_native <= 1);
    pv_obj_instance_t *o = pv_obj_malloc_var(pv_obj_instance_t, pv_obj_t, n_native, cls);
    pv_map_init(&o->members, 0);
    if (n_native != 0) {
        o->subobj[0] = NATIVE_PLACEHOLDER;
    }
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_instance_make_new(const pv_obj_type_t *self, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    PV_ASSERT(pv_obj_is_instance_type(self));
    // There is no instance yet, so the lookup runs with a null object and __new__ comes back
    // without a self. Asking for the make_new slot lets a native base answer with the sentinel,
    // which is handled like finding no __new__ at all.
    pv_obj_t found[2] = {PV_OBJ_NULL, PV_OBJ_NULL};
    class_lookup_data lookup = {PV_OBJ_NULL, PV_QSTR___new__, PV_OBJ_TYPE_OFFSETOF_SLOT(make_new), found, false};
    pv_obj_class_lookup(&lookup, self);

    pv_obj_t obj;
    if (found[0] == PV_OBJ_NULL || found[0] == PV_OBJ_SENTINEL) {
        const pv_obj_type_t *native_base;
        obj = pv_obj_new_instance(self, &native_base);
    } else {
        // A Python __new__ gets the class in front of the arguments.
        size_t n_words = n_args + 2 * n_kw;
        // The common call without arguments needs only the class, so it avoids the temporary
        // array.
        if (n_words == 0) {
            obj = pv_call_function_1(found[0], PV_OBJ_FROM_PTR(self));
        } else {
            // Keywords take two words each, name and value. Two positional arguments and one
            // keyword make n_words 4 and the array 5 words, with the class first; n_args grows by
            // one while n_kw stays.
            pv_obj_t *all = m_new(pv_obj_t, 1 + n_words);
            all[0] = PV_OBJ_FROM_PTR(self);
            memcpy(all + 1, args, n_words * sizeof(pv_obj_t));
            obj = pv_call_function_n_kw(found[0], n_args + 1, n_kw, all);
            m_del(pv_obj_t, all, 1 + n_words);
        }
        // Something other than an instance of exactly this class is not initialised.
        if (pv_obj_get_type(obj) != self) {
            return obj;
        }
    }

    // The same lookup record is reused, so dest must be cleared again. The slot offset is now 0
    // because a native base's make_new must not pass for an __init__; it is used in the last step
    // instead.
    found[0] = found[1] = PV_OBJ_NULL;
    lookup.obj = obj;
    lookup.attr = PV_QSTR___init__;
    lookup.slot_offset = 0;
    pv_obj_class_lookup(&lookup, self);
    if (found[0] != PV_OBJ_NULL) {
        pv_obj_t result = call_found(found, n_args, n_kw, args);
        if (result != pv_const_none) {
            pv_raise_TypeError_varg(PV_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    pv_obj_get_type_str(result));
        }
    }

    // A native part that no super().__init__() made is made from the same arguments.
    if (instance_native_base(self) != nullptr && as_instance(obj)->subobj[0] == NATIVE_PLACEHOLDER) {
        // For class L(list) without an __init__, L([1, 2]) comes here and list's constructor
        // receives the same [1, 2]. The native-base test has to come before the read of subobj[0],
        // because instances without a native base have no such word.
        instance_init_native(obj, n_args, n_kw, args);
    }
    return obj;
}

// ---- instance attributes --------------------------------------------------------------------

// Names that never reach __getattr__: the accessor and descriptor protocols look them up
// and must not be handed a made-up answer.
static constexpr uint16_t getattr_exempt_names[] = {
    PV_QSTR___getattr__, PV_QSTR___delete__, PV_QSTR___get__, PV_QSTR___set__,
    PV_QSTR___delattr__, PV_QSTR___set_name__, PV_QSTR___setattr__,
};

static bool is_getattr_exempt(qstr attr) {
    for (uint16_t name : getattr_exempt_names) {
        if (attr == name) {
            return true;
        }
    }
    return false;
}

// Calls entry `which` (0 getter, 1 setter, 2 deleter) of the property a class lookup
// found; found[1], when set, is the native part it applies to instead of self_in. A None
// entry is a failure for the caller to report (false).
static bool property_apply(const pv_obj_t *found, pv_obj_t self_in, size_t which, pv_obj_t value, pv_obj_t *result) {
    // pv_obj_property_get gives the three accessors in the order getter, setter, deleter, which is
    // the meaning of which.
    pv_obj_t fun = pv_obj_property_get(found[0])[which];
    if (fun == pv_const_none) {
        return false;
    }
    pv_obj_t target = found[1] != PV_OBJ_NULL ? found[1] : self_in;
    // A setter's return value is dropped and *result is left untouched, so only a getter's caller
    // may read it.
    if (which == 1) {
        pv_call_function_2(fun, target, value);
    } else {
        *result = pv_call_function_1(fun, target);
    }
    return true;
}

// Tries the instance's own members, then __dict__, the class and its bases together with the
// native part, and last __getattr__. An instance member therefore hides a property or descriptor
// of the same name. If nothing answers, dest[0] stays null.
static void instance_load_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    pv_obj_instance_t *self = as_instance(self_in);
    pv_map_elem_t *elem = pv_obj_lookup_name(&self->members, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == PV_QSTR___dict__) {
        // The result is a read-only snapshot: attributes set later do not show up in it.
        dest[0] = new_fixed_dict_copy(&self->members);
        return;
    }
    // The usual method load: a Python function in the class's own dictionary, which
    // the class lookup below would bind to the instance just so.
    const pv_obj_type_t *cls = self->base.type;
    if (PV_OBJ_TYPE_HAS_SLOT(cls, locals_dict)) {
        pv_map_elem_t *member = pv_obj_lookup_name((pv_map_t *)&PV_OBJ_TYPE_GET_SLOT(cls, locals_dict)->map, attr);
        // Only an exact bytecode function may take this shortcut. Properties, static methods and
        // other descriptors need the conversion and accessor steps below.
        if (member != nullptr && pv_obj_is_type(member->value, &pv_type_fun_bc)) {
            dest[0] = member->value;
            dest[1] = self_in;
            return;
        }
    }
    instance_lookup(self_in, attr, 0, dest);
    if (dest[0] != PV_OBJ_NULL) {
        // The lookup returned the property itself, so its getter runs here and dest[1] is cleared:
        // the value is a finished result, not a method waiting for a self.
        if (pv_obj_is_property(dest[0])) {
            pv_obj_t value = PV_OBJ_NULL;
            if (!property_apply(dest, self_in, 0, PV_OBJ_NULL, &value)) {
                pv_raise_AttributeError(PV_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = value;
            dest[1] = PV_OBJ_NULL;
        } else if ((self->base.type->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && dest[1] == PV_OBJ_NULL) {
            // A descriptor: member.__get__(instance, type(instance)).
            pv_obj_t get[4];
            // The method goes to get[0] and its self to get[1], which leaves get[2] and get[3] for
            // the two arguments. A member without __get__ is returned unchanged.
            pv_load_method_maybe(dest[0], PV_QSTR___get__, get);
            if (get[0] != PV_OBJ_NULL) {
                get[2] = self_in;
                get[3] = PV_OBJ_FROM_PTR(self->base.type);
                dest[0] = pv_call_method_n_kw(2, 0, get);
            }
        }
        return;
    }
    // __getattr__ is the last resort and sees only names that everything above missed. It is
    // searched for whether or not the class has the special-accessor flag.
    if (!is_getattr_exempt(attr)) {
        pv_obj_t getattr[3];
        instance_lookup(self_in, PV_QSTR___getattr__, 0, getattr);
        if (getattr[0] != PV_OBJ_NULL) {
            getattr[2] = PV_OBJ_NEW_QSTR(attr);
            dest[0] = pv_call_method_n_kw(1, 0, getattr);
        }
    }
}

// Store (value set) or delete (value null); dest[0] becomes null when handled.
static void instance_store_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    pv_obj_instance_t *self = as_instance(self_in);
    pv_obj_t value = dest[1];
    bool is_store = value != PV_OBJ_NULL;
    // Without the flag, neither the class nor a base it inherited the flag from has accessors, so
    // the common store skips these lookups. With it the order is property, descriptor, __setattr__
    // or __delattr__, and finally the member map.
    if (self->base.type->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) {
        pv_obj_t member[2];
        instance_lookup(self_in, attr, 0, member);
        if (member[0] != PV_OBJ_NULL && pv_obj_is_property(member[0])) {
            pv_obj_t unused;
            // A property without the needed setter or deleter leaves dest[0] set, which the caller
            // sees as a failure. Returning either way keeps a member of the same name from being
            // created behind the property.
            if (property_apply(member, self_in, is_store ? 1 : 2, value, &unused)) {
                dest[0] = PV_OBJ_NULL;
            }
            return;
        }
        // A null dest[1] marks a member that was not bound as a method; only such a value can be a
        // descriptor here.
        if (member[0] != PV_OBJ_NULL && member[1] == PV_OBJ_NULL) {
            // A descriptor: member.__set__(instance, value) or member.__delete__(instance).
            pv_obj_t desc[4];
            pv_load_method_maybe(member[0], is_store ? PV_QSTR___set__ : PV_QSTR___delete__, desc);
            if (desc[0] != PV_OBJ_NULL) {
                desc[2] = self_in;
                desc[3] = value;
                // A delete passes one argument fewer, so the null in desc[3] never reaches
                // __delete__.
                pv_call_method_n_kw(is_store ? 2 : 1, 0, desc);
                dest[0] = PV_OBJ_NULL;
                return;
            }
        }
        pv_obj_t accessor[4];
        instance_lookup(self_in, is_store ? PV_QSTR___setattr__ : PV_QSTR___delattr__, 0, accessor);
        if (accessor[0] != PV_OBJ_NULL) {
            accessor[2] = PV_OBJ_NEW_QSTR(attr);
            accessor[3] = value;
            pv_call_method_n_kw(is_store ? 2 : 1, 0, accessor);
            dest[0] = PV_OBJ_NULL;
            return;
        }
    }
    pv_obj_t key = PV_OBJ_NEW_QSTR(attr);
    if (is_store) {
        // Replacing an existing attribute is the common store: its slot is found first.
        pv_map_elem_t *elem = pv_obj_lookup_name(&self->members, attr);
        if (elem == nullptr) {
            // The added entry is filled in just below, so a new attribute and a replaced one share
            // the same store.
            elem = pv_map_lookup(&self->members, key, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        elem->value = value;
        dest[0] = PV_OBJ_NULL;
    } else if (pv_map_lookup(&self->members, key, PV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        // Deleting a name that is not there leaves dest[0] set, and the caller takes that as a
        // missing attribute.
        dest[0] = PV_OBJ_NULL;
    }
}

// dest selects the operation: a null dest[0] is a load; otherwise dest[1] is the value to store,
// or null for a delete.
void pv_obj_instance_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] == PV_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

// ---- special methods --------------------------------------------------------------------------

static void instance_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    // The exception flag is masked off for the comparisons only; kind keeps it for the native
    // printer.
    pv_print_kind_t base_kind = (pv_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    pv_obj_t found[2];
    instance_lookup(self_in, base_kind == PRINT_STR ? PV_QSTR___str__ : PV_QSTR___repr__,
                    PV_OBJ_TYPE_OFFSETOF_SLOT(print), found);
    // str falls back to __repr__ only when neither a __str__ nor a native print slot answered.
    if (found[0] == PV_OBJ_NULL && base_kind == PRINT_STR) {
        instance_lookup(self_in, PV_QSTR___repr__, PV_OBJ_TYPE_OFFSETOF_SLOT(print), found);
    }
    if (found[0] == PV_OBJ_SENTINEL) {
        pv_obj_t native = native_subobj(self_in);
        if (pv_obj_is_native_exception_instance(native)) {
            // The exception prints under the class's name, not its native base's.
            if (base_kind != PRINT_STR) {
                pv_print_str(print, qstr_str(pv_obj_get_type_name(self_in)));
            }
            kind = (pv_print_kind_t)(kind | PRINT_EXC_SUBCLASS);
        }
        pv_obj_print_helper(print, native, kind);
    } else if (found[0] != PV_OBJ_NULL) {
        // The returned string is the finished text, so it prints in str form; repr form would put
        // quotes around it.
        pv_obj_print_helper(print, pv_call_method_n_kw(0, 0, found), PRINT_STR);
    } else {
        pv_cprintf(print, PV_ERROR_TEXT("<%q object at %p>"), pv_obj_get_type_name(self_in), PV_OBJ_TO_PTR(self_in));
    }
}

// The native unary operation on a native part; null when unsupported.
static pv_obj_t native_unary_op(pv_unary_op_t op, pv_obj_t native) {
    if (op == PV_UNARY_OP_HASH && (pv_obj_is_small_int(native) || pv_obj_is_str_or_bytes(native))) {
        // These hash by value outside their type's slot.
        return pv_obj_hash(native);
    }
    const pv_obj_type_t *type = pv_obj_get_type(native);
    return PV_OBJ_TYPE_HAS_SLOT(type, unary_op) ? PV_OBJ_TYPE_GET_SLOT(type, unary_op)(op, native) : PV_OBJ_NULL;
}

static pv_obj_t instance_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    // Operations without a method name cannot be overridden by a class and are reported as
    // unsupported.
    qstr name = pv_unary_op_method_name[op];
    if (name == PV_QSTRnull) {
        return PV_OBJ_NULL;
    }
    pv_obj_t found[2];
    instance_lookup(self_in, name, PV_OBJ_TYPE_OFFSETOF_SLOT(unary_op), found);
    if (found[0] == PV_OBJ_SENTINEL) {
        return native_unary_op(op, native_subobj(self_in));
    }
    if (found[0] == PV_OBJ_NULL) {
        // The null result lets the caller apply its own default for the operation; only hashing
        // has a fallback here.
        if (op != PV_UNARY_OP_HASH) {
            return PV_OBJ_NULL;
        }
        // Without __hash__: unhashable when the class defines equality, else by identity.
        pv_obj_t eq[2];
        // With slot offset 0, a native binary_op slot does not count as defined equality; the
        // search is for __eq__ by name.
        instance_lookup(self_in, PV_QSTR___eq__, 0, eq);
        return eq[0] != PV_OBJ_NULL ? PV_OBJ_NULL : PV_OBJ_NEW_SMALL_INT((pv_int_t)self_in);
    }
    pv_obj_t result = pv_call_method_n_kw(0, 0, found);
    // __hash__ may return an integer wider than a machine word, so the value is cut down to fit
    // the small integer that is expected.
    if (op == PV_UNARY_OP_HASH) {
        return PV_OBJ_NEW_SMALL_INT(pv_obj_get_int_truncated(result));
    }
    if (op == PV_UNARY_OP_INT_MAYBE && !pv_obj_is_small_int(result) && !pv_obj_is_type(result, &pv_type_int)) {
        pv_raise_TypeError(nullptr);
    }
    return result;
}

// Returns null whenever this operand cannot do the operation, so that the caller can go on to
// other ways. A native slot gets the native part as its left operand, while a Python method is
// bound to the instance.
static pv_obj_t instance_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    qstr name = pv_binary_op_method_name[op];
    if (name == PV_QSTRnull) {
        return PV_OBJ_NULL;
    }
    pv_obj_t found[3];
    instance_lookup(lhs_in, name, PV_OBJ_TYPE_OFFSETOF_SLOT(binary_op), found);
    if (found[0] == PV_OBJ_SENTINEL) {
        pv_obj_t native = native_subobj(lhs_in);
        const pv_obj_type_t *type = pv_obj_get_type(native);
        if (!PV_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            return PV_OBJ_NULL;
        }
        // An operand of a class with the same native base takes part by its native part.
        pv_obj_t rhs_native = pv_obj_cast_to_native_base(rhs_in, type);
        // The cast returns rhs_in itself when it already has the native type, and then nothing
        // needs replacing. With class T(tuple), adding two T instances passes two plain tuples to
        // pv_obj_tuple_binary_op, which would refuse a T on the right, and the sum is a plain
        // tuple.
        if (rhs_native != PV_OBJ_NULL && rhs_native != rhs_in) {
            pv_obj_assert_native_inited(rhs_native);
            rhs_in = rhs_native;
        }
        pv_obj_t result = PV_OBJ_TYPE_GET_SLOT(type, binary_op)(op, native, rhs_in);
        // A reversed operation arrives with its operands swapped: for 10 - x, native is x's native
        // part and rhs_in is 10.
        if (result == PV_OBJ_NULL && op >= PV_BINARY_OP_REVERSE_OR && op <= PV_BINARY_OP_REVERSE_POWER) {
            // Native types implement the plain forms only: `other op native part`.
            const pv_obj_type_t *other = pv_obj_get_type(rhs_in);
            if (!pv_obj_is_instance_type(other) && PV_OBJ_TYPE_HAS_SLOT(other, binary_op)) {
                // The subtraction relies on the reversed operators being numbered in the same
                // order as the plain ones. If x holds 3, reversed subtraction becomes plain
                // subtraction and the slot receives 10 and 3 in that order.
                pv_binary_op_t plain = (pv_binary_op_t)(op - (PV_BINARY_OP_REVERSE_OR - PV_BINARY_OP_OR));
                result = PV_OBJ_TYPE_GET_SLOT(other, binary_op)(plain, rhs_in, native);
            }
        }
        return result;
    }
    if (found[0] == PV_OBJ_NULL) {
        return PV_OBJ_NULL;
    }
    found[2] = rhs_in;
    pv_obj_t result = pv_call_method_n_kw(1, 0, found);
    // NotImplemented is turned into the null that means "unsupported", the same answer as a
    // missing method.
    if (result == pv_const_notimplemented) {
        return PV_OBJ_NULL;
    }
    // __contains__ may return any object, but the in operator must yield a bool.
    if (op == PV_BINARY_OP_CONTAINS) {
        return PV_OBJ_NEW_BOOL(pv_obj_is_true(result));
    }
    return result;
}

static pv_obj_t instance_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    // value selects the operation: the sentinel is a load, null a delete, and anything else the
    // value to store.
    qstr name = value == PV_OBJ_SENTINEL ? PV_QSTR___getitem__
              : value == PV_OBJ_NULL     ? PV_QSTR___delitem__
                                         : PV_QSTR___setitem__;
    pv_obj_t found[4];
    instance_lookup(self_in, name, PV_OBJ_TYPE_OFFSETOF_SLOT(subscr), found);
    if (found[0] == PV_OBJ_SENTINEL) {
        pv_obj_t native = native_subobj(self_in);
        const pv_obj_type_t *type = pv_obj_get_type(native);
        return PV_OBJ_TYPE_HAS_SLOT(type, subscr) ? PV_OBJ_TYPE_GET_SLOT(type, subscr)(native, index, value)
                                                  : PV_OBJ_NULL;
    }
    if (found[0] == PV_OBJ_NULL) {
        return PV_OBJ_NULL;
    }
    found[2] = index;
    if (value == PV_OBJ_SENTINEL) {
        return pv_call_method_n_kw(1, 0, found);
    }
    found[3] = value;
    // A delete passes the index alone, so the null in found[3] is not handed to __delitem__.
    pv_call_method_n_kw(value == PV_OBJ_NULL ? 1 : 2, 0, found);
    // The method's own result is dropped, but null would mean "unsupported", so None reports
    // success.
    return pv_const_none;
}

pv_obj_t pv_obj_instance_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_obj_t found[2];
    instance_lookup(self_in, PV_QSTR___call__, PV_OBJ_TYPE_OFFSETOF_SLOT(call), found);
    if (found[0] == PV_OBJ_SENTINEL) {
        return pv_call_function_n_kw(native_subobj(self_in), n_args, n_kw, args);
    }
    if (found[0] == PV_OBJ_NULL) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' object isn't callable"), pv_obj_get_type_name(self_in));
    }
    // call_found is used because __call__ may have been found without a self, for example as a
    // static method.
    return call_found(found, n_args, n_kw, args);
}

// Every run-time class fills its call slot, so the slot says nothing about whether instances can
// be called; the lookup does. A native base with a call slot counts too, even while its part is
// still the placeholder.
bool pv_obj_instance_is_callable(pv_obj_t self_in) {
    pv_obj_t found[2];
    instance_lookup(self_in, PV_QSTR___call__, PV_OBJ_TYPE_OFFSETOF_SLOT(call), found);
    return found[0] != PV_OBJ_NULL;
}

pv_obj_t pv_obj_instance_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    pv_obj_t found[2];
    instance_lookup(self_in, PV_QSTR___iter__, PV_OBJ_TYPE_OFFSETOF_SLOT(iter), found);
    // Null tells the caller that the class offers no iterator of its own.
    if (found[0] == PV_OBJ_NULL) {
        return PV_OBJ_NULL;
    }
    if (found[0] != PV_OBJ_SENTINEL) {
        return pv_call_method_n_kw(0, 0, found);
    }
    pv_obj_t native = native_subobj(self_in);
    const pv_obj_type_t *type = pv_obj_get_type(native);
    // Such a native object is its own iterator, so no buffer is needed.
    if (type->flags & PV_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return native;
    }
    if (!PV_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return PV_OBJ_NULL;
    }
    pv_getiter_fun_t getiter = (type->flags & PV_TYPE_FLAG_ITER_IS_CUSTOM) ? PV_OBJ_TYPE_GET_SLOT(type, iter_custom)->getiter
                                                                         : PV_OBJ_TYPE_GET_SLOT(type, iter);
    // Native getiter functions such as pv_obj_tuple_getiter write their state into the buffer
    // unconditionally, so a caller that passes none gets one on the heap.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(pv_obj_iter_buf_t);
    }
    return getiter(native, iter_buf);
}

// Only a native part can expose memory.
static pv_int_t instance_get_buffer(pv_obj_t self_in, pv_buffer_info_t *bufinfo, pv_uint_t flags) {
    // A result of 1 reports that there is no buffer. The native-base test must come first, because
    // native_subobj reads a word that other instances lack.
    if (instance_native_base(pv_obj_get_type(self_in)) == nullptr) {
        return 1;
    }
    pv_obj_t native = native_subobj(self_in);
    const pv_obj_type_t *type = pv_obj_get_type(native);
    if (!PV_OBJ_TYPE_HAS_SLOT(type, buffer)) {
        return 1;
    }
    return PV_OBJ_TYPE_GET_SLOT(type, buffer)(native, bufinfo, flags);
}

// ---- class creation ------------------------------------------------------------------------

// Whether a class dictionary entry makes attribute access look for accessors: the
// attribute hooks, a property, or anything with a descriptor method (looked up with
// every exception caught).
static bool is_special_accessor(pv_obj_t key, pv_obj_t value) {
    // Keys are compared by content, since a dictionary passed to type() may hold strings that are
    // not interned. __getattr__ is not listed because instance_load_attr looks for it regardless
    // of the flag.
    if (pv_obj_is_str(key) && (pv_obj_str_equal(key, PV_OBJ_NEW_QSTR(PV_QSTR___setattr__)) ||
                               pv_obj_str_equal(key, PV_OBJ_NEW_QSTR(PV_QSTR___delattr__)))) {
        return true;
    }
    if (pv_obj_is_property(value)) {
        return true;
    }
    static constexpr uint16_t descriptor_names[] = {PV_QSTR___get__, PV_QSTR___set__, PV_QSTR___delete__};
    for (uint16_t name : descriptor_names) {
        pv_obj_t dest[2];
        pv_load_method_protected(value, name, dest, true);
        if (dest[0] != PV_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

static bool map_slot_live(const pv_map_t *map, size_t i) {
    // An ordered map fills its table from the front without gaps, so used bounds its live entries;
    // a hashed map has holes that must be tested one by one.
    return map->is_ordered ? i < map->used : pv_map_slot_is_filled(map, i);
}

// Builds a class from a name, a tuple of bases and a dictionary. The bases are checked first, then
// the type record is filled in, and only then does the dictionary scan look for accessors. The
// __set_name__ hooks run last, because they receive the finished class.
pv_obj_t pv_obj_new_type(qstr name, pv_obj_t bases_in, pv_obj_t locals_in) {
    const pv_obj_tuple_t *bases = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(bases_in);
    uint16_t flags = PV_TYPE_FLAG_INSTANCE_TYPE | PV_TYPE_FLAG_EQ_NOT_REFLEXIVE | PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
                     PV_TYPE_FLAG_EQ_HAS_NEQ_TEST;
    for (size_t i = 0; i < bases->len; i++) {
        if (!is_type_obj(bases->items[i])) {
            pv_raise_TypeError(nullptr);
        }
        const pv_obj_type_t *base = as_type(bases->items[i]);
        // Instances of the new class may need the base's constructor, so a type that cannot be
        // instantiated cannot be a base either.
        if (!PV_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            pv_raise_TypeError_varg(PV_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        // The flag is copied down once, at creation, so attribute access can test a single class
        // instead of the whole chain. type_store_attr has to protect this copy.
        flags |= base->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }
    // Checked before anything is changed, so a refused class leaves its bases as they were.
    const pv_obj_type_t *native_base = nullptr;
    size_t n_native = 0;
    for (size_t i = 0; i < bases->len; i++) {
        // native_base carries over from one base to the next, so two bases that share a native
        // type count it once.
        n_native += count_native_bases(as_type(bases->items[i]), &native_base);
    }
    if (n_native > 1) {
        pv_raise_TypeError(PV_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // The block must start zeroed, since a zero slot index means "absent" for the parent and
    // protocol slots that may stay unset. It must also have room for all twelve slots set below.
    pv_obj_type_t *cls = (pv_obj_type_t *)m_malloc0(PV_OBJ_FULL_TYPE_BYTES);
    cls->base.type = &pv_type_type;
    cls->flags = flags;
    cls->name = (uint16_t)name;
    // The fixed slot order of every run-time class.
    PV_OBJ_TYPE_SET_SLOT(cls, make_new, pv_obj_instance_make_new, 1);
    // These generic slots are set whether or not the class defines the matching methods, so a
    // filled slot does not prove support; each function looks the method up when it is called.
    PV_OBJ_TYPE_SET_SLOT(cls, print, instance_print, 2);
    PV_OBJ_TYPE_SET_SLOT(cls, call, pv_obj_instance_call, 3);
    PV_OBJ_TYPE_SET_SLOT(cls, unary_op, instance_unary_op, 4);
    PV_OBJ_TYPE_SET_SLOT(cls, binary_op, instance_binary_op, 5);
    PV_OBJ_TYPE_SET_SLOT(cls, attr, pv_obj_instance_attr, 6);
    PV_OBJ_TYPE_SET_SLOT(cls, subscr, instance_subscr, 7);
    PV_OBJ_TYPE_SET_SLOT(cls, iter, pv_obj_instance_getiter, 8);
    PV_OBJ_TYPE_SET_SLOT(cls, buffer, instance_get_buffer, 9);
    // The class keeps the given dictionary itself, not a copy, so later stores on the class go
    // into that same object.
    PV_OBJ_TYPE_SET_SLOT(cls, locals_dict, (const pv_obj_dict_t *)PV_OBJ_TO_PTR(locals_in), 10);
    if (bases->len > 0) {
        // A single base is stored directly and several as their tuple; the code that follows the
        // parent slot tells them apart by the header's type. A class without bases has no parent
        // slot.
        const void *parent = bases->len == 1 ? PV_OBJ_TO_PTR(bases->items[0]) : PV_OBJ_TO_PTR(bases_in);
        PV_OBJ_TYPE_SET_SLOT(cls, parent, parent, 11);
        const pv_obj_type_t *first = as_type(bases->items[0]);
        // The protocol comes from the first base alone; those of later bases are not consulted.
        if (PV_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            PV_OBJ_TYPE_SET_SLOT(cls, protocol, PV_OBJ_TYPE_GET_SLOT(first, protocol), 12);
        }
    }
    for (size_t i = 0; i < bases->len; i++) {
        const pv_obj_type_t *base = as_type(bases->items[i]);
        if (pv_obj_is_instance_type(base)) {
            // Only run-time classes are marked. They were allocated writable, so the const_cast
            // holds for them, while native types may be constants. type_store_attr reads the mark.
            const_cast<pv_obj_type_t *>(base)->flags |= PV_TYPE_FLAG_IS_SUBCLASSED;
        }
    }

    // The dictionary: accessors, and the entries that want __set_name__ (key, value pairs).
    pv_map_t *locals = pv_obj_dict_get_map(locals_in);
    // Hooks are collected here and called after the loop, because __set_name__ can run Python code
    // that changes the dictionary while its table is being walked.
    pv_obj_t set_name_entries = PV_OBJ_NULL;
    for (size_t i = 0; i < locals->alloc; i++) {
        if (!map_slot_live(locals, i)) {
            continue;
        }
        pv_obj_t key = locals->table[i].key;
        pv_obj_t value = locals->table[i].value;
        if (!(cls->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && is_special_accessor(key, value)) {
            cls->flags |= PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
        }
        pv_obj_t dest[2];
        // The value may be any object, and its own attribute code could raise; the protected load
        // turns that into "no hook" instead of failing the class.
        pv_load_method_protected(value, PV_QSTR___set_name__, dest, true);
        if (dest[0] != PV_OBJ_NULL) {
            if (set_name_entries == PV_OBJ_NULL) {
                set_name_entries = pv_obj_new_list(0, nullptr);
            }
            pv_obj_list_append(set_name_entries, key);
            pv_obj_list_append(set_name_entries, value);
        }
    }

    // __new__ is a static method even when written as a plain function.
    if (!locals->is_fixed) {
        pv_map_elem_t *elem = pv_map_lookup(locals, PV_OBJ_NEW_QSTR(PV_QSTR___new__), PV_MAP_LOOKUP);
        if (elem != nullptr && (pv_obj_is_type(elem->value, &pv_type_fun_bc) ||
                                pv_obj_is_type(elem->value, &pv_type_closure))) {
            // The static wrapper keeps a lookup from putting a self in front of the class, which
            // pv_obj_instance_make_new already passes as first argument. Values that are already
            // wrapped fail the type tests above and are left alone.
            pv_obj_static_class_method_t *sm = pv_obj_malloc(pv_obj_static_class_method_t, &pv_type_staticmethod);
            sm->fun = elem->value;
            elem->value = PV_OBJ_FROM_PTR(sm);
        }
    }

    pv_obj_t new_class = PV_OBJ_FROM_PTR(cls);
    if (set_name_entries != PV_OBJ_NULL) {
        const pv_obj_list_t *entries = (const pv_obj_list_t *)PV_OBJ_TO_PTR(set_name_entries);
        // Entries come in pairs, key then value, so the step is 2 and the hook is loaded from the
        // second. It is called with the class and the name, in that order.
        for (size_t i = 0; i + 1 < entries->len; i += 2) {
            pv_obj_t dest[4];
            pv_load_method(entries->items[i + 1], PV_QSTR___set_name__, dest);
            dest[2] = new_class;
            dest[3] = entries->items[i];
            pv_call_method_n_kw(2, 0, dest);
        }
    }
    return new_class;
}

// Puts the locals back after the class body, on both the normal and the raise path.
struct restore_locals_t {
    // This must remain the first member, because restore_locals casts the node pointer back to the
    // whole record.
    nlr_jump_callback_node_t node;
    pv_obj_dict_t *locals;
};

static void restore_locals(nlr_jump_callback_node_t *node) {
    pv_locals_set(((restore_locals_t *)node)->locals);
}

// args[0] is the function holding the class body, args[1] the name, and the rest are the bases.
// The body runs with an empty dictionary as its locals, so whatever it defines becomes the class's
// members.
pv_obj_t pv_builtin___build_class__(size_t n_args, const pv_obj_t *args) {
    pv_obj_t class_locals = pv_obj_new_dict(0);
    restore_locals_t saved;
    saved.locals = pv_locals_get();
    // The callback is registered before the locals are switched, so a body that raises cannot
    // leave the class's dictionary in place as the current locals.
    nlr_push_jump_callback(&saved.node, restore_locals);
    pv_locals_set((pv_obj_dict_t *)PV_OBJ_TO_PTR(class_locals));
    pv_obj_t cell = pv_call_function_0(args[0]);
    nlr_pop_jump_callback(true);

    // The metaclass is the type of the first base, or type when there are no bases. For class C(A,
    // B), n_args is 4 and the bases tuple takes the two words from args + 2.
    pv_obj_t meta = n_args == 2 ? PV_ROM_PTR(&pv_type_type) : PV_OBJ_FROM_PTR(pv_obj_get_type(args[2]));
    pv_obj_t meta_args[3] = {args[1], pv_obj_new_tuple(n_args - 2, args + 2), class_locals};
    pv_obj_t new_class = pv_call_function_n_kw(meta, 3, 0, meta_args);
    // The implicit __class__ cell of zero-argument super().
    if (pv_obj_is_type(cell, &pv_type_cell)) {
        // The cell can be filled only now, since the class comes into being in the metaclass call.
        pv_obj_cell_set(cell, new_class);
    }
    return new_class;
}
PV_DEFINE_CONST_FUN_OBJ_VAR(pv_builtin___build_class___obj, 2, pv_builtin___build_class__);

// ---- the type type ----------------------------------------------------------------------------

static void type_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_cprintf(print, PV_ERROR_TEXT("<class '%q'>"), (qstr)as_type(self_in)->name);
}

// type(obj) gives its type; type(name, bases, dict) makes a class.
static pv_obj_t type_make_new(const pv_obj_type_t *type_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 3, false));
    }
    if (n_args == 1) {
        return PV_OBJ_FROM_PTR(pv_obj_get_type(args[0]));
    }
    if (n_args != 3) {
        pv_raise_TypeError(PV_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    // Only the containers are checked here; pv_obj_new_type examines the individual bases.
    if (!pv_obj_is_str(args[0]) || !pv_obj_is_type(args[1], &pv_type_tuple) || !is_class_dict(args[2])) {
        pv_raise_TypeError(nullptr);
    }
    return pv_obj_new_type(pv_obj_str_get_qstr(args[0]), args[1], args[2]);
}

// Calling a type makes an instance through its make_new slot.
static pv_obj_t type_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_type_t *self = as_type(self_in);
    if (!PV_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return PV_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Gives (object,) when no parent is recorded, a one-item tuple for a single parent, the stored
// tuple for several, and an empty tuple for object itself.
static pv_obj_t type_bases(const pv_obj_type_t *self) {
    if (self == &pv_type_object) {
        return pv_const_empty_tuple;
    }
    pv_obj_t parent = PV_ROM_PTR(&pv_type_object);
    if (PV_OBJ_TYPE_HAS_SLOT(self, parent)) {
        parent = PV_OBJ_FROM_PTR(PV_OBJ_TYPE_GET_SLOT(self, parent));
        if (pv_obj_is_type(parent, &pv_type_tuple)) {
            return parent;
        }
    }
    return pv_obj_new_tuple(1, &parent);
}

static void type_load_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    const pv_obj_type_t *self = as_type(self_in);
    switch (attr) {
        // These three names are answered before any lookup, so entries of the same name in the
        // class's dictionary do not show through the class.
        case PV_QSTR___name__:
            dest[0] = PV_OBJ_NEW_QSTR(self->name);
            return;
        case PV_QSTR___dict__:
            if (!PV_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = PV_ROM_PTR(&pv_const_empty_dict_obj);
            } else {
                const pv_obj_dict_t *locals = PV_OBJ_TYPE_GET_SLOT(self, locals_dict);
                // A fixed dictionary cannot change and is returned as it is; a changeable one is
                // copied, so that a class is not altered through its __dict__.
                dest[0] = locals->map.is_fixed ? PV_OBJ_FROM_PTR(locals) : new_fixed_dict_copy(&locals->map);
            }
            return;
        case PV_QSTR___bases__:
            dest[0] = type_bases(self);
            return;
        default: {
            // is_type makes the lookup convert members for the class, not an instance. Passing
            // self_in as the object lets an inherited classmethod bind to the class that was
            // asked, not to the one that defines it.
            class_lookup_data lookup = {self_in, attr, 0, dest, true};
            pv_obj_class_lookup(&lookup, self);
            return;
        }
    }
}

// Stores and deletes change the dictionary of a class whose dictionary is not fixed.
static void type_store_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    const pv_obj_type_t *self = as_type(self_in);
    // Each early return leaves dest[0] set, which reports the store or delete as refused.
    if (!pv_obj_is_instance_type(self) || !PV_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    pv_map_t *locals = (pv_map_t *)&PV_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
    if (locals->is_fixed) {
        return;
    }
    pv_obj_t key = PV_OBJ_NEW_QSTR(attr);
    pv_obj_t value = dest[1];
    if (value == PV_OBJ_NULL) {
        // A delete leaves the special-accessor flag as it is. A flag that stays set merely costs
        // extra lookups on later stores.
        if (pv_map_lookup(locals, key, PV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = PV_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && is_special_accessor(key, value)) {
        // Subclasses copied the flag when they were made; they would miss the accessor.
        if (self->flags & PV_TYPE_FLAG_IS_SUBCLASSED) {
            pv_raise_AttributeError(PV_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        const_cast<pv_obj_type_t *>(self)->flags |= PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }
    // The accessor check above comes first, so a refused store leaves the dictionary unchanged.
    pv_map_lookup(locals, key, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = PV_OBJ_NULL;
}

static void type_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] == PV_OBJ_NULL) {
        type_load_attr(self_in, attr, dest);
    } else {
        type_store_attr(self_in, attr, dest);
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_type, PV_QSTR_type, PV_TYPE_FLAG_NONE,
    make_new, type_make_new, print, type_print, call, type_call, attr, type_attr);

// ---- subclass tests ---------------------------------------------------------------------------

bool pv_obj_is_subclass_fast(pv_obj_t object, pv_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!is_type_obj(object)) {
            return false;
        }
        const pv_obj_type_t *type = as_type(object);
        if (!PV_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = PV_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const pv_obj_base_t *)parent)->type == &pv_type_tuple) {
            const pv_obj_tuple_t *bases = (const pv_obj_tuple_t *)parent;
            // Each base is followed by recursion; a single parent continues in the loop without
            // using stack.
            for (size_t i = 0; i < bases->len; i++) {
                if (pv_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            return false;
        }
        object = PV_OBJ_FROM_PTR(parent);
    }
}

bool pv_obj_is_subclass(pv_obj_t object, pv_obj_t classinfo) {
    size_t len = 1;
    // A lone class is treated as an array of one, so both forms share the loop.
    const pv_obj_t *items = &classinfo;
    if (pv_obj_is_type(classinfo, &pv_type_tuple)) {
        const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(classinfo);
        len = t->len;
        items = t->items;
    }
    // Entries are checked from left to right and the first match ends the search, so an invalid
    // entry after it raises nothing. An empty tuple matches nothing and gives false.
    for (size_t i = 0; i < len; i++) {
        if (!is_type_obj(items[i])) {
            pv_raise_TypeError(PV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (items[i] == PV_ROM_PTR(&pv_type_object) || pv_obj_is_subclass_fast(object, items[i])) {
            return true;
        }
    }
    return false;
}

pv_obj_t pv_builtin_isinstance(pv_obj_t obj, pv_obj_t classinfo) {
    // isinstance is the subclass test applied to the object's type, so it accepts the same tuples
    // and raises the same errors.
    return PV_OBJ_NEW_BOOL(pv_obj_is_subclass(PV_OBJ_FROM_PTR(pv_obj_get_type(obj)), classinfo));
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_builtin_isinstance_obj, pv_builtin_isinstance);

pv_obj_t pv_builtin_issubclass(pv_obj_t cls, pv_obj_t classinfo) {
    if (!is_type_obj(cls)) {
        pv_raise_TypeError(PV_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return PV_OBJ_NEW_BOOL(pv_obj_is_subclass(cls, classinfo));
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_builtin_issubclass_obj, pv_builtin_issubclass);

// ---- super ------------------------------------------------------------------------------------

// super(type, obj): obj (or, for an instance, its class) must derive from type.
static void super_check_args(pv_obj_t type, pv_obj_t obj) {
    if (!is_type_obj(type)) {
        pv_raise_TypeError(PV_ERROR_TEXT("first argument to super() must be type"));
    }
    // obj may itself be a class, as when super is used in a classmethod; then that class is
    // tested, not its type.
    pv_obj_t cls = is_type_obj(obj) ? obj : PV_OBJ_FROM_PTR(pv_obj_get_type(obj));
    if (!pv_obj_is_subclass_fast(cls, type)) {
        pv_raise_TypeError(nullptr);
    }
}

static pv_obj_t super_make_new(const pv_obj_type_t *type_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(2, 2, false));
    super_check_args(args[0], args[1]);
    pv_obj_super_t *o = pv_obj_malloc(pv_obj_super_t, type_in);
    o->type = as_type(args[0]);
    o->obj = args[1];
    return PV_OBJ_FROM_PTR(o);
}

static void super_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    const pv_obj_super_t *self = (const pv_obj_super_t *)PV_OBJ_TO_PTR(self_in);
    pv_print_str(print, "<super: ");
    pv_obj_print_helper(print, PV_OBJ_FROM_PTR(self->type), kind);
    pv_print_str(print, ", ");
    pv_obj_print_helper(print, self->obj, kind);
    pv_print_str(print, ">");
}

// attr of obj as the bases of type (not type itself) give it, then object's.
static void super_lookup(const pv_obj_type_t *type, pv_obj_t obj, qstr attr, pv_obj_t *dest) {
    bool obj_is_type = is_type_obj(obj);
    // Only __init__ asks for a native slot, since native types construct through make_new; the
    // sentinel then stands for the native base's constructor.
    size_t slot_offset = attr == PV_QSTR___init__ ? PV_OBJ_TYPE_OFFSETOF_SLOT(make_new) : 0;
    class_lookup_data lookup = {obj, attr, slot_offset, dest, obj_is_type};
    if (PV_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = PV_OBJ_TYPE_GET_SLOT(type, parent);
        pv_obj_t single = PV_OBJ_FROM_PTR(parent);
        size_t len = 1;
        const pv_obj_t *items = &single;
        if (((const pv_obj_base_t *)parent)->type == &pv_type_tuple) {
            len = ((const pv_obj_tuple_t *)parent)->len;
            items = ((const pv_obj_tuple_t *)parent)->items;
        }
        // The first base that answers wins. The test of dest[0] also keeps pv_obj_class_lookup
        // from being entered with a result already in place.
        for (size_t i = 0; i < len && dest[0] == PV_OBJ_NULL; i++) {
            if (items[i] != PV_ROM_PTR(&pv_type_object)) {
                pv_obj_class_lookup(&lookup, as_type(items[i]));
            }
        }
    }
    if (dest[0] == PV_OBJ_SENTINEL) {
        // The native base's __init__: make obj's native part.
        dest[0] = NATIVE_PLACEHOLDER;
        // Calling the result passes obj as args[0] of native_base_init_wrapper_call. In class
        // L(list), super().__init__([1, 2]) thus runs list's constructor on [1, 2] and stores the
        // new list in obj.
        dest[1] = obj;
        return;
    }
    // The class lookup stops before object, so its dictionary is searched here. Dest stays null if
    // the name is missing there too.
    if (dest[0] == PV_OBJ_NULL) {
        const pv_map_t *object_locals = &PV_OBJ_TYPE_GET_SLOT(&pv_type_object, locals_dict)->map;
        pv_map_elem_t *elem = pv_map_lookup((pv_map_t *)object_locals, PV_OBJ_NEW_QSTR(attr), PV_MAP_LOOKUP);
        if (elem != nullptr) {
            if (obj_is_type) {
                pv_convert_member_lookup(PV_OBJ_NULL, as_type(obj), elem->value, dest);
            } else {
                pv_convert_member_lookup(obj, &pv_type_object, elem->value, dest);
            }
        }
        return;
    }
    // On a class there is no instance for a getter or __get__ to act on, so the member is returned
    // as found.
    if (obj_is_type) {
        return;
    }
    // The getter runs on obj, not on the super object, so an inherited property sees the real
    // instance.
    if (pv_obj_is_property(dest[0])) {
        pv_obj_t value = PV_OBJ_NULL;
        if (!property_apply(dest, obj, 0, PV_OBJ_NULL, &value)) {
            pv_raise_AttributeError(PV_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = value;
        dest[1] = PV_OBJ_NULL;
    } else if (dest[1] == PV_OBJ_NULL) {
        pv_obj_t get[4];
        // Unlike instance_load_attr, this asks for __get__ without consulting the special-accessor
        // flag.
        pv_load_method_maybe(dest[0], PV_QSTR___get__, get);
        if (get[0] != PV_OBJ_NULL) {
            get[2] = obj;
            get[3] = PV_OBJ_FROM_PTR(pv_obj_get_type(obj));
            dest[0] = pv_call_method_n_kw(2, 0, get);
        }
    }
}

static void super_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;  // super objects are read-only
    }
    const pv_obj_super_t *self = (const pv_obj_super_t *)PV_OBJ_TO_PTR(self_in);
    super_lookup(self->type, self->obj, attr, dest);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_super, PV_QSTR_super, PV_TYPE_FLAG_NONE,
    make_new, super_make_new, print, super_print, attr, super_attr);

// On entry dest[1] is the type and dest[2] the object; on return dest[0] and dest[1] hold the
// method and its self. Both inputs are read first because the load overwrites dest.
void pv_load_super_method(qstr attr, pv_obj_t *dest) {
    pv_obj_t type = dest[1];
    pv_obj_t obj = dest[2];
    super_check_args(type, obj);
    // A super record on the stack: nothing of it outlives the lookup.
    pv_obj_super_t super_obj = {{&pv_type_super}, as_type(type), obj};
    pv_load_method(PV_OBJ_FROM_PTR(&super_obj), attr, dest);
}
