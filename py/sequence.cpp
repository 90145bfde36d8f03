// The sequence helpers: bound slices made iterable, slice extraction, repetition
// sizes and copies, ordered comparison and equality, index search and counting.
#include "py/sequence.h"

#include <string.h>

#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// ---- slices ----------------------------------------------------------------------------

bool pv_seq_get_fast_slice_indexes(pv_uint_t len, pv_obj_t slice, pv_bound_slice_t *indexes) {
    pv_obj_slice_indices(slice, (pv_int_t)len, indexes);
    if (indexes->step > 0) {
        // A crossed range such as [5:2] arrives here as start 5, stop 2. Raising stop to start
        // makes it empty, so stop - start is never negative for a positive step.
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else {
        // Walking down from start to stop inclusive: stop moves up by one, but an
        // empty range must stay empty (stop above start).
        indexes->stop = indexes->stop + 1 < indexes->start + 1 ? indexes->stop + 1 : indexes->start + 1;
    }
    return indexes->step == 1;
}

pv_obj_t pv_seq_extract_slice(const pv_obj_t *seq, const pv_bound_slice_t *indexes) {
    // The count first, in 64 bits: start + step may pass the machine word.
    int64_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    // Both forms round up. Start 1, stop 6, step 2 gives (5 + 1) / 2 = 3 items, at 1, 3 and 5. A
    // negative step has an inclusive stop: [::-1] over 5 items arrives as start 4, stop 0, step -1
    // and gives (4 + 1) / 1 = 5. The empty form, stop = start + 1, gives 0.
    int64_t count = step > 0 ? (stop - start + step - 1) / step : (start - stop - step) / -step;
    if (count < 0) {
        count = 0;
    }
    pv_obj_t list = pv_obj_new_list((size_t)count, nullptr);
    pv_obj_t *items = ((pv_obj_list_t *)PV_OBJ_TO_PTR(list))->items;
    // Every index visited lies in the sequence, so the walk can step a pointer (never
    // past the last item visited: a huge step would leave the address space).
    if (count > 0) {
        // Item words are copied without comparing or calling the items, so no Python code can
        // resize the source during this walk.
        const pv_obj_t *src = seq + (ptrdiff_t)start;
        const ptrdiff_t stride = (ptrdiff_t)step;
        items[0] = *src;
        for (size_t i = 1; i < (size_t)count; i++) {
            src += stride;
            items[i] = *src;
        }
    }
    return list;
}

// ---- repetition ------------------------------------------------------------------------

size_t pv_seq_multiply_len(size_t item_size, size_t count) {
    // Widening one operand first makes this a 64-bit multiplication, so with a 32-bit size_t the
    // product cannot wrap before it is compared.
    uint64_t product = (uint64_t)item_size * count;
    if (product > (uint64_t)PV_SMALL_INT_MAX) {
        pv_raise_OverflowError_varg(PV_ERROR_TEXT("small int overflow"));
    }
    return (size_t)product;
}

// dest must have room for item_size * len * times bytes and must not overlap items, because memcpy
// does the copying. Two items of 4 bytes taken 3 times land at offsets 0, 8 and 16; zero times
// writes nothing.
void pv_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t bytes = item_size * len;
    uint8_t *out = (uint8_t *)dest;
    for (size_t i = 0; i < times; i++) {
        memcpy(out, items, bytes);
        out += bytes;
    }
}

size_t pv_seq_words_bytes(size_t header, size_t n) {
    // Dividing the room left after the header keeps the test itself from overflowing, which
    // comparing header + n * sizeof(pv_obj_t) would not. The true size cannot be represented in
    // this case, so SIZE_MAX is reported as the failed size.
    if (n > (SIZE_MAX - header) / sizeof(pv_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    return header + n * sizeof(pv_obj_t);
}

// ---- comparison ------------------------------------------------------------------------

bool pv_seq_cmp_bytes(pv_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == PV_BINARY_OP_EQUAL) {
        // The length test must come first: memcmp reads len1 bytes from both sides and would run
        // past a shorter data2.
        return len1 == len2 && memcmp(data1, data2, len1) == 0;
    }
    // < and <= are > and >= with the operands exchanged.
    if (op == PV_BINARY_OP_LESS || op == PV_BINARY_OP_LESS_EQUAL) {
        const uint8_t *d = data1;
        data1 = data2;
        data2 = d;
        size_t l = len1;
        len1 = len2;
        len2 = l;
        op = op == PV_BINARY_OP_LESS ? PV_BINARY_OP_MORE : PV_BINARY_OP_MORE_EQUAL;
    }
    // memcmp orders by the first differing byte, taken as unsigned.
    size_t common = len1 < len2 ? len1 : len2;
    // With an empty side memcmp is skipped, so a null data pointer of length 0 never reaches it.
    int order = common == 0 ? 0 : memcmp(data1, data2, common);
    if (order != 0) {
        return order > 0;
    }
    // One side is a prefix of the other, and the longer one is the greater. b"ab" < b"abc" was
    // turned into b"abc" > b"ab" above, and 3 > 2 makes it true.
    if (len1 != len2) {
        return len1 > len2;
    }
    // The contents are identical, which satisfies >= but not >.
    return op == PV_BINARY_OP_MORE_EQUAL;
}

bool pv_seq_cmp_objs_live(pv_binary_op_t op, pv_obj_t *const *items1, const size_t *len1, pv_obj_t *const *items2,
                          const size_t *len2) {
    if (op == PV_BINARY_OP_EQUAL) {
        if (*len1 != *len2) {
            return false;
        }
        // pv_obj_equal may run Python code that resizes either list, so the item pointers and both
        // lengths are read again on every pass, and the index is held below both.
        for (size_t i = 0; i < *len1 && i < *len2; i++) {
            if (!pv_obj_equal((*items1)[i], (*items2)[i])) {
                return false;
            }
        }
        // The lengths matched on entry, but a comparison may have changed one since, so they are
        // compared once more.
        return *len1 == *len2;
    }
    if (op == PV_BINARY_OP_LESS || op == PV_BINARY_OP_LESS_EQUAL) {
        // The addresses are exchanged, not the pointers they lead to: the callers' lists stay
        // untouched and the walk still sees later resizes.
        pv_obj_t *const *items = items1;
        items1 = items2;
        items2 = items;
        const size_t *len = len1;
        len1 = len2;
        len2 = len;
        op = op == PV_BINARY_OP_LESS ? PV_BINARY_OP_MORE : PV_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0; i < *len1 && i < *len2; i++) {
        // Both items are held in locals so that the ordering below is applied to the same pair
        // that was found unequal, even if the equality call changed a list.
        pv_obj_t a = (*items1)[i];
        pv_obj_t b = (*items2)[i];
        if (!pv_obj_equal(a, b)) {
            // The first unequal pair decides alone, whatever follows it: [1, 3] >= [1, 2, 9]
            // becomes 3 >= 2. The operator may return an object other than a bool, hence the truth
            // test.
            return pv_obj_is_true(pv_binary_op(op, a, b));
        }
    }
    if (*len1 != *len2) {
        return *len1 > *len2;
    }
    return op == PV_BINARY_OP_MORE_EQUAL;
}

bool pv_seq_cmp_objs(pv_binary_op_t op, const pv_obj_t *items1, size_t len1, const pv_obj_t *items2, size_t len2) {
    pv_obj_t *p1 = (pv_obj_t *)items1;
    pv_obj_t *p2 = (pv_obj_t *)items2;
    // The parameters and local pointers supply the addresses that the live variant re-reads.
    // Nothing changes them during the call, so this is valid just for storage that stays in place.
    return pv_seq_cmp_objs_live(op, &p1, &len1, &p2, &len2);
}

// ---- search ----------------------------------------------------------------------------

pv_obj_t pv_seq_index_obj_live(pv_obj_t *const *items, const size_t *len, size_t n_args, const pv_obj_t *args) {
    const pv_obj_type_t *type = pv_obj_get_type(args[0]);
    pv_obj_t value = args[1];
    size_t start = 0;
    size_t stop = *len;
    if (n_args >= 3) {
        start = pv_get_index(type, *len, args[2], true);
        if (n_args >= 4) {
            stop = pv_get_index(type, *len, args[3], true);
        }
    }
    // stop was fixed before the walk, so items appended by a comparison are not searched, while
    // the second test ends the walk if the list shrinks.
    for (size_t i = start; i < stop && i < *len; i++) {
        if (pv_obj_equal((*items)[i], value)) {
            // The index counts from the beginning of the sequence, not from the start argument.
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)i);
        }
    }
    pv_raise_ValueError(PV_ERROR_TEXT("object not in sequence"));
}

pv_obj_t pv_seq_index_obj(const pv_obj_t *items, size_t len, size_t n_args, const pv_obj_t *args) {
    pv_obj_t *p = (pv_obj_t *)items;
    return pv_seq_index_obj_live(&p, &len, n_args, args);
}

pv_obj_t pv_seq_count_obj_live(pv_obj_t *const *items, const size_t *len, pv_obj_t value) {
    pv_int_t count = 0;
    // Unlike the index search, the end is not fixed beforehand: items appended by a comparison are
    // counted too, and a shrinking list ends the loop early.
    for (size_t i = 0; i < *len; i++) {
        if (pv_obj_equal((*items)[i], value)) {
            count++;
        }
    }
    return PV_OBJ_NEW_SMALL_INT(count);
}

pv_obj_t pv_seq_count_obj(const pv_obj_t *items, size_t len, pv_obj_t value) {
    pv_obj_t *p = (pv_obj_t *)items;
    return pv_seq_count_obj_live(&p, &len, value);
}

bool pv_seq_contains_obj_live(pv_obj_t *const *items, const size_t *len, pv_obj_t value) {
    for (size_t i = 0; i < *len; i++) {
        // The first match ends the search, so later items are not compared; an empty sequence
        // gives false.
        if (pv_obj_equal((*items)[i], value)) {
            return true;
        }
    }
    return false;
}
