// Closures: a bytecode function with the cells it closed over, passed to it as hidden
// leading positional arguments.
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/runtime.h"

// Combined argument arrays up to this many words live on the native stack.
#define CLOSURE_STACK_ARGS 5

// Lets a function reach variables of an enclosing function by handing it their cells as leading
// arguments. pv_obj_new_closure copies the caller's array of cells into the object, next to the
// function; closure_call joins cells, positional arguments and keyword pairs, in that order, into
// one array and calls the function with it. Printing and attribute loads are passed on to that
// function.
PV_CALL_SHORT_LOOPS
static pv_obj_t closure_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_closure_t *self = (const pv_obj_closure_t *)PV_OBJ_TO_PTR(self_in);
    size_t n_closed = self->n_closed;
    size_t n_words = n_closed + n_args + 2 * n_kw;
    pv_obj_t stack_args[CLOSURE_STACK_ARGS];
    // With 2 cells, 1 positional and 1 keyword argument, n_words is 2 + 1 + 2 = 5, which still
    // fits stack_args; a sixth word needs a heap block.
    pv_obj_t *all = n_words <= CLOSURE_STACK_ARGS ? stack_args : m_new(pv_obj_t, n_words);
    for (size_t i = 0; i < n_closed; i++) {
        all[i] = self->closed[i];
    }
    for (size_t i = n_closed; i < n_words; i++) {
        all[i] = args[i - n_closed];
    }
    pv_obj_t result = pv_call_function_n_kw_fast(self->fun, self->n_closed + n_args, n_kw, all);
    // Only a block from m_new may go to m_del; stack_args ends with this frame.
    if (all != stack_args) {
        m_del(pv_obj_t, all, n_words);
    }
    return result;
}

static void closure_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    const pv_obj_closure_t *self = (const pv_obj_closure_t *)PV_OBJ_TO_PTR(self_in);
    pv_obj_print_helper(print, self->fun, kind);
}

// Attribute loads go to the function.
static void closure_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;
    }
    pv_load_method_maybe(((const pv_obj_closure_t *)PV_OBJ_TO_PTR(self_in))->fun, attr, dest);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_closure, PV_QSTR_closure, PV_TYPE_FLAG_BINDS_SELF,
    print, closure_print, attr, closure_attr, call, closure_call);

PV_CALL_SHORT_LOOPS
pv_obj_t pv_obj_new_closure(pv_obj_t fun, size_t n_closed, const pv_obj_t *closed) {
    pv_obj_closure_t *o = pv_obj_malloc_var(pv_obj_closure_t, pv_obj_t, n_closed, &pv_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    for (size_t i = 0; i < n_closed; i++) {
        o->closed[i] = closed[i];
    }
    return PV_OBJ_FROM_PTR(o);
}
