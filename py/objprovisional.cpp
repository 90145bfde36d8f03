// Provisional records of the built-in types and runtime entry points that the object
// layer refers to but whose own subsystems are not in the tree yet: type, int (small
// ints only), float, complex, str, bytes, tuple, list, dict, the polymorphic iterator,
// native functions, staticmethod/classmethod, run-time class instances, the operator
// dispatch, the argument-count check and sys.stdout's printer.
//
// Each definition here is the minimum the object layer and its tests need. When the
// subsystem that owns a name lands, its definition replaces the one here, which is
// then deleted from this file.
#include <stdio.h>
#include <string.h>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"

// ---- type ---------------------------------------------------------------------------

static void type_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_cprintf(print, PV_ERROR_TEXT("<class '%q'>"), (qstr)((const pv_obj_type_t *)PV_OBJ_TO_PTR(self_in))->name);
}
PV_DEFINE_CONST_OBJ_TYPE(pv_type_type, PV_QSTR_type, PV_TYPE_FLAG_NONE, print, type_print);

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

// ---- int (small ints only) ---------------------------------------------------------------

static void int_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_print_pv_int(print, self_in, 10, 'a', 0, ' ', 0, 0);
}
PV_DEFINE_CONST_OBJ_TYPE(pv_type_int, PV_QSTR_int, PV_TYPE_FLAG_PRINT_JSON, print, int_print);

pv_obj_t pv_obj_new_int(pv_int_t value) {
    if (!PV_SMALL_INT_FITS(value)) {
        pv_raise_OverflowError_varg(PV_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return PV_OBJ_NEW_SMALL_INT(value);
}

pv_obj_t pv_obj_new_int_from_uint(pv_uint_t value) {
    if (value > (pv_uint_t)PV_SMALL_INT_MAX) {
        pv_raise_OverflowError_varg(PV_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)value);
}

pv_int_t pv_obj_int_get_checked(pv_obj_t self_in) {
    return PV_OBJ_SMALL_INT_VALUE(self_in);
}

pv_int_t pv_obj_int_get_truncated(pv_obj_t self_in) {
    return PV_OBJ_SMALL_INT_VALUE(self_in);
}

int pv_obj_int_sign(pv_obj_t self_in) {
    pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
    return v < 0 ? -1 : v > 0;
}

pv_float_t pv_obj_int_as_float_impl(pv_obj_t self_in) {
    return (pv_float_t)PV_OBJ_SMALL_INT_VALUE(self_in);
}

char *pv_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, pv_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    PV_ASSERT(pv_obj_is_small_int(self_in));
    // 32 binary digits, 31 separators, a 3-character prefix, the sign and a NUL.
    const size_t needed = 32 + 31 + 3 + 1 + 1;
    if (*buf_size < needed) {
        *buf = m_new_data(char, needed);
        *buf_size = needed;
    }
    pv_int_t v = PV_OBJ_SMALL_INT_VALUE(self_in);
    uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    char *p = *buf + *buf_size;
    *--p = '\0';
    int group = base == 10 ? 3 : 4;
    int digits = 0;
    do {
        if (comma != 0 && digits > 0 && digits % group == 0) {
            *--p = comma;
        }
        unsigned d = mag % (unsigned)base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        mag /= (unsigned)base;
        digits++;
    } while (mag != 0);
    size_t plen = strlen(prefix);
    p -= plen;
    memcpy(p, prefix, plen);
    if (v < 0) {
        *--p = '-';
    }
    *fmt_size = (size_t)(*buf + *buf_size - 1 - p);
    return p;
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
PV_DEFINE_CONST_OBJ_TYPE(pv_type_complex, PV_QSTR_complex,
    PV_TYPE_FLAG_EQ_NOT_REFLEXIVE | PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE);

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
PV_DEFINE_CONST_OBJ_TYPE(pv_type_dict, PV_QSTR_dict, PV_TYPE_FLAG_PRINT_JSON);

static pv_obj_t polymorph_it_iternext(pv_obj_t self_in) {
    return ((pv_obj_polymorph_iter_t *)PV_OBJ_TO_PTR(self_in))->iternext(self_in);
}
PV_DEFINE_CONST_OBJ_TYPE(pv_type_polymorph_iter, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext);

// ---- Native functions, static and class methods ----------------------------------------------

#define FUN_FLAGS (PV_TYPE_FLAG_BINDS_SELF | PV_TYPE_FLAG_BUILTIN_FUN)

static const pv_obj_fun_builtin_fixed_t *fixed_fun(pv_obj_t self_in) {
    return (const pv_obj_fun_builtin_fixed_t *)PV_OBJ_TO_PTR(self_in);
}

static pv_obj_t fun_builtin_0_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)args;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 0, false));
    return fixed_fun(self_in)->fun._0();
}
static pv_obj_t fun_builtin_1_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 1, false));
    return fixed_fun(self_in)->fun._1(args[0]);
}
static pv_obj_t fun_builtin_2_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(2, 2, false));
    return fixed_fun(self_in)->fun._2(args[0], args[1]);
}
static pv_obj_t fun_builtin_3_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(3, 3, false));
    return fixed_fun(self_in)->fun._3(args[0], args[1], args[2]);
}
static pv_obj_t fun_builtin_var_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_fun_builtin_var_t *self = (const pv_obj_fun_builtin_var_t *)PV_OBJ_TO_PTR(self_in);
    pv_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        pv_map_t kw_args;
        pv_map_init_fixed_table(&kw_args, n_kw, (const pv_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_0, PV_QSTR_function, FUN_FLAGS, call, fun_builtin_0_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_1, PV_QSTR_function, FUN_FLAGS, call, fun_builtin_1_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_2, PV_QSTR_function, FUN_FLAGS, call, fun_builtin_2_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_3, PV_QSTR_function, FUN_FLAGS, call, fun_builtin_3_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_var, PV_QSTR_function, FUN_FLAGS, call, fun_builtin_var_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_staticmethod, PV_QSTR_staticmethod, PV_TYPE_FLAG_NONE);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_classmethod, PV_QSTR_classmethod, PV_TYPE_FLAG_NONE);

void pv_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    bool takes_kw = sig & 1;
    if (n_kw > 0 && !takes_kw) {
        pv_raise_TypeError(PV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            pv_raise_TypeError_varg(PV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

pv_obj_t pv_arg_validate_type(pv_obj_t obj, const pv_obj_type_t *type, qstr arg_name) {
    if (pv_obj_get_type(obj) != type) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                pv_obj_get_type_name(obj));
    }
    return obj;
}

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

// ---- Operators (small ints and the slots) ---------------------------------------------------

pv_obj_t pv_unary_op(pv_unary_op_t op, pv_obj_t arg) {
    if (op == PV_UNARY_OP_NOT) {
        return PV_OBJ_NEW_BOOL(!pv_obj_is_true(arg));
    }
    if (pv_obj_is_small_int(arg)) {
        pv_int_t v = PV_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case PV_UNARY_OP_BOOL:
                return PV_OBJ_NEW_BOOL(v != 0);
            case PV_UNARY_OP_POSITIVE:
            case PV_UNARY_OP_HASH:
            case PV_UNARY_OP_INT_MAYBE:
                return arg;
            case PV_UNARY_OP_NEGATIVE:
                return pv_obj_new_int(-v);
            case PV_UNARY_OP_INVERT:
                return PV_OBJ_NEW_SMALL_INT(~v);
            case PV_UNARY_OP_ABS:
                return pv_obj_new_int(v < 0 ? -v : v);
            default:
                return PV_OBJ_NULL;
        }
    }
    if (op == PV_UNARY_OP_HASH) {
        return pv_obj_hash(arg);
    }
    const pv_obj_type_t *type = pv_obj_get_type(arg);
    if (PV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        pv_obj_t r = PV_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (r != PV_OBJ_NULL) {
            return r;
        }
    }
    return PV_OBJ_NULL;
}

pv_obj_t pv_binary_op(pv_binary_op_t op, pv_obj_t lhs, pv_obj_t rhs) {
    if (op == PV_BINARY_OP_EQUAL || op == PV_BINARY_OP_NOT_EQUAL) {
        return pv_obj_equal_not_equal(op, lhs, rhs);
    }
    if (pv_obj_is_small_int(lhs) && pv_obj_is_small_int(rhs)) {
        pv_int_t a = PV_OBJ_SMALL_INT_VALUE(lhs);
        pv_int_t b = PV_OBJ_SMALL_INT_VALUE(rhs);
        switch (op) {
            case PV_BINARY_OP_LESS:
                return PV_OBJ_NEW_BOOL(a < b);
            case PV_BINARY_OP_MORE:
                return PV_OBJ_NEW_BOOL(a > b);
            case PV_BINARY_OP_ADD:
            case PV_BINARY_OP_INPLACE_ADD:
                return pv_obj_new_int(a + b);
            case PV_BINARY_OP_SUBTRACT:
            case PV_BINARY_OP_INPLACE_SUBTRACT:
                return pv_obj_new_int(a - b);
            default:
                break;
        }
    }
    const pv_obj_type_t *type = pv_obj_get_type(lhs);
    if (PV_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        pv_obj_t r = PV_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
        if (r != PV_OBJ_NULL) {
            return r;
        }
    }
    return PV_OBJ_NULL;
}

// ---- sys.stdout ------------------------------------------------------------------------------

// Until sys.stdout exists as a stream object, its printer is the console.
const pv_print_t pv_sys_stdout_print = {nullptr, plat_print_strn};
