// The built-in iterator types enumerate, zip, map, filter and reversed. Each object is
// its own iterator: the type's iter slot holds the step function directly.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objiterators.h"
#include "py/runtime.h"

// ---- enumerate ---------------------------------------------------------------------------

struct pv_obj_enumerate_t {
    pv_obj_base_t base;
    pv_obj_t iter;
    // The number paired with the next item; it lives between calls and moves only when an item was
    // obtained.
    pv_int_t cur;
};

// Both arguments may come by position or by keyword; start falls back to 0 when left out.
static pv_obj_t enumerate_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_iterable, PV_ARG_REQUIRED | PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_start, PV_ARG_INT, {.u_int = 0}},
    };
    pv_arg_val_t vals[2];
    pv_arg_parse_all_kw_array(n_args, n_kw, args, PV_ARRAY_SIZE(allowed), allowed, vals);
    pv_obj_enumerate_t *o = pv_obj_malloc(pv_obj_enumerate_t, type);
    // No iteration buffer is offered: the iterator is kept in the object and must outlive this
    // call, so it cannot sit on the caller's stack.
    o->iter = pv_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t enumerate_iternext(pv_obj_t self_in) {
    pv_obj_enumerate_t *self = (pv_obj_enumerate_t *)PV_OBJ_TO_PTR(self_in);
    pv_obj_t next = pv_iternext(self->iter);
    if (next == PV_OBJ_STOP_ITERATION) {
        return PV_OBJ_STOP_ITERATION;
    }
    // With start 5 the items a, b come out as (5, a), (6, b). The end of the input is checked
    // first, so exhaustion uses up no number.
    pv_obj_t items[2] = {pv_obj_new_int(self->cur++), next};
    return pv_obj_new_tuple(2, items);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_enumerate, PV_QSTR_enumerate, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, enumerate_make_new,
    iternext, enumerate_iternext);

// ---- zip ---------------------------------------------------------------------------------

struct pv_obj_zip_t {
    pv_obj_base_t base;
    size_t n_iters;
    // One iterator per argument, in argument order, stored in the same block as the record.
    pv_obj_t iters[];
};

static pv_obj_t zip_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // Zero arguments are accepted here; zip_iternext deals with that case.
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, PV_OBJ_FUN_ARGS_MAX, false));
    pv_obj_zip_t *o = pv_obj_malloc_var(pv_obj_zip_t, pv_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = pv_getiter(args[i], nullptr);
    }
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t zip_iternext(pv_obj_t self_in) {
    pv_obj_zip_t *self = (pv_obj_zip_t *)PV_OBJ_TO_PTR(self_in);
    // Without this test the loop below would run zero times and zip() would yield empty tuples
    // forever.
    if (self->n_iters == 0) {
        return PV_OBJ_STOP_ITERATION;
    }
    // A new tuple for each step, because the caller keeps it; its slots are filled one by one
    // below.
    pv_obj_tuple_t *tuple = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(pv_obj_new_tuple(self->n_iters, nullptr));
    for (size_t i = 0; i < self->n_iters; i++) {
        pv_obj_t next = pv_iternext(self->iters[i]);
        // The first exhausted iterator ends the step, and items already taken from those before it
        // are lost: for zip([1, 2, 3], [10]) the second step takes 2 from the first list, then
        // stops.
        if (next == PV_OBJ_STOP_ITERATION) {
            // Nothing else refers to the half-filled tuple yet.
            m_free(tuple);
            return PV_OBJ_STOP_ITERATION;
        }
        tuple->items[i] = next;
    }
    return PV_OBJ_FROM_PTR(tuple);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_zip, PV_QSTR_zip, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, zip_make_new,
    iternext, zip_iternext);

// ---- map ---------------------------------------------------------------------------------

struct pv_obj_map_t {
    pv_obj_base_t base;
    // One less than the constructor's argument count; also the number of positional arguments each
    // call of fun gets.
    size_t n_iters;
    pv_obj_t fun;
    pv_obj_t iters[];
};

static pv_obj_t map_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // The minimum of two keeps n_args - 1 at 1 or more, so map_iternext needs no empty case like
    // the one in zip_iternext.
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(2, PV_OBJ_FUN_ARGS_MAX, false));
    pv_obj_map_t *o = pv_obj_malloc_var(pv_obj_map_t, pv_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = pv_getiter(args[i + 1], nullptr);
    }
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t map_iternext(pv_obj_t self_in) {
    pv_obj_map_t *self = (pv_obj_map_t *)PV_OBJ_TO_PTR(self_in);
    // Allocated per step rather than kept in the object, so a function that steps this same map
    // again cannot overwrite the arguments being gathered.
    pv_obj_t *items = m_new(pv_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        pv_obj_t next = pv_iternext(self->iters[i]);
        // As in zip, the shortest input decides the end; fun is not called with a partial set of
        // arguments.
        if (next == PV_OBJ_STOP_ITERATION) {
            m_del(pv_obj_t, items, self->n_iters);
            return PV_OBJ_STOP_ITERATION;
        }
        items[i] = next;
    }
    // map(f, [1, 2], [10, 20]) calls f(1, 10), then f(2, 20).
    return pv_call_function_n_kw(self->fun, self->n_iters, 0, items);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_map, PV_QSTR_map, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, map_make_new,
    iternext, map_iternext);

// ---- filter ------------------------------------------------------------------------------

struct pv_obj_filter_t {
    pv_obj_base_t base;
    // May be None: each item is then judged by its own truth value.
    pv_obj_t fun;
    pv_obj_t iter;
};

static pv_obj_t filter_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(2, 2, false));
    pv_obj_filter_t *o = pv_obj_malloc(pv_obj_filter_t, type);
    o->fun = args[0];
    o->iter = pv_getiter(args[1], nullptr);
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t filter_iternext(pv_obj_t self_in) {
    pv_obj_filter_t *self = (pv_obj_filter_t *)PV_OBJ_TO_PTR(self_in);
    // One call may consume many items, since rejected ones are skipped here until an item passes
    // or the input ends.
    for (;;) {
        pv_obj_t next = pv_iternext(self->iter);
        if (next == PV_OBJ_STOP_ITERATION) {
            return PV_OBJ_STOP_ITERATION;
        }
        // The address of next serves as a one-element argument array.
        pv_obj_t verdict = self->fun == pv_const_none ? next : pv_call_function_n_kw(self->fun, 1, 0, &next);
        if (pv_obj_is_true(verdict)) {
            // The item itself is yielded, not the verdict: filter(None, [0, 3, 4]) gives 3, then
            // 4.
            return next;
        }
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_filter, PV_QSTR_filter, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, filter_make_new,
    iternext, filter_iternext);

// ---- reversed ----------------------------------------------------------------------------

struct pv_obj_reversed_t {
    pv_obj_base_t base;
    pv_obj_t seq;
    pv_uint_t cur_index;  // one past the next index to yield
};

static pv_obj_t reversed_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 1, false));
    // An object that knows how to reverse itself does so.
    pv_obj_t dest[2];
    pv_load_method_maybe(args[0], PV_QSTR___reversed__, dest);
    if (dest[0] != PV_OBJ_NULL) {
        // The method's result is returned as it is, so calling reversed need not give an object of
        // this type.
        return pv_call_method_n_kw(0, 0, dest);
    }
    pv_obj_reversed_t *o = pv_obj_malloc(pv_obj_reversed_t, type);
    o->seq = args[0];
    // The length is read once, here: items appended later are not visited.
    o->cur_index = (pv_uint_t)pv_obj_get_int(pv_obj_len(args[0]));
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t reversed_iternext(pv_obj_t self_in) {
    pv_obj_reversed_t *self = (pv_obj_reversed_t *)PV_OBJ_TO_PTR(self_in);
    // Tested before the decrement because the index is unsigned and would wrap below 0. It stays
    // 0, so further calls keep reporting the end.
    if (self->cur_index == 0) {
        return PV_OBJ_STOP_ITERATION;
    }
    // Length 3 reads indexes 2, 1, 0. The position moves before the lookup, so an item whose
    // lookup raises is not tried again.
    self->cur_index--;
    // The sentinel in the value position asks for a read, as in list_subscr, where a null value
    // would delete the item.
    return pv_obj_subscr(self->seq, pv_obj_new_int((pv_int_t)self->cur_index), PV_OBJ_SENTINEL);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_reversed, PV_QSTR_reversed, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, reversed_make_new,
    iternext, reversed_iternext);
