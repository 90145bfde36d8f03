// Bound methods: a method together with the self it was looked up on. Method calls
// from bytecode avoid them (LOAD_METHOD/CALL_METHOD); only attribute loads make them.
#include "py/objfun.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"

// Turns a method and a self into one callable object whose call puts self in front of the caller's
// arguments. pv_obj_new_bound_meth stores the pair; calling the object hands both to
// pv_call_method_self_n_kw, which builds the combined argument array with pv_pystack_alloc, runs
// the method on it and releases it. Printing, hashing, equality and attribute loads read the same
// two words, which nothing here changes after construction.
PV_CALL_SHORT_LOOPS
pv_obj_t pv_call_method_self_n_kw(pv_obj_t meth, pv_obj_t self, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // A keyword argument takes two words, its name and its value: self, 2 positional and 1 keyword
    // argument make 1 + 2 + 2 = 5 words.
    size_t n_words = 1 + n_args + 2 * n_kw;
    pv_obj_t *all = (pv_obj_t *)pv_pystack_alloc(n_words * sizeof(pv_obj_t));
    all[0] = self;
    for (size_t i = 1; i < n_words; i++) {
        all[i] = args[i - 1];
    }
    pv_obj_t result = pv_call_function_n_kw_fast(meth, n_args + 1, n_kw, all);
    pv_pystack_free(all);
    return result;
}

static const pv_obj_bound_meth_t *bound_meth(pv_obj_t o) {
    return (const pv_obj_bound_meth_t *)PV_OBJ_TO_PTR(o);
}

static pv_obj_t bound_meth_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_bound_meth_t *self = bound_meth(self_in);
    return pv_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_bound_meth_t *self = bound_meth(self_in);
    pv_cprintf(print, PV_ERROR_TEXT("<bound_method %p "), PV_OBJ_TO_PTR(self_in));
    pv_obj_print_helper(print, self->self, PRINT_REPR);
    pv_print_str(print, ".");
    pv_obj_print_helper(print, self->meth, PRINT_REPR);
    pv_print_str(print, ">");
}

static pv_obj_t bound_meth_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    if (op == PV_UNARY_OP_HASH) {
        const pv_obj_bound_meth_t *self = bound_meth(self_in);
        // Mixes the raw object words without asking self for its hash, so a method bound to a list
        // hashes too, and pairs that bound_meth_binary_op calls equal hash alike.
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)(self->meth ^ self->self));
    }
    return PV_OBJ_NULL;
}

static pv_obj_t bound_meth_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    if (op != PV_BINARY_OP_EQUAL || !pv_obj_is_type(rhs_in, &pv_type_bound_meth)) {
        return PV_OBJ_NULL;
    }
    const pv_obj_bound_meth_t *lhs = bound_meth(lhs_in);
    const pv_obj_bound_meth_t *rhs = bound_meth(rhs_in);
    // Identity, not equality, of both words: methods bound to two equal but distinct lists differ.
    return PV_OBJ_NEW_BOOL(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

// Attribute loads go to the method.
static void bound_meth_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;
    }
    pv_load_method_maybe(bound_meth(self_in)->meth, attr, dest);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_bound_meth, PV_QSTR_bound_method, PV_TYPE_FLAG_NONE,
    print, bound_meth_print, call, bound_meth_call, unary_op, bound_meth_unary_op,
    binary_op, bound_meth_binary_op, attr, bound_meth_attr);

pv_obj_t pv_obj_new_bound_meth(pv_obj_t meth, pv_obj_t self) {
    pv_obj_bound_meth_t *o = pv_obj_malloc(pv_obj_bound_meth_t, &pv_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return PV_OBJ_FROM_PTR(o);
}
