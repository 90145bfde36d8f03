// Provisional records of the built-in types and runtime entry points that the object
// layer refers to but whose own subsystems are not in the tree yet: type (calls and
// attributes of native types), float, complex, str, bytes, tuple, list, dict, the
// polymorphic iterator, staticmethod/classmethod, run-time class instances and
// sys.stdout's printer.
//
// Each definition here is the minimum the object layer and its tests need. When the
// subsystem that owns a name lands, its definition replaces the one here, which is
// then deleted from this file.
#include <stdio.h>
#include <string.h>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- type ---------------------------------------------------------------------------

static void type_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_cprintf(print, PV_ERROR_TEXT("<class '%q'>"), (qstr)((const pv_obj_type_t *)PV_OBJ_TO_PTR(self_in))->name);
}
// Calling a type makes an instance through its make_new slot.
static pv_obj_t type_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_type_t *self = (const pv_obj_type_t *)PV_OBJ_TO_PTR(self_in);
    if (!PV_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return PV_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Attributes of a native type: __name__, then its locals and those of its bases,
// taken without an instance.
static void type_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;
    }
    const pv_obj_type_t *self = (const pv_obj_type_t *)PV_OBJ_TO_PTR(self_in);
    if (attr == PV_QSTR___name__) {
        dest[0] = PV_OBJ_NEW_QSTR(self->name);
        return;
    }
    for (const pv_obj_type_t *t = self; t != nullptr;) {
        if (PV_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
            pv_map_t *map = (pv_map_t *)&PV_OBJ_TYPE_GET_SLOT(t, locals_dict)->map;
            pv_map_elem_t *elem = pv_map_lookup(map, PV_OBJ_NEW_QSTR(attr), PV_MAP_LOOKUP);
            if (elem != nullptr) {
                pv_convert_member_lookup(PV_OBJ_NULL, self, elem->value, dest);
                return;
            }
        }
        const void *parent = PV_OBJ_TYPE_GET_SLOT_OR_NULL(t, parent);
        if (parent == nullptr || ((const pv_obj_base_t *)parent)->type != &pv_type_type) {
            break;
        }
        t = (const pv_obj_type_t *)parent;
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_type, PV_QSTR_type, PV_TYPE_FLAG_NONE, print, type_print, call, type_call,
    attr, type_attr);

bool pv_obj_is_subclass_fast(pv_obj_t object, pv_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        const pv_obj_type_t *t = (const pv_obj_type_t *)PV_OBJ_TO_PTR(object);
        if (!PV_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *parent = PV_OBJ_TYPE_GET_SLOT(t, parent);
        if (((const pv_obj_base_t *)parent)->type == &pv_type_tuple) {
            const pv_obj_tuple_t *bases = (const pv_obj_tuple_t *)parent;
            for (size_t i = 0; i < bases->len; i++) {
                if (pv_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            return false;
        }
        object = PV_ROM_PTR(parent);
    }
}

// ---- float and complex -------------------------------------------------------------------

size_t pv_format_float(pv_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    bool upper = (fmt & 0x20) == 0;
    char *p = buf;
    if (f != f) {
        return (size_t)snprintf(buf, buf_size, "%s", upper ? "NAN" : "nan");
    }
    if (__builtin_signbit(f)) {
        *p++ = '-';
        f = -f;
    } else if (sign != 0) {
        *p++ = sign;
    }
    size_t room = buf_size - (size_t)(p - buf);
    if (f == __builtin_inff()) {
        return (size_t)(p - buf) + (size_t)snprintf(p, room, "%s", upper ? "INF" : "inf");
    }
    char conversion[8] = {'%', '.', '*', fmt, '\0'};
    if (prec < 0) {
        prec = 6;
    } else if (prec == 99) {
        conversion[3] = upper ? 'G' : 'g';
        prec = 8;
    }
    int n = snprintf(p, room, conversion, prec, (double)f);
    size_t len = (size_t)(p - buf) + (n < 0 ? 0 : (size_t)n);
    return len < buf_size ? len : buf_size - 1;
}

static void float_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_print_float(print, pv_obj_float_get(self_in), 'g', PF_FLAG_FORCE_DECIMAL_POINT, ' ', 0, 99);
}

static pv_obj_t float_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    pv_float_t v = pv_obj_float_get(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(v != 0);
        case PV_UNARY_OP_HASH:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)v);
        default:
            return PV_OBJ_NULL;
    }
}

static pv_obj_t float_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    pv_float_t rhs;
    if (!pv_obj_get_float_maybe(rhs_in, &rhs)) {
        return PV_OBJ_NULL;
    }
    pv_float_t lhs = pv_obj_float_get(lhs_in);
    switch (op) {
        case PV_BINARY_OP_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs == rhs);
        case PV_BINARY_OP_LESS:
            return PV_OBJ_NEW_BOOL(lhs < rhs);
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(lhs > rhs);
        default:
            return PV_OBJ_NULL;
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_float, PV_QSTR_float,
    PV_TYPE_FLAG_EQ_NOT_REFLEXIVE | PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_PRINT_JSON,
    print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);
// Weak, so a test's own stand-in takes precedence.
__attribute__((weak)) pv_obj_t pv_obj_new_complex(pv_float_t real, pv_float_t imag) {
    pv_obj_complex_t *c = pv_obj_malloc(pv_obj_complex_t, &pv_type_complex);
    c->real = real;
    c->imag = imag;
    return PV_OBJ_FROM_PTR(c);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_complex, PV_QSTR_complex,
    PV_TYPE_FLAG_EQ_NOT_REFLEXIVE | PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE);

// The float and complex operations with a converted left operand, as the int type
// uses them for an int with a float or complex right operand: the plain arithmetic
// and comparisons only.
pv_obj_t pv_obj_float_binary_op(pv_binary_op_t op, pv_float_t lhs, pv_obj_t rhs_in) {
    pv_float_t rhs;
    if (!pv_obj_get_float_maybe(rhs_in, &rhs)) {
        return PV_OBJ_NULL;
    }
    if (op >= PV_BINARY_OP_INPLACE_OR && op <= PV_BINARY_OP_INPLACE_POWER) {
        op = (pv_binary_op_t)(op + (PV_BINARY_OP_OR - PV_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case PV_BINARY_OP_LESS:
            return PV_OBJ_NEW_BOOL(lhs < rhs);
        case PV_BINARY_OP_MORE:
            return PV_OBJ_NEW_BOOL(lhs > rhs);
        case PV_BINARY_OP_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs == rhs);
        case PV_BINARY_OP_LESS_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs <= rhs);
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(lhs >= rhs);
        case PV_BINARY_OP_ADD:
            return pv_obj_new_float(lhs + rhs);
        case PV_BINARY_OP_SUBTRACT:
            return pv_obj_new_float(lhs - rhs);
        case PV_BINARY_OP_MULTIPLY:
            return pv_obj_new_float(lhs * rhs);
        case PV_BINARY_OP_TRUE_DIVIDE:
            if (rhs == 0) {
                pv_raise_ZeroDivisionError();
            }
            return pv_obj_new_float(lhs / rhs);
        case PV_BINARY_OP_POWER:
            return pv_obj_new_float(__builtin_powf(lhs, rhs));
        default:
            return PV_OBJ_NULL;
    }
}

pv_obj_t pv_obj_complex_binary_op(pv_binary_op_t op, pv_float_t lhs_real, pv_float_t lhs_imag, pv_obj_t rhs_in) {
    (void)op;
    (void)lhs_real;
    (void)lhs_imag;
    (void)rhs_in;
    return PV_OBJ_NULL;
}

// ---- str and bytes ------------------------------------------------------------------------

const char *pv_obj_str_get_data(pv_obj_t self_in, size_t *len) {
    if (pv_obj_is_qstr(self_in)) {
        return (const char *)qstr_data(PV_OBJ_QSTR_VALUE(self_in), len);
    }
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(self_in);
    *len = s->len;
    return (const char *)s->data;
}

bool pv_obj_str_equal(pv_obj_t s1, pv_obj_t s2) {
    size_t l1, l2;
    const char *d1 = pv_obj_str_get_data(s1, &l1);
    const char *d2 = pv_obj_str_get_data(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

qstr pv_obj_str_get_qstr(pv_obj_t self_in) {
    if (pv_obj_is_qstr(self_in)) {
        return PV_OBJ_QSTR_VALUE(self_in);
    }
    if (!pv_obj_is_str(self_in)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                pv_obj_get_type_name(self_in), (qstr)PV_QSTR_str);
    }
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(self_in);
    return qstr_from_strn((const char *)s->data, s->len);
}

pv_obj_t pv_obj_new_str_copy(const pv_obj_type_t *type, const uint8_t *data, size_t len) {
    pv_obj_str_t *o = pv_obj_malloc(pv_obj_str_t, type);
    uint8_t *copy = m_new_data(uint8_t, len + 1);
    memcpy(copy, data, len);
    copy[len] = 0;
    o->data = copy;
    o->len = len;
    o->hash = qstr_compute_hash(copy, len);
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_new_str(const char *data, size_t len) {
    qstr q = qstr_find_strn(data, len);
    if (q != PV_QSTRnull) {
        return PV_OBJ_NEW_QSTR(q);
    }
    return pv_obj_new_str_copy(&pv_type_str, (const uint8_t *)data, len);
}

// Weak, so a test's own stand-in takes precedence.
__attribute__((weak)) pv_obj_t pv_obj_new_bytes(const uint8_t *data, size_t len) {
    return pv_obj_new_str_copy(&pv_type_bytes, data, len);
}

pv_obj_t pv_obj_str_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    if (op == PV_BINARY_OP_EQUAL && pv_obj_get_type(lhs) == pv_obj_get_type(rhs)) {
        return PV_OBJ_NEW_BOOL(pv_obj_str_equal(lhs, rhs));
    }
    return PV_OBJ_NULL;
}

static void str_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    size_t len;
    const char *data = pv_obj_str_get_data(self_in, &len);
    bool is_bytes = pv_obj_is_type(self_in, &pv_type_bytes);
    bool quoted = kind == PRINT_REPR || kind == PRINT_JSON || is_bytes;
    if (quoted) {
        pv_print_str(print, is_bytes ? "b'" : kind == PRINT_JSON ? "\"" : "'");
    }
    print->print_strn(print->data, data, len);
    if (quoted) {
        pv_print_str(print, kind == PRINT_JSON ? "\"" : "'");
    }
}

static pv_obj_t str_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    size_t len;
    const char *data = pv_obj_str_get_data(self_in, &len);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(len != 0);
        case PV_UNARY_OP_LEN: {
            size_t chars = 0;
            for (size_t i = 0; i < len; i++) {
                chars += !utf8_is_continuation((uint8_t)data[i]);
            }
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)chars);
        }
        default:
            return PV_OBJ_NULL;
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_str, PV_QSTR_str, PV_TYPE_FLAG_PRINT_JSON,
    print, str_print, unary_op, str_unary_op, binary_op, pv_obj_str_binary_op);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_bytes, PV_QSTR_bytes, PV_TYPE_FLAG_NONE,
    print, str_print, binary_op, pv_obj_str_binary_op);

// ---- tuple, list, dict, iterators ---------------------------------------------------------

static void sequence_print(const pv_print_t *print, const pv_obj_t *items, size_t len, const char *open,
                           const char *close, bool is_tuple, pv_print_kind_t kind) {
    pv_print_str(print, open);
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            pv_print_str(print, ", ");
        }
        pv_obj_print_helper(print, items[i], kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR);
    }
    if (is_tuple && len == 1) {
        pv_print_str(print, ",");
    }
    pv_print_str(print, close);
}

static void tuple_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    sequence_print(print, t->items, t->len, "(", ")", true, kind);
}

static pv_obj_t tuple_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    if (op == PV_UNARY_OP_LEN) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)((const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in))->len);
    }
    return PV_OBJ_NULL;
}

pv_obj_t pv_obj_new_tuple(size_t n, const pv_obj_t *items) {
    if (n == 0) {
        return pv_const_empty_tuple;
    }
    pv_obj_tuple_t *t = pv_obj_malloc_var(pv_obj_tuple_t, pv_obj_t, n, &pv_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(pv_obj_t));
    }
    return PV_OBJ_FROM_PTR(t);
}

struct tuple_it_t {
    pv_obj_base_t base;
    pv_iternext_fun_t iternext;
    pv_obj_tuple_t *tuple;
    size_t cur;
};

static pv_obj_t tuple_it_iternext(pv_obj_t self_in) {
    tuple_it_t *self = (tuple_it_t *)PV_OBJ_TO_PTR(self_in);
    if (self->cur >= self->tuple->len) {
        return PV_OBJ_STOP_ITERATION;
    }
    return self->tuple->items[self->cur++];
}

pv_obj_t pv_obj_tuple_getiter(pv_obj_t o_in, pv_obj_iter_buf_t *iter_buf) {
    tuple_it_t *it = (tuple_it_t *)iter_buf;
    it->base.type = &pv_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = (pv_obj_tuple_t *)PV_OBJ_TO_PTR(o_in);
    it->cur = 0;
    return PV_OBJ_FROM_PTR(it);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_tuple, PV_QSTR_tuple, PV_TYPE_FLAG_PRINT_JSON,
    print, tuple_print, unary_op, tuple_unary_op, iter, pv_obj_tuple_getiter);

static void list_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    const pv_obj_list_t *l = (const pv_obj_list_t *)PV_OBJ_TO_PTR(self_in);
    sequence_print(print, l->items, l->len, "[", "]", false, kind);
}

static pv_obj_t list_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    if (op == PV_UNARY_OP_LEN) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)((const pv_obj_list_t *)PV_OBJ_TO_PTR(self_in))->len);
    }
    return PV_OBJ_NULL;
}

static pv_obj_t list_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    pv_obj_list_t *l = (pv_obj_list_t *)PV_OBJ_TO_PTR(self_in);
    if (value == PV_OBJ_NULL) {
        return PV_OBJ_NULL;
    }
    size_t i = pv_get_index(&pv_type_list, l->len, index, false);
    if (value == PV_OBJ_SENTINEL) {
        return l->items[i];
    }
    l->items[i] = value;
    return pv_const_none;
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_list, PV_QSTR_list, PV_TYPE_FLAG_PRINT_JSON,
    print, list_print, unary_op, list_unary_op, subscr, list_subscr, iter, pv_obj_generic_subscript_getiter);

pv_obj_t pv_obj_new_list(size_t n, const pv_obj_t *items) {
    pv_obj_list_t *l = pv_obj_malloc(pv_obj_list_t, &pv_type_list);
    l->alloc = n < 4 ? 4 : n;
    l->len = n;
    l->items = m_new(pv_obj_t, l->alloc);
    if (items != nullptr && n > 0) {
        memcpy(l->items, items, n * sizeof(pv_obj_t));
    }
    return PV_OBJ_FROM_PTR(l);
}

pv_obj_t pv_obj_list_append(pv_obj_t self_in, pv_obj_t arg) {
    pv_obj_list_t *l = (pv_obj_list_t *)PV_OBJ_TO_PTR(self_in);
    if (l->len >= l->alloc) {
        l->items = m_renew(pv_obj_t, l->items, l->alloc * 2);
        memset(l->items + l->alloc, 0, l->alloc * sizeof(pv_obj_t));
        l->alloc *= 2;
    }
    l->items[l->len++] = arg;
    return pv_const_none;
}

// dict: a map with length, subscription and printing; iteration and methods come with
// the dict type itself.
static void dict_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    pv_map_t *map = pv_obj_dict_get_map(self_in);
    pv_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!(map->is_ordered ? i < map->used : pv_map_slot_is_filled(map, i))) {
            continue;
        }
        if (!first) {
            pv_print_str(print, ", ");
        }
        first = false;
        pv_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
        pv_obj_print_helper(print, map->table[i].key, item_kind);
        pv_print_str(print, ": ");
        pv_obj_print_helper(print, map->table[i].value, item_kind);
    }
    pv_print_str(print, "}");
}

static pv_obj_t dict_unary_op(pv_unary_op_t op, pv_obj_t self_in) {
    pv_map_t *map = pv_obj_dict_get_map(self_in);
    switch (op) {
        case PV_UNARY_OP_BOOL:
            return PV_OBJ_NEW_BOOL(map->used != 0);
        case PV_UNARY_OP_LEN:
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)map->used);
        default:
            return PV_OBJ_NULL;
    }
}

static pv_obj_t dict_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value) {
    pv_map_t *map = pv_obj_dict_get_map(self_in);
    if (value == PV_OBJ_SENTINEL) {
        pv_map_elem_t *elem = pv_map_lookup(map, index, PV_MAP_LOOKUP);
        if (elem == nullptr) {
            pv_raise_type_arg(&pv_type_KeyError, index);
        }
        return elem->value;
    }
    if (value == PV_OBJ_NULL) {
        if (map->is_fixed || pv_map_lookup(map, index, PV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            pv_raise_type_arg(&pv_type_KeyError, index);
        }
        return pv_const_none;
    }
    if (map->is_fixed) {
        return PV_OBJ_NULL;
    }
    pv_obj_dict_store(self_in, index, value);
    return pv_const_none;
}

static pv_obj_t dict_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    if (op == PV_BINARY_OP_CONTAINS) {
        return PV_OBJ_NEW_BOOL(pv_map_lookup(pv_obj_dict_get_map(lhs), rhs, PV_MAP_LOOKUP) != nullptr);
    }
    return PV_OBJ_NULL;
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_dict, PV_QSTR_dict, PV_TYPE_FLAG_PRINT_JSON,
    print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr);

pv_obj_t pv_obj_new_dict(size_t n_args) {
    pv_obj_dict_t *d = pv_obj_malloc(pv_obj_dict_t, &pv_type_dict);
    pv_map_init(&d->map, n_args);
    return PV_OBJ_FROM_PTR(d);
}

pv_obj_t pv_obj_dict_store(pv_obj_t self_in, pv_obj_t key, pv_obj_t value) {
    pv_map_lookup(pv_obj_dict_get_map(self_in), key, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

pv_map_t *pv_obj_dict_get_map(pv_obj_t self_in) {
    return &((pv_obj_dict_t *)PV_OBJ_TO_PTR(self_in))->map;
}

// set and slice: construction and storing only; their methods come with the types.
struct provisional_set_t {
    pv_obj_base_t base;
    pv_set_t set;
};
PV_DEFINE_CONST_OBJ_TYPE(pv_type_set, PV_QSTR_set, PV_TYPE_FLAG_NONE);

pv_obj_t pv_obj_new_set(size_t n_args, const pv_obj_t *items) {
    provisional_set_t *s = pv_obj_malloc(provisional_set_t, &pv_type_set);
    pv_set_init(&s->set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        pv_set_lookup(&s->set, items[i], PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return PV_OBJ_FROM_PTR(s);
}

void pv_obj_set_store(pv_obj_t self_in, pv_obj_t item) {
    pv_set_lookup(&((provisional_set_t *)PV_OBJ_TO_PTR(self_in))->set, item, PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_slice, PV_QSTR_slice, PV_TYPE_FLAG_NONE);

pv_obj_t pv_obj_new_slice(pv_obj_t start, pv_obj_t stop, pv_obj_t step) {
    pv_obj_slice_t *s = pv_obj_malloc(pv_obj_slice_t, &pv_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return PV_OBJ_FROM_PTR(s);
}

static pv_obj_t polymorph_it_iternext(pv_obj_t self_in) {
    return ((pv_obj_polymorph_iter_t *)PV_OBJ_TO_PTR(self_in))->iternext(self_in);
}
PV_DEFINE_CONST_OBJ_TYPE(pv_type_polymorph_iter, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext);

// ---- static and class methods ------------------------------------------------------------------

PV_DEFINE_CONST_OBJ_TYPE(pv_type_staticmethod, PV_QSTR_staticmethod, PV_TYPE_FLAG_NONE);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_classmethod, PV_QSTR_classmethod, PV_TYPE_FLAG_NONE);

// ---- Run-time class instances ---------------------------------------------------------------

pv_obj_t pv_obj_instance_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)n_args;
    (void)n_kw;
    (void)args;
    pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' object isn't callable"), pv_obj_get_type_name(self_in));
}

bool pv_obj_instance_is_callable(pv_obj_t self_in) {
    (void)self_in;
    return false;
}

pv_obj_t pv_obj_new_instance(const pv_obj_type_t *cls, const pv_obj_type_t **native_base) {
    *native_base = nullptr;
    pv_obj_instance_t *o = pv_obj_malloc(pv_obj_instance_t, cls);
    pv_map_init(&o->members, 0);
    return PV_OBJ_FROM_PTR(o);
}

// ---- sys.stdout ------------------------------------------------------------------------------

// Until sys.stdout exists as a stream object, its printer is the console.
const pv_print_t pv_sys_stdout_print = {nullptr, plat_print_strn};
