// The runtime operations: the per-VM runtime state, name lookup in the current name
// spaces, attribute load and store with method binding, the unary and binary operator
// dispatch with its small-int fast paths and fall-back rules, iteration, calls with
// star arguments, unpacking, the import entry points and the compile-and-run entry.
#include "py/runtime.h"

#include <math.h>
#include <string.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/mapcache.h"
#include "py/modbuiltins.h"
#include "py/nlr.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objgenerator.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/scheduler.h"
#include "py/stackctrl.h"

#if __has_include("py/compile.h")
#include "py/compile.h"
// Defined only when the compiler's header can be found; without it pv_parse_compile_execute at the
// end is left out of the build and the rest of the runtime still compiles.
#define PV_RUNTIME_HAS_COMPILER 1
#endif

// ---- start of a VM phase ---------------------------------------------------------------

// Objects with a finaliser get their __del__ called when swept; a failing __del__ is
// reported and dropped.
static void run_del_finaliser(void *obj) {
    // Runs while the collector sweeps, so nothing may escape: the lookup swallows any exception
    // and the call prints its exception instead of passing it on.
    pv_obj_t dest[2];
    pv_load_method_protected(PV_OBJ_FROM_PTR(obj), PV_QSTR___del__, dest, true);
    // Both words must be set: a __del__ that came back without a self to bind is not called.
    if (dest[0] != PV_OBJ_NULL && dest[1] != PV_OBJ_NULL) {
        pv_call_function_1_protected(dest[0], dest[1]);
    }
}

// Needs a working GC heap, since it allocates dictionaries and lists. It gives the per-VM state
// its starting values, which the lookups, imports and iteration below read without checking that
// they were set.
void pv_init(void) {
    qstr_init();
    pv_sched_init();
    PV_STATE_VM(pv_optimise_value) = 0;
    // Null means that no iterator has left a return value behind; pv_resume turns it into None.
    PV_STATE_THREAD(stop_iteration_arg) = PV_OBJ_NULL;

    PV_STATE_VM(pv_loaded_modules_dict) = (pv_obj_dict_t *)PV_OBJ_TO_PTR(pv_obj_new_dict(3));
    pv_obj_t main_dict = pv_obj_new_dict(1);
    pv_obj_dict_store(main_dict, PV_OBJ_NEW_QSTR(PV_QSTR___name__), PV_OBJ_NEW_QSTR(PV_QSTR___main__));
    PV_STATE_VM(dict_main) = (pv_obj_dict_t *)PV_OBJ_TO_PTR(main_dict);
    // Locals and globals are the same dictionary at module level. pv_load_name relies on that
    // identity to skip a second search of the same table.
    pv_locals_set(PV_STATE_VM(dict_main));
    pv_globals_set(PV_STATE_VM(dict_main));
    // Null means no built-in has been replaced: pv_load_global then skips this step and
    // pv_import_name goes straight to the default import.
    PV_STATE_VM(pv_module_builtins_override_dict) = nullptr;

    pv_obj_t empty = PV_OBJ_NEW_QSTR(PV_QSTR_);
    // The path list starts with one entry, the argument list with none.
    PV_STATE_VM(sys_mutable)[PV_SYS_MUTABLE_PATH] = pv_obj_new_list(1, &empty);
    PV_STATE_VM(pv_sys_argv_obj) = pv_obj_new_list(0, nullptr);

    gc_set_finaliser_fun(run_del_finaliser);
}

void pv_deinit(void) {}

// ---- names -----------------------------------------------------------------------------

pv_map_cache_entry_t pv_map_cache[PV_MAP_CACHE_SIZE];

// A module's globals are usually a small table of names: a built-in name (a miss
// there) then costs a short scan instead of a probe.
static pv_map_elem_t *dict_lookup(pv_obj_dict_t *dict, qstr qst) {
    return pv_obj_lookup_name(&dict->map, qst);
}

pv_obj_t pv_load_name(qstr qst) {
    // In module code both name spaces are one dictionary, so a search here would only repeat the
    // one pv_load_global makes first. They differ, for example, inside a class body.
    if (pv_locals_get() != pv_globals_get()) {
        pv_map_elem_t *elem = dict_lookup(pv_locals_get(), qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return pv_load_global(qst);
}

// Searches the current globals, then the overrides of built-ins if there are any, then the fixed
// built-ins table. The order matters: a module's own name hides a built-in, and an override hides
// the built-in it replaces.
pv_obj_t pv_load_global(qstr qst) {
    pv_map_elem_t *elem = dict_lookup(pv_globals_get(), qst);
    if (elem == nullptr && PV_STATE_VM(pv_module_builtins_override_dict) != nullptr) {
        elem = dict_lookup(PV_STATE_VM(pv_module_builtins_override_dict), qst);
    }
    if (elem == nullptr) {
        // The last table goes through the cached lookup, unlike the two dictionaries before it.
        // The element found is only read here, which is why casting away const on the table does
        // no harm.
        elem = pv_map_lookup_qstr_cached((pv_map_t *)&pv_module_builtins_globals.map, qst);
    }
    if (elem == nullptr) {
        pv_raise_msg_varg(&pv_type_NameError, PV_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return elem->value;
}

// An ordinary global lookup, so a module or an override can replace the function that builds
// classes.
pv_obj_t pv_load_build_class(void) {
    return pv_load_global(PV_QSTR___build_class__);
}

// Binds in the current locals, which at module level are the globals as well; pv_store_global goes
// to the globals whatever the locals are.
void pv_store_name(qstr qst, pv_obj_t obj) {
    pv_obj_dict_store(PV_OBJ_FROM_PTR(pv_locals_get()), PV_OBJ_NEW_QSTR(qst), obj);
}

void pv_store_global(qstr qst, pv_obj_t obj) {
    pv_obj_dict_store(PV_OBJ_FROM_PTR(pv_globals_get()), PV_OBJ_NEW_QSTR(qst), obj);
}

static void dict_delete_name(pv_obj_dict_t *dict, qstr qst) {
    // The removing lookup returns the element it took out, so null means that the name was not in
    // the dictionary.
    if (pv_map_lookup(&dict->map, PV_OBJ_NEW_QSTR(qst), PV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        pv_raise_type_arg(&pv_type_KeyError, PV_OBJ_NEW_QSTR(qst));
    }
}

void pv_delete_name(qstr qst) {
    dict_delete_name(pv_locals_get(), qst);
}

void pv_delete_global(qstr qst) {
    dict_delete_name(pv_globals_get(), qst);
}

// ---- attributes and methods --------------------------------------------------------------

void pv_convert_member_lookup(pv_obj_t self, const pv_obj_type_t *type, pv_obj_t member, pv_obj_t *dest) {
    // The caller must have set dest[1] to null: the branches that bind nothing write only dest[0],
    // and a leftover word would be taken for a self argument.
    const pv_obj_type_t *member_type = pv_obj_get_type(member);
    if (member_type->flags & PV_TYPE_FLAG_BINDS_SELF) {
        if ((member_type->flags & PV_TYPE_FLAG_BUILTIN_FUN) && (type->flags & PV_TYPE_FLAG_INSTANCE_TYPE)) {
            // A native function stored in a Python class is not a method of it.
            dest[0] = member;
        } else if ((member_type->flags & PV_TYPE_FLAG_BUILTIN_FUN) && self == PV_OBJ_NULL &&
                   type != &pv_type_object) {
            // A native method taken from its class checks its self argument when called.
            dest[0] = pv_obj_new_checked_fun(type, member);
        } else {
            // When the member is looked up on a class, self is null here, so dest[1] stays null
            // and the function comes out unbound.
            dest[0] = member;
            dest[1] = self;
        }
    } else if (member_type == &pv_type_staticmethod) {
        // The wrapped function comes out without a self, whether it was reached through an
        // instance or through the class.
        dest[0] = ((const pv_obj_static_class_method_t *)PV_OBJ_TO_PTR(member))->fun;
    } else if (member_type == &pv_type_classmethod) {
        // The function is bound to a class, not to the instance. For an instance that is its own
        // type, which may be a subclass of the type that holds the member; for a null self or a
        // type object it is the type passed in.
        dest[0] = ((const pv_obj_static_class_method_t *)PV_OBJ_TO_PTR(member))->fun;
        if (self != PV_OBJ_NULL && !pv_obj_is_type(self, &pv_type_type)) {
            dest[1] = PV_OBJ_FROM_PTR(pv_obj_get_type(self));
        } else {
            dest[1] = PV_OBJ_FROM_PTR(type);
        }
    } else if (member_type == &pv_type_property && self != PV_OBJ_NULL &&
               !(type->flags & PV_TYPE_FLAG_INSTANCE_TYPE)) {
        // A property of a native class reads through its getter.
        pv_obj_t getter = pv_obj_property_get(member)[0];
        // Slot 0 of a property is the getter, and None there means that the property cannot be
        // read.
        if (getter == pv_const_none) {
            pv_raise_AttributeError(PV_ERROR_TEXT("unreadable attribute"));
        }
        // The getter's result is a finished value, so dest[1] stays null and the caller does not
        // bind it again.
        dest[0] = pv_call_function_1(getter, self);
    } else {
        // Plain data, and also a property found without a self or in a Python class: the member is
        // handed back as it is stored.
        dest[0] = member;
    }
}

// The two answers of the instance attribute slot that need no special method: an
// attribute in the instance's own members, or (not shadowed there) a Python function
// in the class's own dictionary, bound to the instance. The slot looks in the same
// places in the same order; false leaves everything else (and __dict__) to it.
static inline bool instance_member_or_method(const pv_obj_type_t *type, pv_obj_t obj, qstr attr, pv_obj_t *dest) {
    // Names that this test rejects need the attribute slot's own handling, so no table is searched
    // for them.
    if (!pv_obj_is_instance_attr_name(type, attr)) {
        return false;
    }
    // The instance's members come before the class, so an attribute set on the instance hides a
    // method of the same name.
    pv_map_elem_t *elem = pv_obj_lookup_name(&((pv_obj_instance_t *)PV_OBJ_TO_PTR(obj))->members, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        dest[1] = PV_OBJ_NULL;
        return true;
    }
    if (attr == PV_QSTR___dict__ || !PV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return false;
    }
    elem = pv_obj_lookup_name((pv_map_t *)&PV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, attr);
    // Only a bytecode function is answered here. A property, a static or class method or plain
    // data needs the conversion rules, and a name absent from this class may still be in a base
    // class; both give false.
    if (elem == nullptr || !pv_obj_is_type(elem->value, &pv_type_fun_bc)) {
        return false;
    }
    dest[0] = elem->value;
    dest[1] = obj;
    return true;
}

// Native methods of native types (see runtime.h). An entry is made only for a type that
// cannot change or go away (not on the heap, no attribute slot, a fixed member table)
// and a native function outside the heap, which binds as (member, self): then every
// later lookup of that name on an instance of that type takes the same steps to the
// same member, since the checks before the table (the __class__ and __next__ answers,
// the attribute slot) depend on the type and the name alone. Names in such a table are
// image names, so an entry stays right across VM restarts too; it holds no heap
// reference.
pv_native_method_entry_t pv_native_method_cache[PV_NATIVE_METHOD_CACHE_SIZE];

// Called after a successful lookup in the locals table. Each part of the test rules out an answer
// that could differ on a later lookup or a pointer that the collector could free.
static void native_method_remember(const pv_obj_type_t *type, const pv_map_t *locals, qstr attr, pv_obj_t member) {
    // Both flags are needed, hence the comparison with the whole mask: one flag alone does not
    // make a native function that binds self.
    const uint16_t native_fun = PV_TYPE_FLAG_BINDS_SELF | PV_TYPE_FLAG_BUILTIN_FUN;
    if ((type->flags & PV_TYPE_FLAG_INSTANCE_TYPE) || PV_OBJ_TYPE_HAS_SLOT(type, attr) || !locals->is_fixed ||
        (pv_obj_get_type(member)->flags & native_fun) != native_fun || gc_ptr_on_heap(type) ||
        gc_ptr_on_heap(PV_OBJ_TO_PTR(member))) {
        return;
    }
    // The type and name pick one entry, and whatever it held is overwritten, so two pairs that
    // share an entry simply displace each other.
    pv_native_method_entry_t *entry = pv_native_method_entry(type, attr);
    entry->type = type;
    entry->attr = attr;
    entry->member = member;
}

// Looks an attribute up without raising when it is missing: both words of dest are then null. A
// value that needs no self has dest[1] null, and a method has its function in dest[0] and self in
// dest[1]. A slot or a property getter called on the way can still raise.
void pv_load_method_maybe(pv_obj_t obj, qstr attr, pv_obj_t *dest) {
    const pv_obj_type_t *type = pv_obj_get_type(obj);
    if (pv_native_method_cached(type, obj, attr, dest)) {
        return;
    }
    // Cleared before any step, because the steps below write only the words they have an answer
    // for.
    dest[0] = PV_OBJ_NULL;
    dest[1] = PV_OBJ_NULL;

    if (attr == PV_QSTR___class__) {
        dest[0] = PV_OBJ_FROM_PTR(type);
        return;
    }
    // Native iterators have no __next__ in their tables. The built-in next function, bound to the
    // object, stands in for it.
    if (attr == PV_QSTR___next__ && (type->flags & (PV_TYPE_FLAG_ITER_IS_ITERNEXT | PV_TYPE_FLAG_ITER_IS_CUSTOM))) {
        dest[0] = PV_OBJ_FROM_PTR(&pv_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (PV_OBJ_TYPE_HAS_SLOT(type, attr)) {
        PV_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // Unless the slot leaves the sentinel in dest[1], its answer is final, even when that
        // answer is that nothing was found.
        if (dest[1] != PV_OBJ_SENTINEL) {
            return;
        }
        // The slot asks for the lookup to go on in the class's locals.
        dest[1] = PV_OBJ_NULL;
    }
    if (PV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        const pv_obj_dict_t *locals = PV_OBJ_TYPE_GET_SLOT(type, locals_dict);
        PV_ASSERT(pv_obj_is_type(PV_OBJ_FROM_PTR(locals), &pv_type_dict));
        pv_map_elem_t *elem = pv_map_lookup_qstr_cached((pv_map_t *)&locals->map, attr);
        // A property counts only in a type that says it has accessors.
        if (elem != nullptr &&
            (!pv_obj_is_property(elem->value) || (type->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS))) {
            pv_convert_member_lookup(obj, type, elem->value, dest);
            // Reached only when the name was found in the type's own table. The function itself
            // drops the members that must not be cached.
            native_method_remember(type, &locals->map, attr, elem->value);
        }
    }
}

// The raising form of pv_load_method_maybe. For a type object the message names the class itself,
// since naming its type would only say 'type'.
[[gnu::noinline]] void pv_load_method_full(pv_obj_t base, qstr attr, pv_obj_t *dest) {
    pv_load_method_maybe(base, attr, dest);
    if (dest[0] != PV_OBJ_NULL) {
        return;
    }
    if (pv_obj_is_type(base, &pv_type_type)) {
        pv_raise_AttributeError_varg(PV_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                                     (qstr)((const pv_obj_type_t *)PV_OBJ_TO_PTR(base))->name, attr);
    }
    pv_raise_AttributeError_varg(PV_ERROR_TEXT("'%s' object has no attribute '%q'"), pv_obj_get_type_str(base), attr);
}

// The type must be that of base and an instance type, because the shortcut treats base as an
// instance record. On a miss the full path searches again from the start, which also covers base
// classes, accessors and the error.
void pv_load_instance_method(const pv_obj_type_t *type, pv_obj_t base, qstr attr, pv_obj_t *dest) {
    // Its own members and its class's functions first.
    if (instance_member_or_method(type, base, attr, dest)) {
        return;
    }
    pv_load_method_full(base, attr, dest);
}

void pv_load_method(pv_obj_t base, qstr attr, pv_obj_t *dest) {
    pv_load_method_inline(base, attr, dest);
}

// A missing attribute and a swallowed exception look the same to the caller: both words are null.
// Without catch_all_exc only AttributeError and its subclasses are swallowed, and any other
// exception is raised again.
void pv_load_method_protected(pv_obj_t obj, qstr attr, pv_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    pv_obj_t exc = PV_OBJ_FROM_PTR(nlr.ret_val);
    if (!catch_all_exc && !pv_obj_exception_match(exc, &pv_type_AttributeError)) {
        nlr_jump(nlr.ret_val);
    }
    // The interrupted lookup may have written part of the pair, so both words are cleared again.
    dest[0] = PV_OBJ_NULL;
    dest[1] = PV_OBJ_NULL;
}

pv_obj_t pv_load_attr(pv_obj_t base, qstr attr) {
    // A value in the instance's own members is never bound, so it can be returned without building
    // the pair.
    pv_map_elem_t *member = pv_obj_instance_member(base, attr);
    if (member != nullptr) {
        return member->value;
    }
    pv_obj_t dest[2];
    pv_load_method(base, attr, dest);
    if (dest[1] == PV_OBJ_NULL) {
        return dest[0];
    }
    // Here a method becomes an object of its own that carries self. Code that calls a method at
    // once can use pv_load_method and keep the two words apart instead.
    return pv_obj_new_bound_meth(dest[0], dest[1]);
}

// A null value means delete, and the slot protocol and the property branch below both use that
// convention. Deletes therefore skip the shortcut, which could only overwrite.
void pv_store_attr(pv_obj_t base, qstr attr, pv_obj_t value) {
    const pv_obj_type_t *type = pv_obj_get_type(base);
    if (value != PV_OBJ_NULL && pv_obj_is_obj(base) && !(type->flags & PV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
        // Replacing an instance attribute of a class without accessors: the slot would
        // store into the same member. (A new attribute goes the full way.)
        pv_map_elem_t *member = pv_obj_instance_member(base, attr);
        if (member != nullptr) {
            member->value = value;
            return;
        }
    }
    if (PV_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or a delete and not a load.
        // The slot reports success by setting dest[0] to null; if it leaves anything else, control
        // drops to the error at the end.
        pv_obj_t dest[2] = {PV_OBJ_SENTINEL, value};
        PV_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == PV_OBJ_NULL) {
            return;
        }
    } else if (PV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        // A property of the type: its setter stores, its deleter deletes.
        const pv_obj_dict_t *locals = PV_OBJ_TYPE_GET_SLOT(type, locals_dict);
        pv_map_elem_t *elem = pv_map_lookup((pv_map_t *)&locals->map, PV_OBJ_NEW_QSTR(attr), PV_MAP_LOOKUP);
        if (elem != nullptr && pv_obj_is_property(elem->value)) {
            // A property holds getter, setter and deleter at 0, 1 and 2. None in the chosen place
            // means that the operation is not supported and leads to the error below.
            pv_obj_t fun = pv_obj_property_get(elem->value)[value != PV_OBJ_NULL ? 1 : 2];
            if (fun != pv_const_none) {
                if (value != PV_OBJ_NULL) {
                    pv_call_function_2(fun, base, value);
                } else {
                    pv_call_function_1(fun, base);
                }
                return;
            }
        }
    }
    pv_raise_AttributeError_varg(PV_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---- operators ---------------------------------------------------------------------------

// Special-method names of the unary operations, by number (0: none).
const uint16_t pv_unary_op_method_name[PV_UNARY_OP_NUM_RUNTIME] = {
    PV_QSTR___pos__, PV_QSTR___neg__, PV_QSTR___invert__, PV_QSTRnull, PV_QSTR___bool__, PV_QSTR___len__,
    PV_QSTR___hash__, PV_QSTR___abs__, PV_QSTR___int__, PV_QSTR___float__, PV_QSTR___complex__, PV_QSTRnull,
};

// Special-method names of the binary operations, by number (0: none).
const uint16_t pv_binary_op_method_name[PV_BINARY_OP_IS_NOT + 1] = {
    PV_QSTR___lt__, PV_QSTR___gt__, PV_QSTR___eq__, PV_QSTR___le__, PV_QSTR___ge__, PV_QSTR___ne__,
    PV_QSTR___contains__, PV_QSTRnull, PV_QSTRnull,
    PV_QSTR___ior__, PV_QSTR___ixor__, PV_QSTR___iand__, PV_QSTR___ilshift__, PV_QSTR___irshift__,
    PV_QSTR___iadd__, PV_QSTR___isub__, PV_QSTR___imul__, PV_QSTR___imatmul__, PV_QSTR___ifloordiv__,
    PV_QSTR___itruediv__, PV_QSTR___imod__, PV_QSTR___ipow__,
    PV_QSTR___or__, PV_QSTR___xor__, PV_QSTR___and__, PV_QSTR___lshift__, PV_QSTR___rshift__,
    PV_QSTR___add__, PV_QSTR___sub__, PV_QSTR___mul__, PV_QSTR___matmul__, PV_QSTR___floordiv__,
    PV_QSTR___truediv__, PV_QSTR___mod__, PV_QSTR___pow__,
    PV_QSTR___divmod__, PV_QSTR___contains__,
    PV_QSTR___ror__, PV_QSTR___rxor__, PV_QSTR___rand__, PV_QSTR___rlshift__, PV_QSTR___rrshift__,
    PV_QSTR___radd__, PV_QSTR___rsub__, PV_QSTR___rmul__, PV_QSTR___rmatmul__, PV_QSTR___rfloordiv__,
    PV_QSTR___rtruediv__, PV_QSTR___rmod__, PV_QSTR___rpow__,
    PV_QSTRnull, PV_QSTRnull,
};

// Tries the small-int cases, then hashing, then the type's own slot. What none of them answered
// ends in the last switch: the conversions that may fail return null, truth has a fallback and
// everything else raises TypeError.
pv_obj_t pv_unary_op(pv_unary_op_t op, pv_obj_t arg) {
    // Negated truth works for every operand, so it never reaches a type's slot as an operation of
    // its own.
    if (op == PV_UNARY_OP_NOT) {
        return PV_OBJ_NEW_BOOL(!pv_obj_is_true(arg));
    }
    if (pv_obj_is_small_int(arg)) {
        pv_int_t v = PV_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case PV_UNARY_OP_BOOL:
                return PV_OBJ_NEW_BOOL(v != 0);
            case PV_UNARY_OP_POSITIVE:
            case PV_UNARY_OP_HASH:
            case PV_UNARY_OP_INT_MAYBE:
                return arg;
            case PV_UNARY_OP_NEGATIVE:
                // -(-0x40000000) does not fit: pv_obj_new_int makes it a heap integer.
                return pv_obj_new_int(-v);
            case PV_UNARY_OP_INVERT:
                // The complement of a small int is always a small int, since ~v is -v - 1: the
                // largest value maps to the smallest and back. No range check is needed, unlike
                // for negation.
                return PV_OBJ_NEW_SMALL_INT(~v);
            case PV_UNARY_OP_ABS:
                return v < 0 ? pv_obj_new_int(-v) : arg;
            default:
                break;
        }
    } else if (op == PV_UNARY_OP_HASH && (pv_obj_is_str_or_bytes(arg) ||
                                          !PV_OBJ_TYPE_HAS_SLOT(pv_obj_get_type(arg), unary_op))) {
        // Strings hash by their text, objects without the slot by identity.
        return pv_obj_hash(arg);
    } else {
        const pv_obj_type_t *type = pv_obj_get_type(arg);
        if (PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            pv_obj_t result = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
            if (result != PV_OBJ_NULL) {
                return result;
            }
        } else if (op == PV_UNARY_OP_BOOL) {
            // An object whose type has no unary slot is true. A type that has the slot but returns
            // null goes on to the length fallback below.
            return pv_const_true;
        }
    }
    switch (op) {
        case PV_UNARY_OP_INT_MAYBE:
        case PV_UNARY_OP_FLOAT_MAYBE:
        case PV_UNARY_OP_COMPLEX_MAYBE:
            // Null tells the caller that the operand has no such conversion, so that it can try
            // something else or word its own error.
            return PV_OBJ_NULL;
        case PV_UNARY_OP_BOOL:
            // The slot did not answer: truth falls back to the length.
            return PV_OBJ_NEW_BOOL(pv_obj_is_true(arg));
        default:
            pv_raise_TypeError_varg(PV_ERROR_TEXT("unsupported type for %q: '%s'"),
                                    (qstr)pv_unary_op_method_name[op], pv_obj_get_type_str(arg));
    }
}

[[noreturn]] static void raise_unsupported_binary(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    qstr name = pv_binary_op_method_name[op];
    pv_raise_TypeError_varg(PV_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            name != PV_QSTRnull ? name : (qstr)PV_QSTR_, pv_obj_get_type_name(lhs),
                            pv_obj_get_type_name(rhs));
}

static pv_obj_t exception_match(pv_obj_t lhs, pv_obj_t rhs) {
    // The right side is one exception class or a tuple of them, as in an except clause. An empty
    // tuple matches nothing.
    if (pv_obj_is_exception_type(rhs)) {
        return PV_OBJ_NEW_BOOL(pv_obj_exception_match(lhs, (const pv_obj_type_t *)PV_OBJ_TO_PTR(rhs)));
    }
    if (pv_obj_is_type(rhs, &pv_type_tuple)) {
        const pv_obj_tuple_t *classes = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(rhs);
        for (size_t i = 0; i < classes->len; i++) {
            // Checked item by item, so a wrong entry after the matching one is not noticed. A
            // tuple nested in the tuple counts as a wrong entry.
            if (!pv_obj_is_exception_type(classes->items[i])) {
                raise_unsupported_binary(PV_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
            }
            if (pv_obj_exception_match(lhs, (const pv_obj_type_t *)PV_OBJ_TO_PTR(classes->items[i]))) {
                return pv_const_true;
            }
        }
        return pv_const_false;
    }
    raise_unsupported_binary(PV_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
}

// A 64-bit result as a small int when it fits, else null (the caller takes the heap path).
static pv_obj_t small_int_or_null(int64_t v) {
    if (v < PV_SMALL_INT_MIN || v > PV_SMALL_INT_MAX) {
        return PV_OBJ_NULL;
    }
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)v);
}

// Both operands small ints. Returns the result, or null when the operation must take
// the heap-integer path of the int type.
static pv_obj_t small_int_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    pv_obj_t fast = pv_small_int_binary_op_fast(op, lhs, rhs);
    if (fast != PV_OBJ_NULL) {
        return fast;
    }
    int64_t a = PV_OBJ_SMALL_INT_VALUE(lhs);
    int64_t b = PV_OBJ_SMALL_INT_VALUE(rhs);
    // Small ints cannot change in place, so x += y is computed as x + y. The in-place and plain
    // operations are numbered in the same order, which lets one constant offset turn the first
    // into the second.
    if (op >= PV_BINARY_OP_INPLACE_OR && op <= PV_BINARY_OP_INPLACE_POWER) {
        op = (pv_binary_op_t)(op + (PV_BINARY_OP_OR - PV_BINARY_OP_INPLACE_OR));
    }
    // What is left: sums and differences beyond the small-int range, products that
    // need the heap path, division by zero, divmod, true division, shifts and powers.
    switch (op) {
        case PV_BINARY_OP_ADD:
            // The sum of two 31-bit values always fits 32 bits, so the cast loses nothing. For
            // example 0x3fffffff + 1 is 0x40000000, one past the small-int range, and
            // pv_obj_new_int makes it a heap integer.
            return pv_obj_new_int((pv_int_t)(a + b));
        case PV_BINARY_OP_SUBTRACT:
            return pv_obj_new_int((pv_int_t)(a - b));
        case PV_BINARY_OP_MULTIPLY:
            // 31 x 31 bits cannot overflow 64; a product beyond 31 bits takes the heap path.
            return small_int_or_null(a * b);
        case PV_BINARY_OP_LSHIFT:
            if (b < 0) {
                pv_raise_ValueError(PV_ERROR_TEXT("negative shift count"));
            }
            // Multiplying avoids shifting a negative number. With b at most 31 the product stays
            // below 2**62 in size; a larger count goes to the heap path without being computed.
            return b < 32 ? small_int_or_null(a * ((int64_t)1 << b)) : PV_OBJ_NULL;
        case PV_BINARY_OP_RSHIFT:
            if (b < 0) {
                pv_raise_ValueError(PV_ERROR_TEXT("negative shift count"));
            }
            // Shifts of 31 or more all give 0 or -1, so the count is capped: 5 >> 100 gives 0 and
            // -5 >> 100 gives -1. An uncapped count of 64 or more would be undefined in C++.
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)(a >> (b > 31 ? 31 : b)));
        case PV_BINARY_OP_FLOOR_DIVIDE:
        case PV_BINARY_OP_MODULO:
        case PV_BINARY_OP_DIVMOD:
        case PV_BINARY_OP_TRUE_DIVIDE:
            // Shared by all four divisions, so none of the code after it has to consider a zero
            // divisor.
            if (b == 0) {
                pv_raise_ZeroDivisionError();
            }
            if (op == PV_BINARY_OP_TRUE_DIVIDE) {
                return pv_obj_new_float((pv_float_t)a / (pv_float_t)b);
            }
            if (op == PV_BINARY_OP_FLOOR_DIVIDE) {
                // only -2**30 // -1 gets here: its quotient needs a heap integer
                return pv_obj_new_int(pv_small_int_floor_divide((pv_int_t)a, (pv_int_t)b));
            }
            {
                // divmod (a modulo by a non-zero divisor never gets this far)
                pv_obj_t pair[2] = {pv_obj_new_int(pv_small_int_floor_divide((pv_int_t)a, (pv_int_t)b)),
                                    PV_OBJ_NEW_SMALL_INT(pv_small_int_modulo((pv_int_t)a, (pv_int_t)b))};
                return pv_obj_new_tuple(2, pair);
            }
        case PV_BINARY_OP_POWER: {
            if (b < 0) {
                // The float operation, so 0 ** -1 raises like 0.0 ** -1.
                return pv_obj_float_binary_op(PV_BINARY_OP_POWER, (pv_float_t)a, rhs);
            }
            // Repeated squaring; any step beyond 31 bits takes the heap path.
            int64_t result = 1;
            // For 3 ** 5 the bits of 5 are 101: result becomes 3, base goes to 9 and then 81, and
            // the last bit gives 3 * 81 = 243. An exponent of 0 skips the loop and leaves 1.
            int64_t base = a;
            while (b > 0) {
                if (b & 1) {
                    result *= base;
                    // Checked after each multiplication: both factors are within 31 bits, so the
                    // 64-bit product is exact when it is tested. Null makes the int type start the
                    // whole power again.
                    if (result < PV_SMALL_INT_MIN || result > PV_SMALL_INT_MAX) {
                        return PV_OBJ_NULL;
                    }
                }
                b >>= 1;
                // Stops before a squaring that nobody would use. Without this, a base that outgrew
                // the range after the last needed bit would send a result that fits to the heap
                // path.
                if (b == 0) {
                    break;
                }
                base *= base;
                if (base < PV_SMALL_INT_MIN || base > PV_SMALL_INT_MAX) {
                    return PV_OBJ_NULL;
                }
            }
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)result);
        }
        default:
            raise_unsupported_binary(op, lhs, rhs);
    }
}

// `item in container` for a container whose type has no answer: compare each item.
static pv_obj_t contains_by_iteration(pv_obj_t container, pv_obj_t item) {
    // The iterator's state can live in this local buffer because the iterator is not used after
    // the return.
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(container, &iter_buf);
    pv_obj_t next;
    // Stops at the first equal item, so an iterator passed as the container is left just after it;
    // when nothing matches it is used up.
    while ((next = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        if (pv_obj_equal(next, item)) {
            return pv_const_true;
        }
    }
    return pv_const_false;
}

// Operations that need no type dispatch are answered first, then small ints and floats, then the
// generic search through the operands' types. A type's slot returns null to say that it does not
// support the operands, which is different from returning None or False.
pv_obj_t pv_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    switch (op) {
        case PV_BINARY_OP_EQUAL:
        case PV_BINARY_OP_NOT_EQUAL:
            return pv_obj_equal_not_equal(op, lhs, rhs);
        case PV_BINARY_OP_IS:
            return PV_OBJ_NEW_BOOL(lhs == rhs);
        case PV_BINARY_OP_IS_NOT:
            return PV_OBJ_NEW_BOOL(lhs != rhs);
        case PV_BINARY_OP_NOT_IN:
            // Runs the whole `in` operation, including the fallback to iteration, and negates its
            // truth.
            return PV_OBJ_NEW_BOOL(!pv_obj_is_true(pv_binary_op(PV_BINARY_OP_IN, lhs, rhs)));
        case PV_BINARY_OP_EXCEPTION_MATCH:
            return exception_match(lhs, rhs);
        default:
            break;
    }

    if (pv_obj_is_small_int(lhs)) {
        if (pv_obj_is_small_int(rhs)) {
            pv_obj_t result = small_int_binary_op(op, lhs, rhs);
            if (result != PV_OBJ_NULL) {
                return result;
            }
            // Too big for a small int: the int type's own operation takes over.
        } else if (pv_obj_is_float(rhs) || pv_obj_is_type(rhs, &pv_type_complex)) {
            // The left operand is converted and the float or complex operation applies
            // (to the exact value: a float word would round it to 30 bits first).
            pv_float_t converted = (pv_float_t)PV_OBJ_SMALL_INT_VALUE(lhs);
            pv_obj_t result = pv_obj_is_float(rhs) ? pv_obj_float_binary_op(op, converted, rhs)
                                                   : pv_obj_complex_binary_op(op, converted, 0, rhs);
            if (result != PV_OBJ_NULL) {
                return result;
            }
            // No reflected attempt is needed: the float or complex operation has already seen both
            // operands.
            raise_unsupported_binary(op, lhs, rhs);
        }
    }

    // A float word on the left: its type's operation straight away, as the generic
    // path below would find it first (membership swaps the operands, so not for `in`).
    if (pv_obj_is_float(lhs) && op != PV_BINARY_OP_IN) {
        pv_obj_t result = pv_obj_float_binary_op(op, pv_obj_float_get(lhs), rhs);
        // A null result is not an error yet: the generic path goes on to the right operand's
        // reflected operation, so a class with __radd__ can still be added to a float.
        if (result != PV_OBJ_NULL) {
            return result;
        }
    }

    // Generic path: the left operand's type, then the plain form of an in-place
    // operation, then the reflected form of a plain one with the operands exchanged.
    const pv_binary_op_t first_op = op;
    // The loop rewrites op and swaps the operands, so the originals are kept to let the error
    // message show the expression as it was written.
    const pv_obj_t first_lhs = lhs, first_rhs = rhs;
    // `x in c` is a question to c, so the container moves to the left. CONTAINS lies outside both
    // ranges tested in the loop, so it gets one attempt and then the iteration fallback.
    if (op == PV_BINARY_OP_IN) {
        op = PV_BINARY_OP_CONTAINS;
        lhs = first_rhs;
        rhs = first_lhs;
    }
    for (;;) {
        const pv_obj_type_t *type = pv_obj_get_type(lhs);
        if (PV_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            pv_obj_t result = PV_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != PV_OBJ_NULL) {
                return result;
            }
        }
        // Each failed attempt moves to the next form. By the positions in the name table, += is
        // 14, becomes + at 27 and then the reflected + at 42 with the operands exchanged. A
        // reflected operation is in neither range, so the loop makes at most three attempts.
        if (op >= PV_BINARY_OP_INPLACE_OR && op <= PV_BINARY_OP_INPLACE_POWER) {
            op = (pv_binary_op_t)(op + (PV_BINARY_OP_OR - PV_BINARY_OP_INPLACE_OR));
        } else if (op >= PV_BINARY_OP_OR && op <= PV_BINARY_OP_POWER) {
            op = (pv_binary_op_t)(op + (PV_BINARY_OP_REVERSE_OR - PV_BINARY_OP_OR));
            pv_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // Both operands are still in container, item order here, since CONTAINS never passes through
    // the exchange above.
    if (op == PV_BINARY_OP_CONTAINS) {
        return contains_by_iteration(lhs, rhs);
    }
    raise_unsupported_binary(first_op, first_lhs, first_rhs);
}

// One function serves all three subscript operations, told apart by the last argument: the
// sentinel loads, null deletes and any other value is stored.
pv_obj_t pv_op_getitem(pv_obj_t self_in, pv_obj_t key_in) {
    return pv_obj_subscr(self_in, key_in, PV_OBJ_SENTINEL);
}
pv_obj_t pv_op_setitem(pv_obj_t self_in, pv_obj_t key_in, pv_obj_t value_in) {
    pv_obj_subscr(self_in, key_in, value_in);
    return pv_const_none;
}
pv_obj_t pv_op_delitem(pv_obj_t self_in, pv_obj_t key_in) {
    pv_obj_subscr(self_in, key_in, PV_OBJ_NULL);
    return pv_const_none;
}
// Takes the container first and the item second, the reverse of how `in` is written.
pv_obj_t pv_op_contains(pv_obj_t lhs_in, pv_obj_t rhs_in) {
    return pv_binary_op(PV_BINARY_OP_CONTAINS, lhs_in, rhs_in);
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_op_getitem_obj, pv_op_getitem);
PV_DEFINE_CONST_FUN_OBJ_3(pv_op_setitem_obj, pv_op_setitem);
PV_DEFINE_CONST_FUN_OBJ_2(pv_op_delitem_obj, pv_op_delitem);
PV_DEFINE_CONST_FUN_OBJ_2(pv_op_contains_obj, pv_op_contains);

// ---- iteration ---------------------------------------------------------------------------

// The iterator over an object that only has __getitem__: index 0, 1, 2, ... until the
// call raises exactly IndexError or StopIteration.
struct getitem_iter_t {
    pv_obj_base_t base;
    // pv_getiter sets this to getitem_iter_next; it belongs to the object because the type,
    // pv_type_polymorph_iter, is not specific to this iterator.
    pv_iternext_fun_t iternext;
    pv_obj_t obj;
    pv_int_t index;
};
// pv_getiter builds this record inside a buffer that callers often keep on their stack, so a
// larger record would write past its end.
static_assert(sizeof(getitem_iter_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t getitem_iter_next(pv_obj_t self_in) {
    getitem_iter_t *self = (getitem_iter_t *)PV_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_obj_t dest[3];
        // The method is looked up again on every step, so replacing __getitem__ during the
        // iteration takes effect at the next item.
        pv_load_method(self->obj, PV_QSTR___getitem__, dest);
        dest[2] = PV_OBJ_NEW_SMALL_INT(self->index);
        pv_obj_t value = pv_call_method_n_kw(1, 0, dest);
        // Advanced only after the call succeeded. An iterator that has ended keeps its index, and
        // a further call asks for the same item again.
        self->index++;
        nlr_pop();
        return value;
    }
    pv_obj_t exc = PV_OBJ_FROM_PTR(nlr.ret_val);
    const pv_obj_type_t *t = pv_obj_get_type(exc);
    // The types are compared exactly: a subclass of IndexError raised by __getitem__ is passed on
    // as an error and does not end the loop.
    if (t == &pv_type_IndexError || t == &pv_type_StopIteration) {
        return PV_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// The caller may lend a buffer for the iterator's state, usually a local one, which must then
// outlive the iterator. With null the state goes on the heap where one is needed, and the iterator
// may be kept.
pv_obj_t pv_getiter(pv_obj_t o, pv_obj_iter_buf_t *iter_buf) {
    PV_ASSERT(o != PV_OBJ_NULL);
    const pv_obj_type_t *type = pv_obj_get_type(o);
    if (type->flags & PV_TYPE_FLAG_ITER_IS_ITERNEXT) {
        // Its own iterator (the stream kind included).
        return o;
    }
    if (PV_OBJ_TYPE_HAS_SLOT(type, iter)) {
        pv_getiter_fun_t getiter = (type->flags & PV_TYPE_FLAG_ITER_IS_CUSTOM)
                                       ? PV_OBJ_TYPE_GET_SLOT(type, iter_custom)->getiter
                                       : PV_OBJ_TYPE_GET_SLOT(type, iter);
        // Only native types get a buffer allocated at this point; the getter of a Python class may
        // be handed null.
        if (iter_buf == nullptr && !(type->flags & PV_TYPE_FLAG_INSTANCE_TYPE)) {
            iter_buf = m_new_obj(pv_obj_iter_buf_t);
        }
        pv_obj_t iter = getiter(o, iter_buf);
        // Null from the getter means that the type has no iterator of its own after all, and the
        // __getitem__ protocol gets its chance.
        if (iter != PV_OBJ_NULL) {
            return iter;
        }
    }
    pv_obj_t dest[2];
    pv_load_method_maybe(o, PV_QSTR___getitem__, dest);
    if (dest[0] != PV_OBJ_NULL) {
        getitem_iter_t *it = iter_buf != nullptr ? (getitem_iter_t *)iter_buf : (getitem_iter_t *)m_new_obj(pv_obj_iter_buf_t);
        it->base.type = &pv_type_polymorph_iter;
        it->iternext = getitem_iter_next;
        it->obj = o;
        it->index = 0;
        return PV_OBJ_FROM_PTR(it);
    }
    pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' object isn't iterable"), pv_obj_get_type_name(o));
}

// The native iternext of o's type, or null when iteration goes through __next__.
static pv_iternext_fun_t native_iternext(const pv_obj_type_t *type) {
    // Two places can hold the function: the type's iternext slot, or the getiter/iternext pair of
    // a custom iterator. The masked comparison below accepts a type only if the custom bit is the
    // sole stream-kind bit set.
    if ((type->flags & PV_TYPE_FLAG_ITER_IS_ITERNEXT) && PV_OBJ_TYPE_HAS_SLOT(type, iternext)) {
        return PV_OBJ_TYPE_GET_SLOT(type, iternext);
    }
    if ((type->flags & PV_TYPE_FLAG_ITER_IS_STREAM) == PV_TYPE_FLAG_ITER_IS_CUSTOM) {
        return PV_OBJ_TYPE_GET_SLOT(type, iter_custom)->iternext;
    }
    return nullptr;
}

// Loads o.__next__ into dest or raises "isn't an iterator".
static void load_next_method(pv_obj_t o, pv_obj_t *dest) {
    pv_load_method_maybe(o, PV_QSTR___next__, dest);
    if (dest[0] == PV_OBJ_NULL) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' object isn't an iterator"), pv_obj_get_type_name(o));
    }
}

// The end may show in two ways: a native iterator returns the stop value, while a Python __next__
// lets its StopIteration pass through. pv_iternext turns the second into the first, at the price
// of an exception handler for each Python-level step.
pv_obj_t pv_iternext_allow_raise(pv_obj_t o) {
    pv_cstack_check();
    pv_iternext_fun_t iternext = native_iternext(pv_obj_get_type(o));
    if (iternext != nullptr) {
        // Cleared before each native step, so that a return value left by an earlier iterator is
        // not taken for this one's.
        PV_STATE_THREAD(stop_iteration_arg) = PV_OBJ_NULL;
        return iternext(o);
    }
    pv_obj_t dest[2];
    load_next_method(o, dest);
    return pv_call_method_n_kw(0, 0, dest);
}

pv_obj_t pv_iternext(pv_obj_t o) {
    pv_cstack_check();
    pv_iternext_fun_t iternext = native_iternext(pv_obj_get_type(o));
    if (iternext != nullptr) {
        PV_STATE_THREAD(stop_iteration_arg) = PV_OBJ_NULL;
        return iternext(o);
    }
    pv_obj_t dest[2];
    // Loaded outside the handler below, so an object without __next__ raises its TypeError
    // straight to the caller.
    load_next_method(o, dest);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_obj_t value = pv_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return value;
    }
    pv_obj_t exc = PV_OBJ_FROM_PTR(nlr.ret_val);
    if (!pv_obj_exception_match(exc, &pv_type_StopIteration)) {
        nlr_jump(nlr.ret_val);
    }
    // The exception is swallowed, but the value it carried is kept here for whoever needs the
    // iterator's return value.
    PV_STATE_THREAD(stop_iteration_arg) = pv_obj_exception_get_value(exc);
    return PV_OBJ_STOP_ITERATION;
}

// Calls o.name(args...) when o has the method; false when it has not.
static bool call_method_if_present(pv_obj_t o, qstr name, size_t n_args, const pv_obj_t *args, pv_obj_t *result) {
    // Room for the function, its self and one argument, so n_args must be 0 or 1: only args[0] is
    // copied.
    pv_obj_t dest[3];
    pv_load_method_maybe(o, name, dest);
    if (dest[0] == PV_OBJ_NULL) {
        return false;
    }
    if (n_args > 0) {
        dest[2] = args[0];
    }
    *result = pv_call_method_n_kw(n_args, 0, dest);
    return true;
}

// Advances a generator or any other iterator by one step, with either a value to send or an
// exception to throw, never both. The result kind tells how to read *ret_val: a yielded item, the
// final return value or an exception object that the caller has to raise.
pv_vm_return_kind_t pv_resume(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value, pv_obj_t *ret_val) {
    PV_ASSERT((send_value != PV_OBJ_NULL) != (throw_value != PV_OBJ_NULL));
    if (pv_obj_is_gen_instance(self_in)) {
        // pv_obj_gen_resume makes the native stack check itself.
        return pv_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    pv_cstack_check();
    const pv_obj_type_t *type = pv_obj_get_type(self_in);
    pv_iternext_fun_t iternext = native_iternext(type);
    // Sending None to a native iterator is the same as asking for its next item, so no send method
    // is needed.
    if (send_value == pv_const_none && iternext != nullptr) {
        PV_STATE_THREAD(stop_iteration_arg) = PV_OBJ_NULL;
        pv_obj_t value = iternext(self_in);
        if (value != PV_OBJ_STOP_ITERATION) {
            *ret_val = value;
            return PV_VM_RETURN_YIELD;
        }
        // At the end, the value that the iterator left in the thread state becomes the result;
        // with none left, it is None.
        pv_obj_t arg = PV_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg != PV_OBJ_NULL ? arg : pv_const_none;
        return PV_VM_RETURN_NORMAL;
    }
    if (send_value != PV_OBJ_NULL) {
        // This call is not guarded: a StopIteration from __next__ leaves through the exception
        // path and is not returned as a result kind.
        if (send_value == pv_const_none && call_method_if_present(self_in, PV_QSTR___next__, 0, nullptr, ret_val)) {
            return PV_VM_RETURN_YIELD;
        }
        pv_obj_t dest[3];
        // Raises AttributeError when the object has no send method. That is also where an object
        // without __next__ ends up after None was sent.
        pv_load_method(self_in, PV_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = pv_call_method_n_kw(1, 0, dest);
        return PV_VM_RETURN_YIELD;
    }
    // Closing is a request to finish, so a close method is called without arguments and its return
    // counts as normal completion. Without one, the exception is handed back below.
    if (pv_obj_exception_match(throw_value, &pv_type_GeneratorExit)) {
        if (call_method_if_present(self_in, PV_QSTR_close, 0, nullptr, ret_val)) {
            return PV_VM_RETURN_NORMAL;
        }
    } else if (call_method_if_present(self_in, PV_QSTR_throw, 1, &throw_value, ret_val)) {
        return PV_VM_RETURN_YIELD;
    }
    // The object could not take the exception itself, so it is returned for the caller to raise. A
    // StopIteration is replaced by RuntimeError, because otherwise it would look like an ordinary
    // end of iteration.
    if (pv_obj_exception_match(throw_value, &pv_type_StopIteration)) {
        *ret_val = pv_obj_new_exception_msg(&pv_type_RuntimeError, PV_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = pv_make_raise_obj(throw_value);
    }
    return PV_VM_RETURN_EXCEPTION;
}

// ---- calls -------------------------------------------------------------------------------

pv_obj_t pv_call_function_0(pv_obj_t fun) {
    return pv_call_function_n_kw(fun, 0, 0, nullptr);
}

pv_obj_t pv_call_function_1(pv_obj_t fun, pv_obj_t arg) {
    return pv_call_function_n_kw(fun, 1, 0, &arg);
}

pv_obj_t pv_call_function_2(pv_obj_t fun, pv_obj_t arg1, pv_obj_t arg2) {
    pv_obj_t args[2] = {arg1, arg2};
    return pv_call_function_n_kw(fun, 2, 0, args);
}

pv_obj_t pv_call_function_n_kw(pv_obj_t fun, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_type_t *type = pv_obj_get_type(fun);
    // Every call form in this file ends here. The arguments lie in one array, n_args positional
    // words followed by n_kw pairs of name and value.
    if (PV_OBJ_TYPE_HAS_SLOT(type, call)) {
        return PV_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
}

pv_obj_t pv_call_method_n_kw(size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // args has the layout pv_load_method fills in: function, self or null, then the arguments.
    // With a self the array passed on starts at args + 1 and counts one more; without it, it
    // starts at args + 2. Two arguments with a self thus become three from args + 1. Nothing is
    // copied.
    size_t adjust = args[1] == PV_OBJ_NULL ? 0 : 1;
    return pv_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

static pv_obj_t call_protected(pv_obj_t fun, size_t n_args, const pv_obj_t *args) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_obj_t result = pv_call_function_n_kw(fun, n_args, 0, args);
        nlr_pop();
        return result;
    }
    // The exception ends here: it is printed and the caller sees null, which no successful call is
    // expected to return.
    pv_obj_print_exception(&pv_plat_print, PV_OBJ_FROM_PTR(nlr.ret_val));
    return PV_OBJ_NULL;
}

pv_obj_t pv_call_function_1_protected(pv_obj_t fun, pv_obj_t arg) {
    return call_protected(fun, 1, &arg);
}

pv_obj_t pv_call_function_2_protected(pv_obj_t fun, pv_obj_t arg1, pv_obj_t arg2) {
    pv_obj_t args[2] = {arg1, arg2};
    return call_protected(fun, 2, args);
}

// The argument array of a star call, on the Python stack. Growing frees the block and
// allocates it again larger: the Python stack gives back the same start, so the words
// already written stay.
struct star_args_t {
    // The block must stay the topmost one on the Python stack while it can still grow, or freeing
    // and allocating it again would not give back the same start.
    pv_obj_t *items;
    size_t alloc;
    size_t len;
};

static void star_args_ensure(star_args_t *a, size_t extra) {
    if (a->len + extra <= a->alloc) {
        return;
    }
    // Doubles until the new words fit: with 3 words allocated and used, 2 more make it 6. The size
    // must not be 0, as doubling would then never end; the caller starts with at least 1.
    size_t alloc = a->alloc * 2;
    while (alloc < a->len + extra) {
        alloc *= 2;
    }
    pv_pystack_free(a->items);
    a->items = (pv_obj_t *)pv_pystack_alloc(alloc * sizeof(pv_obj_t));
    a->alloc = alloc;
}

static void star_args_push(star_args_t *a, pv_obj_t o) {
    star_args_ensure(a, 1);
    a->items[a->len++] = o;
}

static void star_args_push_kw(star_args_t *a, pv_obj_t key, pv_obj_t value) {
    // Room for both words is made at once, so a name is never written without its value.
    star_args_ensure(a, 2);
    // The name is interned here, so the called function gets each keyword as a qstr whichever kind
    // of string object the mapping held.
    a->items[a->len++] = PV_OBJ_NEW_QSTR(pv_obj_str_get_qstr(key));
    a->items[a->len++] = value;
}

// args holds the function, self if have_self is set, the positional arguments, the keyword pairs
// and last a small int with the star bits. The code flattens all this into one plain argument
// array and makes an ordinary call.
pv_obj_t pv_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const pv_obj_t *args) {
    pv_obj_t fun = *args++;
    pv_obj_t self = PV_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    // The low byte counts positional arguments and the next byte keyword pairs. For 0x0203 there
    // are 3 and 2, so the star bits are at args[3 + 4], after self has been skipped.
    size_t n_args = n_args_n_kw & 0xFF;
    size_t n_kw = (n_args_n_kw >> 8) & 0xFF;
    pv_uint_t star_bitmap = (pv_uint_t)PV_OBJ_SMALL_INT_VALUE(args[n_args + 2 * n_kw]);

    // Estimate the words needed; iterables and mappings without a length are counted
    // as they are read.
    size_t estimate = (self != PV_OBJ_NULL) + 2 * n_kw;
    for (size_t i = 0; i < n_args; i++) {
        // Bit i set means that positional argument i was written with a star and must be spread
        // out.
        if (star_bitmap & ((pv_uint_t)1 << i)) {
            pv_obj_t len = pv_obj_len_maybe(args[i]);
            if (len != PV_OBJ_NULL && pv_obj_is_small_int(len)) {
                estimate += (size_t)PV_OBJ_SMALL_INT_VALUE(len);
            }
        } else {
            estimate++;
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        pv_obj_t mapping = args[n_args + 2 * i + 1];
        // A null key marks a ** mapping, and its value is the mapping itself. The pair's own two
        // words were already counted, so the estimate may be a little high, which is harmless.
        if (args[n_args + 2 * i] == PV_OBJ_NULL && pv_obj_is_type(mapping, &pv_type_dict)) {
            estimate += 2 * pv_obj_dict_get_map(mapping)->used;
        }
    }

    star_args_t a;
    // The estimate may be 0, for example for a call with only an empty starred list; 1 keeps the
    // doubling in star_args_ensure working.
    a.alloc = estimate > 0 ? estimate : 1;
    a.len = 0;
    a.items = (pv_obj_t *)pv_pystack_alloc(a.alloc * sizeof(pv_obj_t));
    if (self != PV_OBJ_NULL) {
        a.items[a.len++] = self;
    }

    for (size_t i = 0; i < n_args; i++) {
        pv_obj_t arg = args[i];
        if (!(star_bitmap & ((pv_uint_t)1 << i))) {
            star_args_push(&a, arg);
        } else if (pv_obj_is_type(arg, &pv_type_tuple) || pv_obj_is_type(arg, &pv_type_list)) {
            size_t len;
            pv_obj_t *items;
            pv_obj_get_array(arg, &len, &items);
            // Must come before the address for the copy is taken, and it checks the real length
            // again, so the estimate is never relied on for safety.
            star_args_ensure(&a, len);
            memcpy(a.items + a.len, items, len * sizeof(pv_obj_t));
            a.len += len;
        } else {
            pv_obj_iter_buf_t iter_buf;
            pv_obj_t iter = pv_getiter(arg, &iter_buf);
            pv_obj_t item;
            while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
                star_args_push(&a, item);
            }
        }
    }
    // Marks where the positional words end, self included. Everything pushed after this is a
    // keyword pair.
    size_t n_pos = a.len;

    for (size_t i = 0; i < n_kw; i++) {
        pv_obj_t key = args[n_args + 2 * i];
        pv_obj_t value = args[n_args + 2 * i + 1];
        if (key != PV_OBJ_NULL) {
            star_args_push_kw(&a, key, value);
        } else if (pv_obj_is_type(value, &pv_type_dict)) {
            pv_map_t *map = pv_obj_dict_get_map(value);
            for (size_t j = 0; j < map->alloc; j++) {
                // An ordered map keeps its entries packed in the first `used` places, while a
                // hashed one has empty places in between that must be skipped.
                bool live = map->is_ordered ? j < map->used : pv_map_slot_is_filled(map, j);
                if (live) {
                    star_args_push_kw(&a, map->table[j].key, map->table[j].value);
                }
            }
        } else {
            // Any other mapping: its keys(), each value fetched with __getitem__.
            pv_obj_t dest[3];
            pv_load_method(value, PV_QSTR_keys, dest);
            pv_obj_t iter = pv_getiter(pv_call_method_n_kw(0, 0, dest), nullptr);
            pv_obj_t k;
            while ((k = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
                // Both words of dest are filled again for each key, because the loader decides
                // each time whether a self goes with the function.
                pv_load_method(value, PV_QSTR___getitem__, dest);
                dest[2] = k;
                star_args_push_kw(&a, k, pv_call_method_n_kw(1, 0, dest));
            }
        }
    }

    // Each keyword takes two words, so half of the rest is their number. Repeated names are passed
    // on as they are, not merged.
    pv_obj_t result = pv_call_function_n_kw(fun, n_pos, (a.len - n_pos) / 2, a.items);
    pv_pystack_free(a.items);
    return result;
}

// ---- unpacking ---------------------------------------------------------------------------

[[noreturn]] static void raise_too_few(size_t got) {
    pv_raise_ValueError_varg(PV_ERROR_TEXT("need more than %d values to unpack"), (int)got);
}
[[noreturn]] static void raise_too_many(size_t expected) {
    pv_raise_ValueError_varg(PV_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

// Writes the values in reverse, so the first target's value lies at the highest index: unpacking
// (1, 2, 3) gives items 3, 2, 1. The iterator path below keeps the same order.
void pv_unpack_sequence(pv_obj_t seq, size_t num, pv_obj_t *items) {
    if (pv_obj_is_type(seq, &pv_type_tuple) || pv_obj_is_type(seq, &pv_type_list)) {
        size_t len;
        pv_obj_t *seq_items;
        pv_obj_get_array(seq, &len, &seq_items);
        // The length is known here, so a wrong count is reported before anything is written.
        if (len < num) {
            raise_too_few(len);
        } else if (len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        pv_obj_t item = pv_iternext(iter);
        if (item == PV_OBJ_STOP_ITERATION) {
            raise_too_few(i);
        }
        items[num - 1 - i] = item;
    }
    // One more item is requested just to see that there is none, so a source that is too long
    // loses that extra item.
    if (pv_iternext(iter) != PV_OBJ_STOP_ITERATION) {
        raise_too_many(num);
    }
}

void pv_unpack_ex(pv_obj_t seq, size_t num_in, pv_obj_t *items) {
    // The low byte counts the names before the starred one and the next byte those after it. For
    // a, *b, c = 1, 2, 3, 4 num_in is 0x0101, and items becomes 4, [2, 3], 1.
    size_t num_left = num_in & 0xFF;
    size_t num_right = (num_in >> 8) & 0xFF;
    // items[num_right] receives the starred list; the names after it lie below.
    if (pv_obj_is_type(seq, &pv_type_tuple) || pv_obj_is_type(seq, &pv_type_list)) {
        size_t len;
        pv_obj_t *seq_items;
        pv_obj_get_array(seq, &len, &seq_items);
        // The starred name may receive an empty list, so only the names around it set a minimum,
        // and there is no upper limit.
        if (len < num_left + num_right) {
            raise_too_few(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = pv_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        pv_obj_t item = pv_iternext(iter);
        if (item == PV_OBJ_STOP_ITERATION) {
            raise_too_few(i);
        }
        items[num_right + num_left - i] = item;
    }
    // The rest goes into the list; the last num_right values are then moved out of it.
    pv_obj_t rest = pv_obj_new_list(0, nullptr);
    // Stored before the iterator runs on, so the caller's array already refers to the list while
    // further items are produced and memory is allocated.
    items[num_right] = rest;
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        pv_obj_list_append(rest, item);
    }
    pv_obj_list_t *list = (pv_obj_list_t *)PV_OBJ_TO_PTR(rest);
    if (list->len < num_right) {
        // The values already given to the names on the left count too, so the message shows how
        // many the source had in all.
        raise_too_few(num_left + list->len);
    }
    for (size_t i = 0; i < num_right; i++) {
        items[i] = list->items[list->len - 1 - i];
        // The places given up are cleared, so the list's spare capacity does not keep the moved
        // values alive.
        list->items[list->len - 1 - i] = PV_OBJ_NULL;
    }
    list->len -= num_right;
}

// ---- import ------------------------------------------------------------------------------

pv_obj_t pv_import_name(qstr name, pv_obj_t fromlist, pv_obj_t level) {
    // The arguments of __import__: name, globals, locals, fromlist and level, with None for the
    // locals.
    pv_obj_t args[5] = {
        PV_OBJ_NEW_QSTR(name), PV_OBJ_FROM_PTR(pv_globals_get()), pv_const_none, fromlist, level,
    };
    pv_obj_dict_t *override = PV_STATE_VM(pv_module_builtins_override_dict);
    if (override != nullptr) {
        // Code that replaced __import__ gets every import statement; the default function is used
        // only when there is no such override.
        pv_map_elem_t *import = dict_lookup(override, PV_QSTR___import__);
        if (import != nullptr) {
            return pv_call_function_n_kw(import->value, 5, 0, args);
        }
    }
    return pv_builtin___import___default(5, args);
}

pv_obj_t pv_import_from(pv_obj_t module, qstr name) {
    pv_obj_t dest[2];
    pv_load_method_maybe(module, name, dest);
    // A set self means that the name resolved to a method of the object, so it is bound as in
    // pv_load_attr.
    if (dest[1] != PV_OBJ_NULL) {
        return pv_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != PV_OBJ_NULL) {
        return dest[0];
    }
    // A package: the submodule is imported on demand.
    pv_obj_t path[2];
    pv_load_method_maybe(module, PV_QSTR___path__, path);
    // Only a package has __path__; for any other module the missing name is an error at once.
    if (path[0] != PV_OBJ_NULL) {
        pv_obj_t pkg_name = pv_load_attr(module, PV_QSTR___name__);
        size_t pkg_len;
        const char *pkg = pv_obj_str_get_data(pkg_name, &pkg_len);
        size_t sub_len = qstr_len(name);
        // The dotted name without a terminator: pkg and sub give pkg.sub, 3 + 1 + 3 = 7 bytes. The
        // buffer is needed only until the name is interned.
        size_t len = pkg_len + 1 + sub_len;
        char *full = (char *)pv_pystack_alloc(len);
        memcpy(full, pkg, pkg_len);
        full[pkg_len] = '.';
        memcpy(full + pkg_len + 1, qstr_str(name), sub_len);
        qstr full_name = qstr_from_strn(full, len);
        pv_pystack_free(full);
        pv_import_name(full_name, pv_const_true, PV_OBJ_NEW_SMALL_INT(0));
        // The module is taken from the table of loaded modules under its full name, so the value
        // returned by the import call does not matter.
        pv_obj_t loaded = pv_obj_subscr(PV_OBJ_FROM_PTR(PV_STATE_VM(pv_loaded_modules_dict)),
                                        PV_OBJ_NEW_QSTR(full_name), PV_OBJ_SENTINEL);
        return loaded;
    }
    pv_raise_msg_varg(&pv_type_ImportError, PV_ERROR_TEXT("can't import name %q"), name);
}

// Copies the module's globals into the current locals, leaving out names that start with an
// underscore. The names are bound to the same objects, and later assignments in the module do not
// show up here.
void pv_import_all(pv_obj_t module) {
    pv_map_t *map = &((pv_obj_module_t *)PV_OBJ_TO_PTR(module))->globals->map;
    for (size_t i = 0; i < map->alloc; i++) {
        bool live = map->is_ordered ? i < map->used : pv_map_slot_is_filled(map, i);
        if (!live) {
            continue;
        }
        qstr name = pv_obj_str_get_qstr(map->table[i].key);
        if (qstr_str(name)[0] != '_') {
            pv_store_name(name, map->table[i].value);
        }
    }
}

// ---- raising -----------------------------------------------------------------------------

pv_obj_t pv_make_raise_obj(pv_obj_t o) {
    // `raise ValueError` names a class, which is called without arguments to make the instance; an
    // instance is used as it is.
    if (pv_obj_is_exception_type(o)) {
        return pv_call_function_0(o);
    }
    if (pv_obj_is_exception_instance(o)) {
        return o;
    }
    // The TypeError is returned and not raised, so callers treat it like any other exception
    // object.
    return pv_obj_new_exception_msg(&pv_type_TypeError, PV_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---- compile and run -----------------------------------------------------------------------

// Puts the name spaces that were current before pv_parse_compile_execute back, on the
// normal path and when an exception passes.
struct restore_namespaces_t {
    // Must stay the first member: the callback gets only the node's address and casts it back to
    // the whole record.
    nlr_jump_callback_node_t node;
    pv_obj_dict_t *globals;
    pv_obj_dict_t *locals;
};

static void restore_namespaces(nlr_jump_callback_node_t *node) {
    restore_namespaces_t *saved = (restore_namespaces_t *)node;
    pv_globals_set(saved->globals);
    pv_locals_set(saved->locals);
}

#ifdef PV_RUNTIME_HAS_COMPILER
// With globals given, the code is compiled and run in those name spaces; with null, the compiled
// function is returned without being run. When globals is given, locals must be a valid dictionary
// too, since it is installed unchecked.
pv_obj_t pv_parse_compile_execute(pv_lexer_t *lex, int input_kind, pv_obj_dict_t *globals, pv_obj_dict_t *locals) {
    restore_namespaces_t saved;
    // Saved before the switch below, since these are the values the callback puts back.
    saved.globals = pv_globals_get();
    saved.locals = pv_locals_get();
    if (globals != nullptr) {
        pv_globals_set(globals);
        pv_locals_set(locals);
    }
    // Registered before parsing, as syntax errors and exceptions from the running code leave this
    // function by a jump. The record lives in this frame, so it must be popped before returning.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    // Read before the lexer is handed to the parser; after that the lexer is not used here any
    // more.
    qstr source_name = lex->source_name;
    pv_parse_tree_t tree = pv_parse(lex, (pv_parse_input_kind_t)input_kind);
    pv_obj_t fun = pv_compile(&tree, source_name, input_kind == PV_PARSE_SINGLE_INPUT);
    pv_obj_t result = globals != nullptr ? pv_call_function_0(fun) : fun;
    // True makes the pop run the callback as well, so the normal path restores the name spaces
    // through the same code as the exception path.
    nlr_pop_jump_callback(true);
    return result;
}
#endif
