// The tuple type: construction, printing (also as a JSON array), hashing, the
// operators, indexing and step-1 slicing, iteration, count and index.
#include "py/objtuple.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements an immutable sequence whose items lie in the same block as their count. New tuples
// are allocated in pv_obj_new_tuple, which the constructor, slicing, repetition and concatenation
// go through; a length of zero yields a shared constant there, so its result may be written to
// only when the length is not zero. Operators report an unsupported operand by returning
// PV_OBJ_NULL. Types that reuse these slots are told apart by an iter slot holding
// pv_obj_tuple_getiter, and that iterator keeps its state in a buffer of the caller's.
static bool is_tuple_like(pv_obj_t o) {
    if (!pv_obj_is_obj(o)) {
        return false;
    }
    const pv_obj_type_t *type = pv_obj_get_type(o);
    // Either flag means the iter slot is not a plain getiter function, so the flags are tested
    // before the comparison. An instance of a run-time subclass of tuple fails here, because its
    // iter slot is pv_obj_instance_getiter.
    return !(type->flags & (PV_TYPE_FLAG_ITER_IS_ITERNEXT | PV_TYPE_FLAG_ITER_IS_CUSTOM)) &&
           PV_OBJ_TYPE_GET_SLOT_OR_NULL(type, iter) == pv_obj_tuple_getiter;
}

void pv_obj_tuple_get(pv_obj_t self_in, size_t *len, pv_obj_t **items) {
    PV_ASSERT(is_tuple_like(self_in));
    pv_obj_tuple_t *self = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

// With null items and n above zero, the caller must fill in the items itself, as tuple_repeat and
// the concatenation do.
pv_obj_t pv_obj_new_tuple(size_t n, const pv_obj_t *items) {
    if (n == 0) {
        return pv_const_empty_tuple;
    }
    pv_obj_tuple_t *t =
        (pv_obj_tuple_t *)pv_obj_malloc_helper(pv_seq_words_bytes(sizeof(pv_obj_tuple_t), n), &pv_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(pv_obj_t));
    }
    return PV_OBJ_FROM_PTR(t);
}

void pv_obj_tuple_del(pv_obj_t self_in) {
    PV_ASSERT(pv_obj_is_type(self_in, &pv_type_tuple));
    // pv_obj_new_tuple hands out this constant for length zero and it is not a heap block, so it
    // must not reach m_free.
    if (self_in != pv_const_empty_tuple) {
        m_free(PV_OBJ_TO_PTR(self_in));
    }
}

pv_obj_t pv_obj_tuple_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return pv_const_empty_tuple;
    }
    // A tuple cannot change, so an exact tuple serves as its own copy. Other arguments, instances
    // of tuple subclasses included, are iterated.
    if (pv_obj_is_type(args[0], &pv_type_tuple)) {
        return args[0];
    }
    // Collect into a temporary array that doubles as needed, then copy it once.
    size_t alloc = 4, len = 0;
    pv_obj_t *items = m_new(pv_obj_t, alloc);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(args[0], &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            // m_renew needs the old capacity, so alloc is doubled only afterwards. Nine items take
            // the array from 4 to 8 to 16.
            items = m_renew(pv_obj_t, items, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    pv_obj_t tuple = pv_obj_new_tuple(len, items);
    // The array is released with its capacity, not its item count: 16 for nine items.
    m_del(pv_obj_t, items, alloc);
    return tuple;
}

void pv_obj_tuple_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    const pv_obj_tuple_t *self = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    bool is_json = kind == PRINT_JSON;
    // Only a JSON print carries the extended record, so the cast must stay behind the is_json
    // test.
    const char *item_separator = is_json ? ((const pv_print_ext_t *)print)->item_separator : ", ";
    pv_print_str(print, is_json ? "[" : "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            pv_print_str(print, item_separator);
        }
        // Items print in repr form even when the tuple itself is printed with str, so strings
        // inside keep their quotes.
        pv_obj_print_helper(print, self->items[i], is_json ? PRINT_JSON : PRINT_REPR);
    }
    // The comma tells a one-item tuple, (1,), from a parenthesised value; JSON needs no such mark
    // and gives [1].
    if (!is_json && self->len == 1) {
        pv_print_str(print, ",");
    }
    pv_print_str(print, is_json ? "]" : ")");
}

pv_obj_t pv_obj_tuple_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    const pv_obj_tuple_t *self = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(self->len != 0);
        case PV_UNARY_OP_LEN:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)self->len);
        case PV_UNARY_OP_HASH: {
            // The items' hashes summed onto a fixed start, wrapping like a machine word.
            pv_uint_t hash = (pv_uint_t)(uintptr_t)&pv_const_empty_tuple_obj;
            // Addition ignores order, so (1, 2) and (2, 1) share a hash and only the equality test
            // separates them.
            for (size_t i = 0; i < self->len; i++) {
                hash += (pv_uint_t)pv_obj_get_int_truncated(pv_obj_hash(self->items[i]));
            }
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)hash);
        }
        default:
            return PV_OBJ_NULL;
    }
}

// A repeated tuple; a negative count counts as 0.
static pv_obj_t tuple_repeat(const pv_obj_tuple_t *self, pv_int_t times) {
    // Negative counts must stop here, before the casts to size_t would turn them into huge ones.
    // It also means the result below is a fresh tuple that may be written to.
    if (times <= 0 || self->len == 0) {
        return pv_const_empty_tuple;
    }
    size_t len = pv_seq_multiply_len(self->len, (size_t)times);
    pv_obj_t result = pv_obj_new_tuple(len, nullptr);
    pv_seq_multiply(self->items, sizeof(pv_obj_t), self->len, (size_t)times,
                    ((pv_obj_tuple_t *)PV_OBJ_TO_PTR(result))->items);
    return result;
}

pv_obj_t pv_obj_tuple_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    const pv_obj_tuple_t *lhs = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(lhs_in);
    switch (op) {
        case PV_BINARY_OP_ADD:
        case PV_BINARY_OP_INPLACE_ADD: {
            // Named tuples and the like are accepted on the right, but the result is a plain
            // tuple.
            if (!is_tuple_like(rhs_in)) {
                return PV_OBJ_NULL;
            }
            const pv_obj_tuple_t *rhs = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(rhs_in);
            size_t len = pv_seq_multiply_len(1, lhs->len + rhs->len);
            pv_obj_t result = pv_obj_new_tuple(len, nullptr);
            // The result is then the shared empty constant, which must not be written to.
            if (len == 0) {
                return result;
            }
            pv_obj_tuple_t *t = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(result);
            memcpy(t->items, lhs->items, lhs->len * sizeof(pv_obj_t));
            memcpy(t->items + lhs->len, rhs->items, rhs->len * sizeof(pv_obj_t));
            return result;
        }
        case PV_BINARY_OP_MULTIPLY:
        case PV_BINARY_OP_INPLACE_MULTIPLY: {
            pv_int_t times;
            if (!pv_obj_get_int_maybe(rhs_in, &times)) {
                return PV_OBJ_NULL;
            }
            return tuple_repeat(lhs, times);
        }
        case PV_BINARY_OP_EQUAL:
        case PV_BINARY_OP_LESS:
        case PV_BINARY_OP_LESS_EQUAL:
        case PV_BINARY_OP_MORE:
        case PV_BINARY_OP_MORE_EQUAL: {
            if (!is_tuple_like(rhs_in)) {
                return PV_OBJ_NULL;
            }
            const pv_obj_tuple_t *rhs = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(rhs_in);
            return PV_OBJ_NEW_BOOL(pv_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        case PV_BINARY_OP_CONTAINS: {
            // The helper takes both by address; local copies are enough, since a tuple's items and
            // length stay put while comparisons run.
            pv_obj_t *items = (pv_obj_t *)lhs->items;
            size_t len = lhs->len;
            return PV_OBJ_NEW_BOOL(pv_seq_contains_obj_live(&items, &len, rhs_in));
        }
        default:
            return PV_OBJ_NULL;
    }
}

pv_obj_t pv_obj_tuple_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    if (value != PV_OBJ_SENTINEL) {
        return PV_OBJ_NULL;  // tuples are immutable
    }
    const pv_obj_tuple_t *self = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    if (pv_obj_is_type(index, &pv_type_slice)) {
        pv_bound_slice_t bound;
        if (!pv_seq_get_fast_slice_indexes(self->len, index, &bound)) {
            pv_raise_NotImplementedError(PV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // For four items, t[1:3] has start 1 and stop 3, so two items are copied from items + 1.
        // Equal bounds give the shared empty tuple.
        return pv_obj_new_tuple((size_t)(bound.stop - bound.start), self->items + bound.start);
    }
    size_t i = pv_get_index(pv_obj_get_type(self_in), self->len, index, false);
    return self->items[i];
}

// ---- iteration -------------------------------------------------------------------------

// A polymorphic iterator in the caller's buffer: {iternext, the tuple, position}.
struct tuple_it_t {
    pv_obj_base_t base;
    pv_iternext_fun_t iternext;
    const pv_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(tuple_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t tuple_it_iternext(pv_obj_t self_in) {
    tuple_it_t *self = (tuple_it_t *)PV_OBJ_TO_PTR(self_in);
    // The position stays at the length once it gets there, so further calls keep reporting the
    // end.
    if (self->cur >= self->tuple->len) {
        return PV_OBJ_STOP_ITERATION;
    }
    return self->tuple->items[self->cur++];
}

// The returned object is the buffer itself, so the caller must keep the buffer alive and unshared
// for as long as it iterates.
pv_obj_t pv_obj_tuple_getiter(pv_obj_t o_in, pv_obj_iter_buf_t *iter_buf) {
    tuple_it_t *it = (tuple_it_t *)iter_buf;
    it->base.type = &pv_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(o_in);
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

// ---- methods ---------------------------------------------------------------------------

static pv_obj_t tuple_count(pv_obj_t self_in, pv_obj_t value) {
    size_t len;
    pv_obj_t *items;
    pv_obj_tuple_get(self_in, &len, &items);
    return pv_seq_count_obj(items, len, value);
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_tuple_count_obj, tuple_count);

// n_args counts the tuple itself: args[0] is the tuple, args[1] the value, and up to two further
// arguments go on to pv_seq_index_obj.
static pv_obj_t tuple_index(size_t n_args, const pv_obj_t *args) {
    size_t len;
    pv_obj_t *items;
    pv_obj_tuple_get(args[0], &len, &items);
    return pv_seq_index_obj(items, len, n_args, args);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_obj_tuple_index_obj, 2, 4, tuple_index);

static const pv_rom_map_elem_t tuple_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_count), PV_ROM_PTR(&pv_obj_tuple_count_obj)},
    {PV_ROM_QSTR(PV_QSTR_index), PV_ROM_PTR(&pv_obj_tuple_index_obj)},
};
static PV_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

// The iter entry doubles as the mark that is_tuple_like tests, so replacing it would also change
// which operands the operators accept.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_tuple, PV_QSTR_tuple, PV_TYPE_FLAG_PRINT_JSON | PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
    make_new, pv_obj_tuple_make_new, print, pv_obj_tuple_print, unary_op, pv_obj_tuple_unary_op,
    binary_op, pv_obj_tuple_binary_op, subscr, pv_obj_tuple_subscr, iter, pv_obj_tuple_getiter,
    locals_dict, &tuple_locals_dict);
