// Attribute tuples: read-only records such as system information. A tuple record of
// type pv_type_attrtuple whose item array is followed by one word, a pointer to the
// constant array of its field names; everything but attribute load and printing is the
// tuple's behaviour.
#include "py/obj.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/sequence.h"

static const qstr *attrtuple_fields(const pv_obj_tuple_t *self) {
    return (const qstr *)self->items[self->len];
}

void pv_obj_attrtuple_print_helper(const pv_print_t *print, const qstr *fields, pv_obj_tuple_t *tuple) {
    pv_print_str(print, "(");
    for (size_t i = 0; i < tuple->len; i++) {
        if (i > 0) {
            pv_print_str(print, ", ");
        }
        pv_printf(print, "%q=", fields[i]);
        pv_obj_print_helper(print, tuple->items[i], PRINT_REPR);
    }
    pv_print_str(print, ")");
}

void pv_obj_attrtuple_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_obj_tuple_t *self = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    pv_obj_attrtuple_print_helper(print, attrtuple_fields(self), self);
}

void pv_obj_attrtuple_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        // Stores and deletes are not handled: the usual attribute error follows.
        return;
    }
    const pv_obj_tuple_t *self = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

pv_obj_t pv_obj_new_attrtuple(const qstr *fields, size_t n, const pv_obj_t *items) {
    pv_obj_tuple_t *o =
        (pv_obj_tuple_t *)pv_obj_malloc_helper(pv_seq_words_bytes(sizeof(pv_obj_tuple_t), n + 1), &pv_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    o->items[n] = (pv_obj_t)(uintptr_t)fields;
    return PV_OBJ_FROM_PTR(o);
}

// Equality with plain tuples goes to the tuple's binary op, as for named tuples.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_attrtuple, PV_QSTR_tuple, PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    print, pv_obj_attrtuple_print, unary_op, pv_obj_tuple_unary_op, binary_op, pv_obj_tuple_binary_op,
    attr, pv_obj_attrtuple_attr, subscr, pv_obj_tuple_subscr, iter, pv_obj_tuple_getiter);
