// Callable objects of the runtime and the activation record of bytecode: bytecode
// functions, closures, cells, bound methods, the native function types, the code
// state one call of a bytecode function runs in, and the binding of a call's
// arguments into that code state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/emitglue.h"
#include "py/obj.h"

// Call frames and argument arrays are a handful of words: functions marked so copy and
// clear them with loops of their own, not with library calls the compiler would
// otherwise put in (kept for size-optimised builds, where the call is smaller).
#if !defined(__OPTIMIZE_SIZE__) && !defined(__clang__)
#define PV_CALL_SHORT_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define PV_CALL_SHORT_LOOPS
#endif

// ---- bytecode functions ------------------------------------------------------------

// A function made from a raw code. extra_args holds the positional defaults in order,
// then the keyword-only defaults dict when the prelude says it has one.
struct pv_obj_fun_bc_t {
    pv_obj_base_t base;
    const pv_module_context_t *context;
    pv_raw_code_t *const *child_table;
    const uint8_t *bytecode;  // start of the prelude
    pv_obj_t extra_args[];
};

extern const pv_obj_type_t pv_type_fun_bc;
extern const pv_obj_type_t pv_type_closure;
extern const pv_obj_type_t pv_type_cell;
extern const pv_obj_type_t pv_type_bound_meth;
extern const pv_obj_type_t pv_type_checked_fun;

// def_args is null or two words: the positional defaults tuple (or null) and the
// keyword-only defaults dict (or null).
pv_obj_t pv_obj_new_fun_bc(const pv_obj_t *def_args, const uint8_t *bytecode, const pv_module_context_t *context,
                           pv_raw_code_t *const *child_table);
// The function object of a raw code (what MAKE_FUNCTION pushes and what a compiled
// module runs as).
pv_obj_t pv_make_function_from_raw_code(const pv_raw_code_t *rc, const pv_module_context_t *context,
                                        const pv_obj_t *def_args);
// The name recorded in the prelude of a bytecode function (or a closure over one).
qstr pv_obj_fun_get_name(pv_obj_t fun);
pv_obj_t fun_bc_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args);
// The attributes of a bytecode function (__name__, __globals__), also those of a
// generator function.
void fun_bc_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest);

// ---- code state ----------------------------------------------------------------------

// One entry of the exception stack. val_sp carries bit 1 when the block is a finally or
// with block rather than an except block.
struct pv_exc_stack_t {
    const uint8_t *handler;
    pv_obj_t *val_sp;
    pv_obj_base_t *prev_exc;
};
#define PV_EXC_STACK_FINALLY_BIT ((uintptr_t)2)

// One activation of a bytecode function. The n_state state words hold the value stack
// (growing up from state[0]) and the locals (local i is state[n_state - 1 - i]); the
// exception-stack entries follow them.
struct pv_code_state_t {
    pv_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    pv_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    pv_obj_dict_t *old_globals;
    pv_obj_t state[];
};

// Bytes of a code state with n_state words and n_exc_stack entries.
inline size_t pv_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(pv_code_state_t) + n_state * sizeof(pv_obj_t) + n_exc_stack * sizeof(pv_exc_stack_t);
}
inline pv_exc_stack_t *pv_code_state_exc_stack(pv_code_state_t *cs) {
    return (pv_exc_stack_t *)(cs->state + cs->n_state);
}

enum pv_vm_return_kind_t {
    PV_VM_RETURN_NORMAL = 0,     // the value is at sp
    PV_VM_RETURN_YIELD = 1,      // the yielded value is at sp; ip, sp, exc_sp_idx saved
    PV_VM_RETURN_EXCEPTION = 2,  // the exception is in state[0]
};

// The interpreter: runs (or resumes) one activation.
pv_vm_return_kind_t pv_execute_bytecode(pv_code_state_t *code_state, pv_obj_t inject_exc);

// Binds a call's arguments into a code state whose fun_bc and n_state are set: locals
// filled, cells made, sp below state[0], ip at the first instruction.
void pv_setup_code_state(pv_code_state_t *code_state, size_t n_args, size_t n_kw, const pv_obj_t *args);

// ---- closures, cells, bound methods ---------------------------------------------------

struct pv_obj_closure_t {
    pv_obj_base_t base;
    pv_obj_t fun;
    size_t n_closed;
    pv_obj_t closed[];
};
pv_obj_t pv_obj_new_closure(pv_obj_t fun, size_t n_closed, const pv_obj_t *closed);

// A closed-over variable; obj is null while unbound.
struct pv_obj_cell_t {
    pv_obj_base_t base;
    pv_obj_t obj;
};
pv_obj_t pv_obj_new_cell(pv_obj_t obj);
inline pv_obj_t pv_obj_cell_get(pv_obj_t self_in) {
    return ((pv_obj_cell_t *)PV_OBJ_TO_PTR(self_in))->obj;
}
inline void pv_obj_cell_set(pv_obj_t self_in, pv_obj_t obj) {
    ((pv_obj_cell_t *)PV_OBJ_TO_PTR(self_in))->obj = obj;
}

struct pv_obj_bound_meth_t {
    pv_obj_base_t base;
    pv_obj_t meth;
    pv_obj_t self;
};
pv_obj_t pv_obj_new_bound_meth(pv_obj_t meth, pv_obj_t self);
// Calls meth with self prepended to the arguments (the array is built on the Python stack).
pv_obj_t pv_call_method_self_n_kw(pv_obj_t meth, pv_obj_t self, size_t n_args, size_t n_kw, const pv_obj_t *args);

// A native method taken from a native class without an instance: calling it checks
// that the first argument has exactly that class.
struct pv_obj_checked_fun_t {
    pv_obj_base_t base;
    const pv_obj_type_t *type;
    pv_obj_t fun;
};
pv_obj_t pv_obj_new_checked_fun(const pv_obj_type_t *type, pv_obj_t fun);
