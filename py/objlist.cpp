// The list type: growth and shrinking of the item block, printing, the operators,
// indexing and slicing (assignment and deletion with step 1), iteration, the methods
// and the quicksort behind list.sort and sorted().
//
// Comparisons, key functions and printing run Python code that may change the very
// list being worked on. Every loop here therefore reads the list's items and length
// again at each step rather than keeping pointers into its block, slice assignment
// copies its source first when the source is the list itself, and the sort takes the
// items out of the list while it runs.
#include "py/objlist.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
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

static pv_obj_t sort_key(pv_obj_t key_fn, pv_obj_t item) {
    return key_fn == PV_OBJ_NULL ? item : pv_call_function_1(key_fn, item);
}

// a < b as the runtime answers it; two small ints are compared in place.
static inline pv_obj_t sort_less(pv_obj_t a, pv_obj_t b) {
    if (pv_obj_is_small_int(a) && pv_obj_is_small_int(b)) {
        return PV_OBJ_NEW_BOOL(PV_OBJ_SMALL_INT_VALUE(a) < PV_OBJ_SMALL_INT_VALUE(b));
    }
    return pv_binary_op(PV_BINARY_OP_LESS, a, b);
}

void pv_quicksort(pv_obj_t *head, pv_obj_t *tail, pv_obj_t key_fn, pv_obj_t binop_less_result) {
    pv_cstack_check();
    while (head < tail) {
        // The last item is the pivot; its key is computed once per partition.
        pv_obj_t *h = head - 1;
        pv_obj_t *t = tail;
        pv_obj_t pivot_key = sort_key(key_fn, *tail);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less(sort_key(key_fn, *h), pivot_key) == binop_less_result);
            do {
                --t;
            } while (h < t && sort_less(pivot_key, sort_key(key_fn, *t)) == binop_less_result);
            if (h >= t) {
                break;
            }
            pv_obj_t x = *h;
            *h = *t;
            *t = x;
        }
        pv_obj_t x = *h;
        *h = *tail;
        *tail = x;
        // Recurse into the smaller side and loop over the larger: the depth stays
        // logarithmic in the length.
        if (h - head < tail - h) {
            pv_quicksort(head, h - 1, key_fn, binop_less_result);
            head = h + 1;
        } else {
            pv_quicksort(h + 1, tail, key_fn, binop_less_result);
            tail = h - 1;
        }
    }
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
    if (self->len > 1) {
        pv_obj_t key_fn = vals[ARG_key].u_obj == pv_const_none ? PV_OBJ_NULL : vals[ARG_key].u_obj;
        list_sort_detached(self, key_fn, vals[ARG_reverse].u_bool ? pv_const_false : pv_const_true);
    }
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

PV_DEFINE_CONST_OBJ_TYPE(pv_type_list, PV_QSTR_list, PV_TYPE_FLAG_PRINT_JSON,
    make_new, pv_obj_list_make_new, print, list_print, unary_op, list_unary_op, binary_op, list_binary_op,
    subscr, list_subscr, iter, list_getiter, locals_dict, &list_locals_dict);
