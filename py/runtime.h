// The runtime operations the interpreter and all native code apply to objects: the
// per-VM runtime state, name lookup, attributes and method binding, unary and binary
// operators with their fall-back rules, iteration, calls (with star arguments),
// sequence unpacking, the import entry points and the compile-and-run entry.
// Raising helpers live with the exceptions (py/objexcept.h) and are re-exported here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/pvstate.h"

struct pv_lexer_t;

// ---- start of a VM phase ---------------------------------------------------------------

// Initialises the runtime state of a fresh VM (after gc_init and the Python stack).
void pv_init(void);
void pv_deinit(void);

// The current name spaces.
inline pv_obj_dict_t *pv_locals_get(void) {
    return PV_STATE_THREAD(dict_locals);
}
inline void pv_locals_set(pv_obj_dict_t *d) {
    PV_STATE_THREAD(dict_locals) = d;
}
inline pv_obj_dict_t *pv_globals_get(void) {
    return PV_STATE_THREAD(dict_globals);
}
inline void pv_globals_set(pv_obj_dict_t *d) {
    PV_STATE_THREAD(dict_globals) = d;
}

// The writable attributes of sys, in the VM state's sys_mutable.
enum { PV_SYS_MUTABLE_PATH = 0 };

// Special-method names (qstrs) of the unary and binary operations, by number; 0 when
// the operation has none.
extern const uint16_t pv_unary_op_method_name[PV_UNARY_OP_NUM_RUNTIME];
extern const uint16_t pv_binary_op_method_name[PV_BINARY_OP_IS_NOT + 1];

// ---- names -----------------------------------------------------------------------------

pv_obj_t pv_load_name(qstr qst);
pv_obj_t pv_load_global(qstr qst);
pv_obj_t pv_load_build_class(void);
void pv_store_name(qstr qst, pv_obj_t obj);
void pv_store_global(qstr qst, pv_obj_t obj);
void pv_delete_name(qstr qst);
void pv_delete_global(qstr qst);

// ---- attributes and methods --------------------------------------------------------------

pv_obj_t pv_load_attr(pv_obj_t base, qstr attr);
// dest[0] = the function or attribute (null when not found), dest[1] = self when
// dest[0] is to be called as a method, else null.
void pv_load_method(pv_obj_t base, qstr attr, pv_obj_t *dest);
// pv_load_method for an object whose type (type) is a run-time class
// (PV_TYPE_FLAG_INSTANCE_TYPE).
void pv_load_instance_method(const pv_obj_type_t *type, pv_obj_t base, qstr attr, pv_obj_t *dest);
// Where pv_load_method found a native method of a native type, by (type, name): a small
// direct-mapped table the interpreter probes before calling it.
struct pv_native_method_entry_t {
    const pv_obj_type_t *type;
    qstr attr;
    pv_obj_t member;
};
#define PV_NATIVE_METHOD_CACHE_SIZE 32
extern pv_native_method_entry_t pv_native_method_cache[PV_NATIVE_METHOD_CACHE_SIZE];
inline pv_native_method_entry_t *pv_native_method_entry(const pv_obj_type_t *type, qstr attr) {
    uintptr_t h = ((uintptr_t)type >> 3) ^ ((uintptr_t)attr * 0x9E5u);
    return &pv_native_method_cache[(h ^ (h >> 5)) & (PV_NATIVE_METHOD_CACHE_SIZE - 1)];
}
// dest = (method, obj) when obj's type (type) has attr remembered: pv_load_method's answer.
inline bool pv_native_method_cached(const pv_obj_type_t *type, pv_obj_t obj, qstr attr, pv_obj_t *dest) {
    const pv_native_method_entry_t *entry = pv_native_method_entry(type, attr);
    if (entry->type != type || entry->attr != attr) {
        return false;
    }
    dest[0] = entry->member;
    dest[1] = obj;
    return true;
}
// The lookup behind both short paths, raising AttributeError when nothing is found.
void pv_load_method_full(pv_obj_t base, qstr attr, pv_obj_t *dest);
// pv_load_method with its two short paths inline (the interpreter's method loads).
inline void pv_load_method_inline(pv_obj_t base, qstr attr, pv_obj_t *dest) {
    const pv_obj_type_t *type = pv_obj_get_type(base);
    if (type->flags & PV_TYPE_FLAG_INSTANCE_TYPE) {
        pv_load_instance_method(type, base, attr, dest);
    } else if (!pv_native_method_cached(type, base, attr, dest)) {
        pv_load_method_full(base, attr, dest);
    }
}
void pv_load_method_maybe(pv_obj_t base, qstr attr, pv_obj_t *dest);
// As pv_load_method_maybe, turning an AttributeError (or, with catch_all_exc, any
// exception) into "not found".
void pv_load_method_protected(pv_obj_t obj, qstr attr, pv_obj_t *dest, bool catch_all_exc);
void pv_convert_member_lookup(pv_obj_t obj, const pv_obj_type_t *type, pv_obj_t member, pv_obj_t *dest);
// A null value deletes.
void pv_store_attr(pv_obj_t base, qstr attr, pv_obj_t value);

// ---- operators ---------------------------------------------------------------------------

pv_obj_t pv_unary_op(pv_unary_op_t op, pv_obj_t arg);
pv_obj_t pv_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs);

// Both operands small ints: the operations loops and index arithmetic need, computed
// without a call (in-place forms share the cases). Null when the int type's general
// path must do it: other operations, results that need a heap integer, and division
// by zero, which raises there. The interpreter tries this before pv_binary_op, whose
// own small-int path starts with it.
[[gnu::always_inline]] inline pv_obj_t pv_small_int_binary_op_fast(int op, pv_obj_t lhs, pv_obj_t rhs) {
    pv_int_t a = PV_OBJ_SMALL_INT_VALUE(lhs);
    pv_int_t b = PV_OBJ_SMALL_INT_VALUE(rhs);
    switch (op) {
        case PV_BINARY_OP_ADD:
        case PV_BINARY_OP_INPLACE_ADD:
            // two 31-bit values never overflow 32 bits
            return PV_SMALL_INT_FITS(a + b) ? PV_OBJ_NEW_SMALL_INT(a + b) : PV_OBJ_NULL;
        case PV_BINARY_OP_SUBTRACT:
        case PV_BINARY_OP_INPLACE_SUBTRACT:
            return PV_SMALL_INT_FITS(a - b) ? PV_OBJ_NEW_SMALL_INT(a - b) : PV_OBJ_NULL;
        case PV_BINARY_OP_MULTIPLY:
        case PV_BINARY_OP_INPLACE_MULTIPLY: {
            int64_t p = (int64_t)a * b;
            return p == (pv_int_t)p && PV_SMALL_INT_FITS((pv_int_t)p) ? PV_OBJ_NEW_SMALL_INT((pv_int_t)p)
                                                                       : PV_OBJ_NULL;
        }
        case PV_BINARY_OP_AND:
        case PV_BINARY_OP_INPLACE_AND:
            return PV_OBJ_NEW_SMALL_INT(a & b);
        case PV_BINARY_OP_OR:
        case PV_BINARY_OP_INPLACE_OR:
            return PV_OBJ_NEW_SMALL_INT(a | b);
        case PV_BINARY_OP_XOR:
        case PV_BINARY_OP_INPLACE_XOR:
            return PV_OBJ_NEW_SMALL_INT(a ^ b);
        case PV_BINARY_OP_MODULO:
        case PV_BINARY_OP_INPLACE_MODULO:
            return b == 0 ? PV_OBJ_NULL : PV_OBJ_NEW_SMALL_INT(pv_small_int_modulo(a, b));
        case PV_BINARY_OP_FLOOR_DIVIDE:
        case PV_BINARY_OP_INPLACE_FLOOR_DIVIDE: {
            if (b == 0) {
                return PV_OBJ_NULL;
            }
            pv_int_t q = pv_small_int_floor_divide(a, b);
            return PV_SMALL_INT_FITS(q) ? PV_OBJ_NEW_SMALL_INT(q) : PV_OBJ_NULL;
        }
        case PV_BINARY_OP_LESS:
            return PV_OBJ_NEW_BOOL(a < b);
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(a > b);
        case PV_BINARY_OP_LESS_EQUAL:
            return PV_OBJ_NEW_BOOL(a <= b);
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(a >= b);
        case PV_BINARY_OP_EQUAL:
            return PV_OBJ_NEW_BOOL(a == b);
        case PV_BINARY_OP_NOT_EQUAL:
            return PV_OBJ_NEW_BOOL(a != b);
        default:
            return PV_OBJ_NULL;
    }
}

// Method-table wrappers over subscription and membership.
pv_obj_t pv_op_getitem(pv_obj_t self_in, pv_obj_t key_in);
pv_obj_t pv_op_setitem(pv_obj_t self_in, pv_obj_t key_in, pv_obj_t value_in);
pv_obj_t pv_op_delitem(pv_obj_t self_in, pv_obj_t key_in);
pv_obj_t pv_op_contains(pv_obj_t lhs_in, pv_obj_t rhs_in);
extern const pv_obj_fun_builtin_fixed_t pv_op_getitem_obj;
extern const pv_obj_fun_builtin_fixed_t pv_op_setitem_obj;
extern const pv_obj_fun_builtin_fixed_t pv_op_delitem_obj;
extern const pv_obj_fun_builtin_fixed_t pv_op_contains_obj;

// ---- iteration ---------------------------------------------------------------------------

// iter_buf may be null (a heap buffer is used then).
pv_obj_t pv_getiter(pv_obj_t o, pv_obj_iter_buf_t *iter_buf);
// The next item, or null (PV_OBJ_STOP_ITERATION) at the end; a StopIteration raised by
// a Python __next__ becomes the end, its value kept in stop_iteration_arg.
pv_obj_t pv_iternext(pv_obj_t o);
// As pv_iternext, but a Python iterator's StopIteration propagates.
pv_obj_t pv_iternext_allow_raise(pv_obj_t o);
// Exactly one of send_value and throw_value is non-null.
pv_vm_return_kind_t pv_resume(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value, pv_obj_t *ret_val);

// ---- calls -------------------------------------------------------------------------------

pv_obj_t pv_call_function_0(pv_obj_t fun);
pv_obj_t pv_call_function_1(pv_obj_t fun, pv_obj_t arg);
pv_obj_t pv_call_function_2(pv_obj_t fun, pv_obj_t arg1, pv_obj_t arg2);
// args: n_args positional values, then n_kw key/value pairs.
pv_obj_t pv_call_function_n_kw(pv_obj_t fun, size_t n_args, size_t n_kw, const pv_obj_t *args);
// The same, entering a Python function directly and anything else callable through its
// call slot without a further call layer (the calls the interpreter and the closure and
// bound-method wrappers make most).
inline pv_obj_t pv_call_function_n_kw_fast(pv_obj_t fun, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    if (pv_obj_is_type(fun, &pv_type_fun_bc)) {
        return fun_bc_call(fun, n_args, n_kw, args);
    }
    const pv_obj_type_t *type = pv_obj_get_type(fun);
    if (PV_OBJ_TYPE_HAS_SLOT(type, call)) {
        return PV_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    return pv_call_function_n_kw(fun, n_args, n_kw, args);
}
// args[0] = function, args[1] = self or null, then the arguments.
pv_obj_t pv_call_method_n_kw(size_t n_args, size_t n_kw, const pv_obj_t *args);
// A call with star arguments: n_args_n_kw = n_pos | (n_kw << 8); after the pairs comes
// the small-int bitmap of the starred positions. args starts with the function and,
// when have_self, self.
pv_obj_t pv_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const pv_obj_t *args);
// An exception is printed on the console and dropped; returns null then.
pv_obj_t pv_call_function_1_protected(pv_obj_t fun, pv_obj_t arg);
pv_obj_t pv_call_function_2_protected(pv_obj_t fun, pv_obj_t arg1, pv_obj_t arg2);

// ---- unpacking ---------------------------------------------------------------------------

// Writes n values so that the first ends on top of the stack: items[n - 1] is the first.
void pv_unpack_sequence(pv_obj_t seq, size_t num, pv_obj_t *items);
// num_in: names before the star in the low byte, names after it in the next byte.
void pv_unpack_ex(pv_obj_t seq, size_t num_in, pv_obj_t *items);

// ---- import ------------------------------------------------------------------------------

pv_obj_t pv_import_name(qstr name, pv_obj_t fromlist, pv_obj_t level);
pv_obj_t pv_import_from(pv_obj_t module, qstr name);
void pv_import_all(pv_obj_t module);

// ---- raising -----------------------------------------------------------------------------

// The object a raise statement raises: a class is instantiated, an instance used as it
// is, anything else replaced by a TypeError.
pv_obj_t pv_make_raise_obj(pv_obj_t o);

// ---- compile and run -----------------------------------------------------------------------

// Parses and compiles the lexer's input (kind: a pv_parse_input_kind_t) with the given
// name spaces installed, runs it when globals is not null and returns its result (or the
// compiled function when globals is null).
pv_obj_t pv_parse_compile_execute(pv_lexer_t *lex, int input_kind, pv_obj_dict_t *globals, pv_obj_dict_t *locals);
