// The range type and its iterator. Start, stop and step are machine integers, so
// every value a range yields fits a word, but start + step may not: lengths and the
// next value are computed in 64 bits, and values beyond the small-int range come out
// as int objects.
#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// ---- iterator --------------------------------------------------------------------------

// Built in the caller's iteration buffer; advances `cur` towards `stop`.
struct range_it_t {
    pv_obj_base_t base;
    pv_int_t cur;
    pv_int_t stop;
    pv_int_t step;
};
static_assert(sizeof(range_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t range_it_iternext(pv_obj_t self_in) {
    range_it_t *self = (range_it_t *)PV_OBJ_TO_PTR(self_in);
    if (self->step > 0 ? self->cur >= self->stop : self->cur <= self->stop) {
        return PV_OBJ_STOP_ITERATION;
    }
    pv_int_t value = self->cur;
    int64_t next = (int64_t)self->cur + self->step;
    // Past stop (possibly past the word): the iterator is exhausted.
    if (self->step > 0 ? next >= self->stop : next <= self->stop) {
        self->cur = self->stop;
    } else {
        self->cur = (pv_int_t)next;
    }
    return pv_obj_new_int(value);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_range_it, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, range_it_iternext);

// ---- range -----------------------------------------------------------------------------

static int64_t range_len(const pv_obj_range_t *self) {
    int64_t start = self->start, stop = self->stop, step = self->step;
    int64_t len = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return len < 0 ? 0 : len;
}

static pv_obj_t new_range(pv_int_t start, pv_int_t stop, pv_int_t step) {
    pv_obj_range_t *o = pv_obj_malloc(pv_obj_range_t, &pv_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return PV_OBJ_FROM_PTR(o);
}

static pv_obj_t range_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 3, false));
    pv_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = pv_obj_get_int(args[0]);
    } else {
        start = pv_obj_get_int(args[0]);
        stop = pv_obj_get_int(args[1]);
        if (n_args == 3) {
            step = pv_obj_get_int(args[2]);
            if (step == 0) {
                pv_raise_ValueError_varg(PV_ERROR_TEXT("%q step cannot be zero"), (qstr)PV_QSTR_range);
            }
        }
    }
    return new_range(start, stop, step);
}

static void range_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_range_t *self = (const pv_obj_range_t *)PV_OBJ_TO_PTR(self_in);
    pv_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step == 1) {
        pv_print_str(print, ")");
    } else {
        pv_printf(print, ", %d)", (int)self->step);
    }
}

static pv_obj_t range_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    const pv_obj_range_t *self = (const pv_obj_range_t *)PV_OBJ_TO_PTR(self_in);
    int64_t len = range_len(self);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(len > 0);
        case PV_UNARY_OP_LEN:
            return pv_obj_new_int_from_ll(len);
        default:
            return PV_OBJ_NULL;
    }
}

// Two ranges are equal when they yield the same values.
static pv_obj_t range_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    if (op != PV_BINARY_OP_EQUAL || !pv_obj_is_type(rhs_in, &pv_type_range)) {
        return PV_OBJ_NULL;
    }
    const pv_obj_range_t *lhs = (const pv_obj_range_t *)PV_OBJ_TO_PTR(lhs_in);
    const pv_obj_range_t *rhs = (const pv_obj_range_t *)PV_OBJ_TO_PTR(rhs_in);
    int64_t len = range_len(lhs);
    if (len != range_len(rhs)) {
        return pv_const_false;
    }
    return PV_OBJ_NEW_BOOL(len == 0 || (lhs->start == rhs->start && (len == 1 || lhs->step == rhs->step)));
}

static bool fits_word(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

static int64_t clamp_to_word(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

// range[slice]: start + step * s.start, start + step * s.stop, step * s.step. Those
// may pass the machine word although every value the new range yields fits; then an
// equivalent bound is used (a stop just past the last value, a step clamped when at
// most one value is yielded). Only a step that cannot be represented is an error.
static pv_obj_t range_slice(const pv_obj_range_t *self, int64_t len, pv_obj_t slice) {
    if (len > PV_SMALL_INT_MAX) {
        pv_raise_OverflowError_varg(PV_ERROR_TEXT("small int overflow"));
    }
    pv_bound_slice_t bound;
    pv_obj_slice_indices(slice, (pv_int_t)len, &bound);
    int64_t s_start = bound.start, s_stop = bound.stop, s_step = bound.step;
    int64_t count = s_step > 0 ? (s_stop - s_start + s_step - 1) / s_step : (s_stop - s_start + s_step + 1) / s_step;
    if (count < 0) {
        count = 0;
    }
    int64_t step = (int64_t)self->step * bound.step;
    int64_t start = self->start + (int64_t)self->step * bound.start;
    int64_t stop = self->start + (int64_t)self->step * bound.stop;
    if (!fits_word(step)) {
        if (count > 1) {
            pv_raise_OverflowError_varg(PV_ERROR_TEXT("small int overflow"));
        }
        step = clamp_to_word(step);
    }
    if (count == 0) {
        start = clamp_to_word(start);
        if (!fits_word(stop)) {
            stop = start;
        }
    } else if (!fits_word(stop)) {
        stop = start + step * (count - 1) + (step > 0 ? 1 : -1);
    }
    return new_range((pv_int_t)start, (pv_int_t)stop, (pv_int_t)step);
}

static pv_obj_t range_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    if (value != PV_OBJ_SENTINEL) {
        return PV_OBJ_NULL;  // ranges are read-only
    }
    const pv_obj_range_t *self = (const pv_obj_range_t *)PV_OBJ_TO_PTR(self_in);
    int64_t len = range_len(self);
    if (pv_obj_is_type(index, &pv_type_slice)) {
        return range_slice(self, len, index);
    }
    size_t i = pv_get_index(pv_obj_get_type(self_in), (size_t)len, index, false);
    return pv_obj_new_int((pv_int_t)(self->start + (int64_t)i * self->step));
}

static pv_obj_t range_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    const pv_obj_range_t *self = (const pv_obj_range_t *)PV_OBJ_TO_PTR(self_in);
    range_it_t *it = (range_it_t *)iter_buf;
    it->base.type = &pv_type_range_it;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return PV_OBJ_FROM_PTR(it);
}

static void range_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;  // read-only
    }
    const pv_obj_range_t *self = (const pv_obj_range_t *)PV_OBJ_TO_PTR(self_in);
    if (attr == PV_QSTR_start) {
        dest[0] = pv_obj_new_int(self->start);
    } else if (attr == PV_QSTR_stop) {
        dest[0] = pv_obj_new_int(self->stop);
    } else if (attr == PV_QSTR_step) {
        dest[0] = pv_obj_new_int(self->step);
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_range, PV_QSTR_range, PV_TYPE_FLAG_NONE,
    make_new, range_make_new, print, range_print, unary_op, range_unary_op, binary_op, range_binary_op,
    subscr, range_subscr, iter, range_getiter, attr, range_attr);
