// The slice type: three object words kept as given (None when absent), their
// normalisation against a length, and slice.indices.
#include <string.h>

#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Slices stay unresolved until a length is known: construction stores the three words unchecked,
// and this function later turns them into concrete bounds, for slice.indices among others. A
// positive step yields bounds in 0..length, a negative one in -1..length-1, where -1 means just
// before index 0. Bounds are clamped but not reordered, so start may lie past stop, which denotes
// an empty selection. The length must not be negative, or the clamps give meaningless bounds.
void pv_obj_slice_indices(pv_obj_t self_in, pv_int_t length, pv_bound_slice_t *result) {
    const pv_obj_slice_t *self = (const pv_obj_slice_t *)PV_OBJ_TO_PTR(self_in);
    pv_int_t step = self->step == pv_const_none ? 1 : pv_obj_get_int(self->step);
    if (step == 0) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q step cannot be zero"), (qstr)PV_QSTR_slice);
    }
    // Bounds are computed in 64 bits: a bound near the word's limits plus the length
    // must not wrap.
    int64_t start, stop;
    if (step > 0) {
        start = self->start == pv_const_none ? 0 : pv_obj_get_int(self->start);
        stop = self->stop == pv_const_none ? length : pv_obj_get_int(self->stop);
        if (start < 0) {
            start += length;
        }
        if (stop < 0) {
            stop += length;
        }
        // The length was added once above, so what is still negative lies before the sequence.
        // With length 5, slice(-3, 10) gives 2 and 5, and a start of -10 becomes -5, then 0.
        start = start < 0 ? 0 : start > length ? length : start;
        stop = stop < 0 ? 0 : stop > length ? length : stop;
    } else {
        start = self->start == pv_const_none ? length - 1 : pv_obj_get_int(self->start);
        if (self->stop == pv_const_none) {
            // Set directly, past the adjustment below, because a given -1 means the last element.
            // With length 5 and step -1, an absent stop stays -1 and covers indices 4 to 0, while
            // a given -1 becomes 4 and selects nothing.
            stop = -1;
        } else {
            stop = pv_obj_get_int(self->stop);
            if (stop < 0) {
                stop += length;
            }
        }
        if (start < 0) {
            start += length;
        }
        start = start < 0 ? -1 : start >= length ? length - 1 : start;
        stop = stop < 0 ? -1 : stop >= length ? length - 1 : stop;
    }
    result->start = (pv_int_t)start;
    result->stop = (pv_int_t)stop;
    result->step = step;
}

// Accepts any objects; a zero step is only rejected when the bounds are resolved.
pv_obj_t pv_obj_new_slice(pv_obj_t start, pv_obj_t stop, pv_obj_t step) {
    pv_obj_slice_t *s = pv_obj_malloc(pv_obj_slice_t, &pv_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return PV_OBJ_FROM_PTR(s);
}

// slice(stop) or slice(start, stop[, step]).
static pv_obj_t slice_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    // pv_obj_new_slice stamps every object with pv_type_slice, so a subclass would lose its type.
    if (type != &pv_type_slice) {
        pv_raise_NotImplementedError(PV_ERROR_TEXT("Cannot subclass slice"));
    }
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 3, false));
    // A lone argument is the stop, so slice(5) equals slice(None, 5, None).
    if (n_args == 1) {
        return pv_obj_new_slice(pv_const_none, args[0], pv_const_none);
    }
    return pv_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : pv_const_none);
}

static void slice_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_slice_t *self = (const pv_obj_slice_t *)PV_OBJ_TO_PTR(self_in);
    pv_print_str(print, "slice(");
    pv_obj_print_helper(print, self->start, PRINT_REPR);
    pv_print_str(print, ", ");
    pv_obj_print_helper(print, self->stop, PRINT_REPR);
    pv_print_str(print, ", ");
    pv_obj_print_helper(print, self->step, PRINT_REPR);
    pv_print_str(print, ")");
}

// start, stop and step read the stored words; anything else continues in the locals.
static void slice_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;  // read-only
    }
    const pv_obj_slice_t *self = (const pv_obj_slice_t *)PV_OBJ_TO_PTR(self_in);
    if (attr == PV_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == PV_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == PV_QSTR_step) {
        dest[0] = self->step;
    } else {
        dest[1] = PV_OBJ_SENTINEL;
    }
}

static pv_obj_t slice_indices(pv_obj_t self_in, pv_obj_t length_in) {
    // Enforces the non-negative length that the clamping relies on.
    pv_int_t length = pv_arg_validate_int_min(pv_obj_get_int(length_in), 0, PV_QSTR_length);
    pv_bound_slice_t bound;
    pv_obj_slice_indices(self_in, length, &bound);
    // These suit range(), not a new slice: a full reversal of length 5 gives (4, -1, -1), whose
    // stop would be read as the last element.
    pv_obj_t items[3] = {
        pv_obj_new_int(bound.start), pv_obj_new_int(bound.stop), pv_obj_new_int(bound.step),
    };
    return pv_obj_new_tuple(3, items);
}
static PV_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static const pv_rom_map_elem_t slice_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_indices), PV_ROM_PTR(&slice_indices_obj)},
};
static PV_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_slice, PV_QSTR_slice, PV_TYPE_FLAG_NONE,
    make_new, slice_make_new, print, slice_print, attr, slice_attr, locals_dict, &slice_locals_dict);
