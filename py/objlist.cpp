// The list type: growth and shrinking of the item block, printing, the operators,
// indexing and slicing (assignment and deletion with step 1), iteration, the methods
// and the quicksort behind list.sort and sorted().
//
// Comparisons, key functions and printing run Python code that may change the very
// list being worked on. Every loop here therefore reads the list's items and length
// again at each step rather than keeping pointers into its block, slice assignment
// copies its source first when the source is the list itself, and the sort takes the
// items out of the list while it runs (unless its comparisons can run no code at all).
#include "py/objlist.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// A new list allocates at least this many slots; `clear` returns to it.
#define LIST_MIN_ALLOC 4

static pv_obj_list_t *list_of(pv_obj_t o) {
    return (pv_obj_list_t *)PV_OBJ_TO_PTR(o);
}

// Resizes the item block to exactly `alloc` slots, zeroing the slots it gains.
static void list_set_alloc(pv_obj_list_t *self, size_t alloc) {
    pv_obj_t *items = (pv_obj_t *)m_realloc(self->items, pv_seq_words_bytes(0, alloc));
    if (alloc > self->alloc) {
        memset(items + self->alloc, 0, (alloc - self->alloc) * sizeof(pv_obj_t));
    }
    self->items = items;
    self->alloc = alloc;
}

// ---- construction ----------------------------------------------------------------------

void pv_obj_list_init(pv_obj_list_t *o, size_t n) {
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = (pv_obj_t *)m_malloc0(pv_seq_words_bytes(0, o->alloc));
}

pv_obj_t pv_obj_new_list(size_t n, const pv_obj_t *items) {
    pv_obj_list_t *o = pv_obj_malloc(pv_obj_list_t, &pv_type_list);
    pv_obj_list_init(o, n);
    if (items != nullptr && n > 0) {
        memcpy(o->items, items, n * sizeof(pv_obj_t));
    }
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_list_append(pv_obj_t self_in, pv_obj_t arg) {
    pv_obj_list_t *self = list_of(self_in);
    if (self->len >= self->alloc) {
        list_set_alloc(self, self->alloc < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return pv_const_none;
}

static pv_obj_t list_extend(pv_obj_t self_in, pv_obj_t arg) {
    pv_obj_list_t *self = list_of(self_in);
    if (pv_obj_is_type(arg, &pv_type_list)) {
        // The other list may be this one: its length is taken before growing, its
        // items after.
        pv_obj_list_t *other = list_of(arg);
        size_t other_len = other->len;
        size_t new_len = pv_seq_multiply_len(1, self->len + other_len);
        if (new_len > self->alloc) {
            list_set_alloc(self, new_len + LIST_MIN_ALLOC);
        }
        memcpy(self->items + self->len, other->items, other_len * sizeof(pv_obj_t));
        self->len = new_len;
    } else {
        pv_obj_iter_buf_t iter_buf;
        pv_obj_t iter = pv_getiter(arg, &iter_buf);
        pv_obj_t item;
        while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
            pv_obj_list_append(self_in, item);
        }
    }
    return pv_const_none;
}

pv_obj_t pv_obj_list_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 1, false));
    pv_obj_t list = pv_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend(list, args[0]);
    }
    return list;
}

// ---- access for native code ------------------------------------------------------------

void pv_obj_list_get(pv_obj_t self_in, size_t *len, pv_obj_t **items) {
    pv_obj_list_t *self = list_of(self_in);
    *len = self->len;
    *items = self->items;
}

void pv_obj_list_set_len(pv_obj_t self_in, size_t len) {
    pv_obj_list_t *self = list_of(self_in);
    PV_ASSERT(len <= self->len);
    memset(self->items + len, 0, (self->len - len) * sizeof(pv_obj_t));
    self->len = len;
}

pv_obj_t pv_obj_list_pop(pv_obj_t self_in, pv_obj_t index) {
    pv_obj_list_t *self = list_of(self_in);
    if (self->len == 0) {
        pv_raise_IndexError_varg(PV_ERROR_TEXT("pop from empty %q"), (qstr)PV_QSTR_list);
    }
    size_t i = pv_get_index(&pv_type_list, self->len, index, false);
    pv_obj_t item = self->items[i];
    self->len--;
    memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(pv_obj_t));
    self->items[self->len] = PV_OBJ_NULL;
    // Mostly empty: give half the block back (in place, so this cannot fail).
    if (self->alloc > LIST_MIN_ALLOC && self->len < self->alloc / 2) {
        pv_obj_t *items = m_renew_maybe(pv_obj_t, self->items, self->alloc / 2, false);
        if (items != nullptr) {
            self->items = items;
            self->alloc /= 2;
        }
    }
    return item;
}

pv_obj_t pv_obj_list_insert(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    pv_obj_list_t *self = list_of(self_in);
    int64_t i = pv_obj_get_int(index);
    int64_t len = (int64_t)self->len;
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    pv_obj_list_append(self_in, PV_OBJ_NULL);
    memmove(self->items + i + 1, self->items + i, (size_t)(len - i) * sizeof(pv_obj_t));
    self->items[i] = value;
    return pv_const_none;
}

pv_obj_t pv_obj_list_remove(pv_obj_t self_in, pv_obj_t value) {
    pv_obj_list_t *self = list_of(self_in);
    pv_obj_t args[2] = {self_in, value};
    pv_obj_t index = pv_seq_index_obj_live(&self->items, &self->len, 2, args);
    // The comparison may have shortened the list: pop checks the index again.
    pv_obj_list_pop(self_in, index);
    return pv_const_none;
}

pv_obj_t pv_obj_list_clear(pv_obj_t self_in) {
    pv_obj_list_t *self = list_of(self_in);
    pv_obj_t *items = m_renew(pv_obj_t, self->items, LIST_MIN_ALLOC);
    memset(items, 0, LIST_MIN_ALLOC * sizeof(pv_obj_t));
    self->items = items;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    return pv_const_none;
}

// ---- slots -----------------------------------------------------------------------------

static void list_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    const pv_obj_list_t *self = list_of(self_in);
    bool is_json = kind == PRINT_JSON;
    const char *item_separator = is_json ? ((const pv_print_ext_t *)print)->item_separator : ", ";
    pv_print_str(print, "[");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            pv_print_str(print, item_separator);
        }
        pv_obj_print_helper(print, self->items[i], is_json ? PRINT_JSON : PRINT_REPR);
    }
    pv_print_str(print, "]");
}

static pv_obj_t list_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    const pv_obj_list_t *self = list_of(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(self->len != 0);
        case PV_UNARY_OP_LEN:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)self->len);
        default:
            return PV_OBJ_NULL;
    }
}

static pv_obj_t list_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    pv_obj_list_t *lhs = list_of(lhs_in);
    switch (op) {
        case PV_BINARY_OP_ADD: {
            if (!pv_obj_is_type(rhs_in, &pv_type_list)) {
                return PV_OBJ_NULL;
            }
            pv_obj_list_t *rhs = list_of(rhs_in);
            pv_obj_t result = pv_obj_new_list(pv_seq_multiply_len(1, lhs->len + rhs->len), nullptr);
            pv_obj_list_t *out = list_of(result);
            memcpy(out->items, lhs->items, lhs->len * sizeof(pv_obj_t));
            memcpy(out->items + lhs->len, rhs->items, rhs->len * sizeof(pv_obj_t));
            return result;
        }
        case PV_BINARY_OP_INPLACE_ADD:
            list_extend(lhs_in, rhs_in);
            return lhs_in;
        case PV_BINARY_OP_MULTIPLY: {
            pv_int_t times;
            if (!pv_obj_get_int_maybe(rhs_in, &times)) {
                return PV_OBJ_NULL;
            }
            if (times < 0) {
                times = 0;
            }
            pv_obj_t result = pv_obj_new_list(pv_seq_multiply_len(lhs->len, (size_t)times), nullptr);
            pv_seq_multiply(lhs->items, sizeof(pv_obj_t), lhs->len, (size_t)times, list_of(result)->items);
            return result;
        }
        case PV_BINARY_OP_EQUAL:
        case PV_BINARY_OP_LESS:
        case PV_BINARY_OP_LESS_EQUAL:
        case PV_BINARY_OP_MORE:
        case PV_BINARY_OP_MORE_EQUAL: {
            if (!pv_obj_is_type(rhs_in, &pv_type_list)) {
                return PV_OBJ_NULL;
            }
            pv_obj_list_t *rhs = list_of(rhs_in);
            return PV_OBJ_NEW_BOOL(pv_seq_cmp_objs_live(op, &lhs->items, &lhs->len, &rhs->items, &rhs->len));
        }
        case PV_BINARY_OP_CONTAINS:
            return PV_OBJ_NEW_BOOL(pv_seq_contains_obj_live(&lhs->items, &lhs->len, rhs_in));
        default:
            return PV_OBJ_NULL;
    }
}

// l[start:stop] = value (step 1): value is a list or tuple.
static void list_assign_slice(pv_obj_list_t *self, const pv_bound_slice_t *bound, pv_obj_t value) {
    size_t value_len;
    pv_obj_t *value_items;
    pv_obj_get_array(value, &value_len, &value_items);
    // l[a:b] = l: the source is the block about to be moved and resized.
    pv_obj_t *copy = nullptr;
    if (value_len > 0 && value_items == self->items) {
        copy = m_new(pv_obj_t, value_len);
        memcpy(copy, value_items, value_len * sizeof(pv_obj_t));
        value_items = copy;
    }
    size_t start = (size_t)bound->start;
    size_t stop = (size_t)bound->stop;
    size_t old_len = self->len;
    size_t new_len = pv_seq_multiply_len(1, old_len - (stop - start) + value_len);
    if (new_len > old_len) {
        if (new_len > self->alloc) {
            list_set_alloc(self, new_len);
        }
        memmove(self->items + start + value_len, self->items + stop, (old_len - stop) * sizeof(pv_obj_t));
        memcpy(self->items + start, value_items, value_len * sizeof(pv_obj_t));
    } else {
        memcpy(self->items + start, value_items, value_len * sizeof(pv_obj_t));
        memmove(self->items + start + value_len, self->items + stop, (old_len - stop) * sizeof(pv_obj_t));
        memset(self->items + new_len, 0, (old_len - new_len) * sizeof(pv_obj_t));
    }
    self->len = new_len;
    if (copy != nullptr) {
        m_del(pv_obj_t, copy, value_len);
    }
}

static pv_obj_t list_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    pv_obj_list_t *self = list_of(self_in);
    if (pv_obj_is_small_int(index) && value == PV_OBJ_SENTINEL) {
        // l[i] in range, read in place; anything else takes the checks below.
        pv_int_t i = PV_OBJ_SMALL_INT_VALUE(index);
        size_t pos = (size_t)(i < 0 ? i + (pv_int_t)self->len : i);
        if (pos < self->len) {
            return self->items[pos];
        }
    }
    if (pv_obj_is_type(index, &pv_type_slice)) {
        pv_bound_slice_t bound;
        bool step_is_1 = pv_seq_get_fast_slice_indexes(self->len, index, &bound);
        if (value == PV_OBJ_SENTINEL) {
            if (step_is_1) {
                return pv_obj_new_list((size_t)(bound.stop - bound.start), self->items + bound.start);
            }
            return pv_seq_extract_slice(self->items, &bound);
        }
        if (!step_is_1) {
            pv_raise_NotImplementedError(nullptr);
        }
        list_assign_slice(self, &bound, value == PV_OBJ_NULL ? pv_const_empty_tuple : value);
        return pv_const_none;
    }
    if (value == PV_OBJ_NULL) {
        pv_obj_list_pop(self_in, index);
        return pv_const_none;
    }
    size_t i = pv_get_index(&pv_type_list, self->len, index, false);
    if (value == PV_OBJ_SENTINEL) {
        return self->items[i];
    }
    self->items[i] = value;
    return pv_const_none;
}

void pv_obj_list_store(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    list_subscr(self_in, index, value);
}

// A polymorphic iterator in the caller's buffer: {iternext, the list, position}. It
// reads the list's current length, so items appended meanwhile are seen.
struct list_it_t {
    pv_obj_base_t base;
    pv_iternext_fun_t iternext;
    const pv_obj_list_t *list;
    size_t cur;
};
static_assert(sizeof(list_it_t) <= sizeof(pv_obj_iter_buf_t), "fits the iteration buffer");

static pv_obj_t list_it_iternext(pv_obj_t self_in) {
    list_it_t *self = (list_it_t *)PV_OBJ_TO_PTR(self_in);
    if (self->cur >= self->list->len) {
        return PV_OBJ_STOP_ITERATION;
    }
    return self->list->items[self->cur++];
}

static pv_obj_t list_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf) {
    list_it_t *it = (list_it_t *)iter_buf;
    it->base.type = &pv_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = list_of(self_in);
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

// ---- sorting ---------------------------------------------------------------------------
//
// The partition scheme decides where equal keys end up, so items whose equal keys can
// be told apart (0.0 and -0.0, two str objects of the same text, anything with a key
// function) all go through the one scheme below; only the comparison differs. Items
// whose ordering is fixed by their kind (two small ints, two floats, two exact strs)
// are compared in place with the answer the runtime's `<` would give.

static inline void swap_words(pv_obj_t &a, pv_obj_t &b) {
    pv_obj_t x = a;
    a = b;
    b = x;
}

// A str whose ordering no user code can replace: an interned string or an exact str.
static inline bool is_exact_str(pv_obj_t o) {
    return pv_obj_is_qstr(o) || pv_obj_is_type(o, &pv_type_str);
}

static bool str_less(pv_obj_t a, pv_obj_t b) {
    size_t a_len, b_len;
    const uint8_t *a_data = (const uint8_t *)pv_obj_str_get_data_no_check(a, &a_len);
    const uint8_t *b_data = (const uint8_t *)pv_obj_str_get_data_no_check(b, &b_len);
    return pv_seq_cmp_bytes(PV_BINARY_OP_LESS, a_data, a_len, b_data, b_len);
}

// a < b as the runtime answers it.
static inline pv_obj_t sort_less(pv_obj_t a, pv_obj_t b) {
    if (pv_obj_is_small_int(a) && pv_obj_is_small_int(b)) {
        return PV_OBJ_NEW_BOOL(PV_OBJ_SMALL_INT_VALUE(a) < PV_OBJ_SMALL_INT_VALUE(b));
    }
    if (pv_obj_is_float(a) && pv_obj_is_float(b)) {
        return PV_OBJ_NEW_BOOL(pv_obj_float_get(a) < pv_obj_float_get(b));
    }
    if (is_exact_str(a) && is_exact_str(b)) {
        return PV_OBJ_NEW_BOOL(str_less(a, b));
    }
    return pv_binary_op(PV_BINARY_OP_LESS, a, b);
}

// The orders the scheme is instantiated with. key() gives what is compared (computed
// once for the pivot of each partition); before(a, b) is the partition test: true
// when a goes left of b.
namespace {

// Any items, optionally through a key function called for every comparison: the
// result of `<` must be exactly True (False when reversed).
struct runtime_order {
    pv_obj_t key_fn;
    pv_obj_t binop_less_result;
    pv_obj_t key(pv_obj_t item) const {
        return key_fn == PV_OBJ_NULL ? item : pv_call_function_1(key_fn, item);
    }
    bool before(pv_obj_t a, pv_obj_t b) const {
        return sort_less(a, b) == binop_less_result;
    }
};

// Only float words, no key function: NaN compares false, -0.0 equals 0.0.
struct float_order {
    bool ascending;
    pv_float_t key(pv_obj_t item) const {
        return pv_obj_float_get(item);
    }
    bool before(pv_float_t a, pv_float_t b) const {
        return (a < b) == ascending;
    }
};

// Only exact strs, no key function: bytes, then length.
struct str_order {
    bool ascending;
    pv_obj_t key(pv_obj_t item) const {
        return item;
    }
    bool before(pv_obj_t a, pv_obj_t b) const {
        return str_less(a, b) == ascending;
    }
};

}  // namespace

template <typename Order>
static void quicksort_by(pv_obj_t *head, pv_obj_t *tail, const Order &order) {
    pv_cstack_check();
    while (head < tail) {
        // The last item is the pivot; its key is computed once per partition.
        pv_obj_t *h = head - 1;
        pv_obj_t *t = tail;
        const auto pivot_key = order.key(*tail);
        for (;;) {
            do {
                ++h;
            } while (h < t && order.before(order.key(*h), pivot_key));
            do {
                --t;
            } while (h < t && order.before(pivot_key, order.key(*t)));
            if (h >= t) {
                break;
            }
            swap_words(*h, *t);
        }
        swap_words(*h, *tail);
        // Recurse into the smaller side and loop over the larger: the depth stays
        // logarithmic in the length.
        if (h - head < tail - h) {
            quicksort_by(head, h - 1, order);
            head = h + 1;
        } else {
            quicksort_by(h + 1, tail, order);
            tail = h - 1;
        }
    }
}

void pv_quicksort(pv_obj_t *head, pv_obj_t *tail, pv_obj_t key_fn, pv_obj_t binop_less_result) {
    quicksort_by(head, tail, runtime_order{key_fn, binop_less_result});
}

// ---- sorting small ints ----------------------------------------------------------------
//
// Two small ints that compare equal are the same word, so every correct sort leaves
// the same list: these take a faster scheme of their own. A small int word is
// (value << 1) | 1, so the words order as signed integers the way the values do.

// Ranges this short are finished by insertion.
#define SMALL_INT_SORT_RUN 12

static inline bool word_less(pv_obj_t a, pv_obj_t b) {
    return (int32_t)a < (int32_t)b;
}

static void insertion_sort_words(pv_obj_t *first, pv_obj_t *last) {
    for (pv_obj_t *p = first + 1; p <= last; p++) {
        pv_obj_t x = *p;
        pv_obj_t *q = p;
        for (; q > first && word_less(x, q[-1]); q--) {
            *q = q[-1];
        }
        *q = x;
    }
}

// Heapsort of first..last: the fallback when partitions keep coming out lopsided.
static void heap_sift_down(pv_obj_t *base, size_t root, size_t n) {
    pv_obj_t x = base[root];
    for (size_t child; (child = 2 * root + 1) < n; root = child) {
        if (child + 1 < n && word_less(base[child], base[child + 1])) {
            child++;
        }
        if (!word_less(x, base[child])) {
            break;
        }
        base[root] = base[child];
    }
    base[root] = x;
}

static void heapsort_words(pv_obj_t *first, pv_obj_t *last) {
    size_t n = (size_t)(last - first) + 1;
    for (size_t i = n / 2; i-- > 0;) {
        heap_sift_down(first, i, n);
    }
    for (size_t end = n - 1; end > 0; end--) {
        swap_words(first[0], first[end]);
        heap_sift_down(first, 0, end);
    }
}

// Moves the items of first..end (end excluded) below the pivot, or not above it when
// or_equal is set, to the front and returns where that front part ends. Every item is
// swapped with the front's end whatever it is, and the end advances by the outcome of
// the comparison: no branch depends on the data, which in random input would go
// either way half the time.
template <bool or_equal>
static pv_obj_t *partition_words(pv_obj_t *first, pv_obj_t *end, pv_obj_t pivot) {
    pv_obj_t *front_end = first;
    for (pv_obj_t *p = first; p < end; p++) {
        swap_words(*p, *front_end);
        front_end += or_equal ? !word_less(pivot, *front_end) : word_less(*front_end, pivot);
    }
    return front_end;
}

// Quicksort with a median-of-three pivot, insertion for short ranges and heapsort
// once depth_budget is spent, so the time stays O(n log n) on any input.
static void sort_words(pv_obj_t *first, pv_obj_t *last, unsigned depth_budget) {
    while (last - first >= SMALL_INT_SORT_RUN) {
        if (depth_budget-- == 0) {
            heapsort_words(first, last);
            return;
        }
        // The median of first, middle and last becomes the pivot, at the end.
        pv_obj_t *mid = first + (last - first) / 2;
        pv_obj_t a = *first, b = *mid, c = *last;
        if (word_less(b, a)) {
            swap_words(a, b);
        }
        if (word_less(c, b)) {
            swap_words(b, c);
            if (word_less(b, a)) {
                swap_words(a, b);
            }
        }
        *first = a;
        *mid = c;
        *last = b;
        const pv_obj_t pivot = b;
        pv_obj_t *split = partition_words<false>(first, last, pivot);
        if (split == first) {
            // Nothing below the pivot: the items equal to it are in place once
            // gathered at the front; the rest goes on.
            split = partition_words<true>(first, last, pivot);
            *last = *split;
            *split = pivot;
            first = split + 1;
            continue;
        }
        *last = *split;
        *split = pivot;
        // first..split-1 below the pivot, split+1..last not: recurse into the smaller
        // side, loop over the larger.
        if (split - first < last - split) {
            sort_words(first, split - 1, depth_budget);
            first = split + 1;
        } else {
            sort_words(split + 1, last, depth_budget);
            last = split - 1;
        }
    }
    if (first < last) {
        insertion_sort_words(first, last);
    }
}

// Lists at least this long are sorted by radix when a scratch block can be had.
#define SMALL_INT_RADIX_MIN_LEN 256

// Least significant byte first, each pass a stable counting sort into the other block;
// a pass whose byte is the same in every word changes nothing and is skipped. With the
// sign bit flipped the words order as unsigned numbers. False when there is no memory
// for the scratch block (the caller then sorts in place).
static bool radix_sort_words(pv_obj_t *items, size_t len) {
    // The scratch block holds the other copy of the items and, after it, the 256
    // counters (off the machine stack); small ints and counts only, so never scanned.
    if (len > (SIZE_MAX / sizeof(pv_obj_t)) - 256) {
        return false;
    }
    pv_obj_t *scratch = (pv_obj_t *)m_malloc_maybe_without_collect((len + 256) * sizeof(pv_obj_t));
    if (scratch == nullptr) {
        return false;
    }
    pv_obj_t *src = items, *dst = scratch;
    uint32_t *count = (uint32_t *)(scratch + len);
    for (unsigned shift = 0; shift < 32; shift += 8) {
        memset(count, 0, 256 * sizeof(uint32_t));
        for (size_t i = 0; i < len; i++) {
            count[((src[i] ^ 0x80000000u) >> shift) & 0xFF]++;
        }
        if (count[((src[0] ^ 0x80000000u) >> shift) & 0xFF] == len) {
            continue;
        }
        uint32_t start = 0;
        for (size_t d = 0; d < 256; d++) {
            uint32_t n = count[d];
            count[d] = start;
            start += n;
        }
        for (size_t i = 0; i < len; i++) {
            pv_obj_t w = src[i];
            dst[count[((w ^ 0x80000000u) >> shift) & 0xFF]++] = w;
        }
        pv_obj_t *t = src;
        src = dst;
        dst = t;
    }
    if (src != items) {
        memcpy(items, src, len * sizeof(pv_obj_t));
    }
    m_free(scratch);
    return true;
}

static void sort_small_ints(pv_obj_t *items, size_t len, bool descending) {
    if (len < SMALL_INT_RADIX_MIN_LEN || !radix_sort_words(items, len)) {
        unsigned depth_budget = 2 * (32 - (unsigned)__builtin_clz((unsigned)len));
        sort_words(items, items + len - 1, depth_budget);
    }
    if (descending) {
        for (size_t i = 0, j = len - 1; i < j; i++, j--) {
            swap_words(items[i], items[j]);
        }
    }
}

// What every item of a list is, as far as choosing a comparison goes.
enum sort_items_kind_t { SORT_ITEMS_MIXED, SORT_ITEMS_SMALL_INT, SORT_ITEMS_FLOAT, SORT_ITEMS_STR };

template <typename Pred>
static bool all_items(const pv_obj_t *items, size_t len, Pred pred) {
    for (size_t i = 0; i < len; i++) {
        if (!pred(items[i])) {
            return false;
        }
    }
    return true;
}

// The first item names the only kind the list can be of; the rest must share it.
static sort_items_kind_t sort_items_kind(const pv_obj_t *items, size_t len) {
    if (pv_obj_is_small_int(items[0])) {
        // Small-int words are the odd ones: all of them odd makes the AND of all odd.
        pv_obj_t all = 1;
        for (size_t i = 0; i < len; i++) {
            all &= items[i];
        }
        return all != 0 ? SORT_ITEMS_SMALL_INT : SORT_ITEMS_MIXED;
    }
    if (pv_obj_is_float(items[0])) {
        return all_items(items, len, pv_obj_is_float) ? SORT_ITEMS_FLOAT : SORT_ITEMS_MIXED;
    }
    if (is_exact_str(items[0])) {
        return all_items(items, len, is_exact_str) ? SORT_ITEMS_STR : SORT_ITEMS_MIXED;
    }
    return SORT_ITEMS_MIXED;
}

// Puts a sorted (or, after an exception, partly sorted) block back into the list.
static void list_reattach(pv_obj_list_t *self, pv_obj_t *items, size_t len, size_t alloc) {
    self->items = items;
    self->len = len;
    self->alloc = alloc;
}

// The items leave the list while the sort runs: code the comparisons call sees an
// empty list, and nothing it does to the list can move the block being sorted.
static void list_sort_detached(pv_obj_list_t *self, pv_obj_t key_fn, pv_obj_t binop_less_result) {
    pv_obj_t *volatile items = self->items;  // volatile: on the stack, seen by the collector
    const size_t len = self->len;
    const size_t alloc = self->alloc;
    pv_obj_t *placeholder = m_new(pv_obj_t, LIST_MIN_ALLOC);
    list_reattach(self, placeholder, 0, LIST_MIN_ALLOC);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_quicksort(items, items + len - 1, key_fn, binop_less_result);
        nlr_pop();
    } else {
        list_reattach(self, items, len, alloc);
        nlr_jump(nlr.ret_val);
    }
    bool modified = self->items != placeholder || self->len != 0;
    list_reattach(self, items, len, alloc);
    if (modified) {
        pv_raise_ValueError(PV_ERROR_TEXT("list modified during sort"));
    }
}

pv_obj_t pv_obj_list_sort(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    enum { ARG_key, ARG_reverse };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_key, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_reverse, PV_ARG_KW_ONLY | PV_ARG_BOOL, {.u_bool = false}},
    };
    pv_arg_val_t vals[PV_ARRAY_SIZE(allowed)];
    pv_arg_parse_all(n_args - 1, args + 1, kwargs, PV_ARRAY_SIZE(allowed), allowed, vals);
    pv_obj_list_t *self = list_of(args[0]);
    if (self->len <= 1) {
        return pv_const_none;
    }
    pv_obj_t key_fn = vals[ARG_key].u_obj == pv_const_none ? PV_OBJ_NULL : vals[ARG_key].u_obj;
    bool ascending = !vals[ARG_reverse].u_bool;
    if (key_fn == PV_OBJ_NULL) {
        // Items compared without running any code: the list can stay in place.
        pv_obj_t *head = self->items, *tail = self->items + self->len - 1;
        switch (sort_items_kind(self->items, self->len)) {
            case SORT_ITEMS_SMALL_INT:
                sort_small_ints(self->items, self->len, !ascending);
                return pv_const_none;
            case SORT_ITEMS_FLOAT:
                quicksort_by(head, tail, float_order{ascending});
                return pv_const_none;
            case SORT_ITEMS_STR:
                quicksort_by(head, tail, str_order{ascending});
                return pv_const_none;
            case SORT_ITEMS_MIXED:
                break;
        }
    }
    list_sort_detached(self, key_fn, ascending ? pv_const_true : pv_const_false);
    return pv_const_none;
}

// ---- methods ---------------------------------------------------------------------------

static pv_obj_t list_copy(pv_obj_t self_in) {
    pv_obj_list_t *self = list_of(self_in);
    return pv_obj_new_list(self->len, self->items);
}

static pv_obj_t list_count(pv_obj_t self_in, pv_obj_t value) {
    pv_obj_list_t *self = list_of(self_in);
    return pv_seq_count_obj_live(&self->items, &self->len, value);
}

static pv_obj_t list_index(size_t n_args, const pv_obj_t *args) {
    pv_obj_list_t *self = list_of(args[0]);
    return pv_seq_index_obj_live(&self->items, &self->len, n_args, args);
}

static pv_obj_t list_pop(size_t n_args, const pv_obj_t *args) {
    return pv_obj_list_pop(args[0], n_args > 1 ? args[1] : PV_OBJ_NEW_SMALL_INT(-1));
}

static pv_obj_t list_reverse(pv_obj_t self_in) {
    pv_obj_list_t *self = list_of(self_in);
    for (size_t i = 0, j = self->len; i + 1 < j; i++, j--) {
        pv_obj_t x = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = x;
    }
    return pv_const_none;
}

static PV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, pv_obj_list_append);
static PV_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, pv_obj_list_clear);
static PV_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static PV_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static PV_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static PV_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, pv_obj_list_insert);
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
static PV_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, pv_obj_list_remove);
static PV_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static PV_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, pv_obj_list_sort);

static const pv_rom_map_elem_t list_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_append), PV_ROM_PTR(&list_append_obj)},
    {PV_ROM_QSTR(PV_QSTR_clear), PV_ROM_PTR(&list_clear_obj)},
    {PV_ROM_QSTR(PV_QSTR_copy), PV_ROM_PTR(&list_copy_obj)},
    {PV_ROM_QSTR(PV_QSTR_count), PV_ROM_PTR(&list_count_obj)},
    {PV_ROM_QSTR(PV_QSTR_extend), PV_ROM_PTR(&list_extend_obj)},
    {PV_ROM_QSTR(PV_QSTR_index), PV_ROM_PTR(&list_index_obj)},
    {PV_ROM_QSTR(PV_QSTR_insert), PV_ROM_PTR(&list_insert_obj)},
    {PV_ROM_QSTR(PV_QSTR_pop), PV_ROM_PTR(&list_pop_obj)},
    {PV_ROM_QSTR(PV_QSTR_remove), PV_ROM_PTR(&list_remove_obj)},
    {PV_ROM_QSTR(PV_QSTR_reverse), PV_ROM_PTR(&list_reverse_obj)},
    {PV_ROM_QSTR(PV_QSTR_sort), PV_ROM_PTR(&list_sort_obj)},
};
static PV_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_list, PV_QSTR_list, PV_TYPE_FLAG_PRINT_JSON | PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
    make_new, pv_obj_list_make_new, print, list_print, unary_op, list_unary_op, binary_op, list_binary_op,
    subscr, list_subscr, iter, list_getiter, locals_dict, &list_locals_dict);
