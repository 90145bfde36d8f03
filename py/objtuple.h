// The tuple type: a length and the items inline after it. The empty tuple is one
// shared constant in flash. Types whose records are tuples (named tuples, attribute
// tuples) reuse these slots and are recognised by the tuple iterator in their iter
// slot.
#pragma once

#include <stddef.h>

#include "py/obj.h"

// Also accepts the records of tuple-like types (see above).
void pv_obj_tuple_get(pv_obj_t self_in, size_t *len, pv_obj_t **items);
// Frees an exact tuple that nothing else refers to (a temporary).
void pv_obj_tuple_del(pv_obj_t self_in);

pv_obj_t pv_obj_tuple_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args);
void pv_obj_tuple_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind);
pv_obj_t pv_obj_tuple_unary_op(pv_unary_op_t op, pv_obj_t self_in);
pv_obj_t pv_obj_tuple_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs);
pv_obj_t pv_obj_tuple_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value);
// pv_obj_tuple_getiter is declared with the object layer.

// The methods, for the locals of tuple-like types.
extern const pv_obj_fun_builtin_fixed_t pv_obj_tuple_count_obj;
extern const pv_obj_fun_builtin_var_t pv_obj_tuple_index_obj;
