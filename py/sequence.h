// Helpers shared by every sequence type (list, tuple, str, bytes, array): slice
// normalisation, repetition, comparison, index search and counting; and the slice
// and range types, whose records the sequences read.
//
// Comparisons that call back into Python (equality of items) may run code that
// resizes a list while it is being walked. The "live" variants therefore take the
// address of the item pointer and of the length and read both again at every step;
// the plain variants are for storage that cannot move (tuples, strings).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// A slice normalised for one length: machine integers, step never 0.
struct pv_bound_slice_t {
    pv_int_t start;
    pv_int_t stop;
    pv_int_t step;
};

// ---- slices ----------------------------------------------------------------------------

// Normalises a slice object against `length` (the form slice.indices returns):
// missing bounds are filled in, negative ones counted from the end and clamped.
void pv_obj_slice_indices(pv_obj_t self_in, pv_int_t length, pv_bound_slice_t *result);
// As pv_obj_slice_indices, then made iterable: with a positive step stop >= start;
// with a negative step stop is the last index taken (start >= stop when non-empty).
// True when the step is 1 (the range start..stop-1 is then a plain copy).
bool pv_seq_get_fast_slice_indexes(pv_uint_t len, pv_obj_t slice, pv_bound_slice_t *indexes);
// A new list of the items a bound slice (from pv_seq_get_fast_slice_indexes) selects.
pv_obj_t pv_seq_extract_slice(const pv_obj_t *seq, const pv_bound_slice_t *indexes);

// ---- repetition ------------------------------------------------------------------------

// item_size * count; OverflowError "small int overflow" when the product is not a
// small int (every length the runtime reports is one).
size_t pv_seq_multiply_len(size_t item_size, size_t count);
// Writes `times` copies of the len items of item_size bytes at items to dest.
void pv_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);
// Bytes of a record of `header` bytes followed by n object words. A size beyond the
// address space raises the memory error instead of wrapping.
size_t pv_seq_words_bytes(size_t header, size_t n);

// ---- comparison ------------------------------------------------------------------------

// op is one of ==, <, >, <=, >=. Equality needs equal lengths and items; ordering
// decides at the first differing item, else by length.
bool pv_seq_cmp_bytes(pv_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);
bool pv_seq_cmp_objs(pv_binary_op_t op, const pv_obj_t *items1, size_t len1, const pv_obj_t *items2, size_t len2);
bool pv_seq_cmp_objs_live(pv_binary_op_t op, pv_obj_t *const *items1, const size_t *len1, pv_obj_t *const *items2,
                          const size_t *len2);

// ---- search ----------------------------------------------------------------------------

// seq.index(value[, start[, end]]) with args = {seq, value, start, end} (n_args of
// them); ValueError "object not in sequence" when absent.
pv_obj_t pv_seq_index_obj(const pv_obj_t *items, size_t len, size_t n_args, const pv_obj_t *args);
pv_obj_t pv_seq_index_obj_live(pv_obj_t *const *items, const size_t *len, size_t n_args, const pv_obj_t *args);
// The number of items equal to value, as a small int.
pv_obj_t pv_seq_count_obj(const pv_obj_t *items, size_t len, pv_obj_t value);
pv_obj_t pv_seq_count_obj_live(pv_obj_t *const *items, const size_t *len, pv_obj_t value);
// Whether an item equals value.
bool pv_seq_contains_obj_live(pv_obj_t *const *items, const size_t *len, pv_obj_t value);

// ---- range -----------------------------------------------------------------------------

// range(stop), range(start, stop[, step]) over machine integers.
struct pv_obj_range_t {
    pv_obj_base_t base;
    pv_int_t start;
    pv_int_t stop;
    pv_int_t step;
};
extern const pv_obj_type_t pv_type_range;
