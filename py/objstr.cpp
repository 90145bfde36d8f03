// str and bytes: creation and access, the constructors, the binary operations, the
// buffer slot, the methods of the shared method table (format excepted, see
// py/objstr_format.cpp) and the two type records.
//
// Methods take `self` as a str, a bytes or (through the shared table) a bytearray;
// their results have self's type. Byte searches on a str stay on code-point
// boundaries by themselves: a valid UTF-8 needle can only match where a character
// starts.
#include "py/objstr.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/sequence.h"

// qstr_compute_hash of no bytes: the start value 5381 cut to 8 bits.
const pv_obj_str_t pv_const_empty_bytes_obj = {{&pv_type_bytes}, 5381 & 0xFF, 0, (const uint8_t *)""};

// The default set of strip() and the whitespace of split().
static const uint8_t whitespace[] = " \t\n\r\v\f";

[[noreturn]] static void raise_unicode_error(void) {
    pv_raise_msg(&pv_type_UnicodeError, nullptr);
}

// Sizes of results built from repeated parts; past the word they cannot be built.
[[noreturn]] static void raise_size_overflow(void) {
    pv_raise_OverflowError_varg(PV_ERROR_TEXT("small int overflow"));
}
static size_t size_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        raise_size_overflow();
    }
    return r;
}
static size_t size_mul(size_t a, size_t b) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        raise_size_overflow();
    }
    return r;
}

// memcpy for runs that may be empty (an empty buffer may have no address at all).
static void copy_bytes(void *dest, const void *src, size_t n) {
    if (n > 0) {
        memcpy(dest, src, n);
    }
}

// Runs up to this long are compared or searched in line: below it the set-up of a
// library call costs more than the loop (separators, affixes, short pieces).
#define SHORT_RUN_BYTES 16

// memcmp equality that accepts empty runs the same way.
static bool bytes_equal(const void *a, const void *b, size_t n) {
    if (n <= SHORT_RUN_BYTES) {
        const uint8_t *x = (const uint8_t *)a;
        const uint8_t *y = (const uint8_t *)b;
        for (size_t i = 0; i < n; i++) {
            if (x[i] != y[i]) {
                return false;
            }
        }
        return true;
    }
    return memcmp(a, b, n) == 0;
}

// The first c in [p, end), or null: the first bytes in line (the next match is often
// near), the rest by memchr. In line, a word at a time first: w ^ pattern has a zero
// byte exactly where c is, and (x - 0x01..) & ~x & 0x80.. is non-zero exactly when x
// has a zero byte; the byte loop then finds which.
static const uint8_t *find_byte(const uint8_t *p, const uint8_t *end, uint8_t c) {
    const uint8_t *near_end = end - p > SHORT_RUN_BYTES ? p + SHORT_RUN_BYTES : end;
    const uint32_t pattern = c * 0x01010101u;
    for (; near_end - p >= 4; p += 4) {
        uint32_t w;
        memcpy(&w, p, sizeof(w));
        w ^= pattern;
        if (((w - 0x01010101u) & ~w & 0x80808080u) != 0) {
            break;
        }
    }
    for (; p < near_end; p++) {
        if (*p == c) {
            return p;
        }
    }
    return p < end ? (const uint8_t *)memchr(p, c, (size_t)(end - p)) : nullptr;
}

static bool is_bytes_kind(const pv_obj_type_t *type) {
    return type == &pv_type_bytes || type == &pv_type_bytearray;
}

// ---- Creation ------------------------------------------------------------------------

// The hash a new string starts with. A text too long to be interned is never looked
// up in the pools, so its hash (0: not computed yet) waits until something needs it.
static size_t creation_hash(const uint8_t *data, size_t len) {
    return len > QSTR_MAX_LEN ? 0 : qstr_compute_hash(data, len);
}

// An exact str made here keeps its text in its own record's block, right after the
// record: one allocation instead of two, and a block the collector never scans (the
// type lives in flash and the data pointer points into the block itself). The text of
// bytes gets a block of its own: buffer users such as memoryview and a str made from
// bytes keep only a pointer to the bytes, which keeps them alive only while it points
// at the start of a block. Wherever a str's text would be shared like that,
// pv_str_with_shareable_data gives a copy instead. A failure to allocate names the
// bytes of the text, as when the text had a block of its own.
static pv_obj_str_t *new_str_with_inline_text(size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    pv_obj_str_t *o = len <= SIZE_MAX - sizeof(pv_obj_str_t) - 1
                          ? (pv_obj_str_t *)m_malloc_maybe_without_collect(sizeof(pv_obj_str_t) + len + 1)
                          : nullptr;
    if (o == nullptr) {
        m_malloc_fail(len + 1);
    }
    o->base.type = &pv_type_str;
    o->len = len;
    o->data = (const uint8_t *)(o + 1);
    return o;
}

static uint8_t *inline_text(pv_obj_str_t *o) {
    return (uint8_t *)(o + 1);
}

pv_obj_t pv_str_with_shareable_data(pv_obj_t o) {
    if (!pv_obj_is_obj(o)) {
        return o;  // a qstr: its text lies in a pool chunk or in flash
    }
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(o);
    if (s->data != (const uint8_t *)(s + 1)) {
        return o;
    }
    return pv_obj_new_bytes(s->data, s->len);
}

// A heap string over a fresh copy of the bytes whose hash the caller already knows.
static pv_obj_t new_str_copy_hashed(const pv_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    if (type == &pv_type_str) {
        pv_obj_str_t *o = new_str_with_inline_text(len);
        uint8_t *text = inline_text(o);
        copy_bytes(text, data, len);
        text[len] = 0;
        o->hash = hash;
        return PV_OBJ_FROM_PTR(o);
    }
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    uint8_t *copy = m_new_data(uint8_t, len + 1);
    copy_bytes(copy, data, len);
    copy[len] = 0;
    pv_obj_str_t *o = pv_obj_malloc(pv_obj_str_t, type);
    o->hash = hash;
    o->len = len;
    o->data = copy;
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_new_str_copy(const pv_obj_type_t *type, const uint8_t *data, size_t len) {
    return new_str_copy_hashed(type, data, len, creation_hash(data, len));
}

// An exact str of these (valid UTF-8) bytes: the interned string when the text is one,
// else a heap copy. The hash is computed at most once for both: the lookup tells most
// texts interned nowhere apart without it, and their hash then waits (0) until
// something needs it, as for texts too long to be interned.
static pv_obj_t new_str_or_qstr(const uint8_t *data, size_t len) {
    size_t hash;
    qstr q = qstr_find_strn_hash_if_searched((const char *)data, len, &hash);
    if (q != PV_QSTRnull) {
        return PV_OBJ_NEW_QSTR(q);
    }
    return new_str_copy_hashed(&pv_type_str, data, len, hash);
}

pv_obj_t pv_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        raise_unicode_error();
    }
    return new_str_or_qstr((const uint8_t *)data, len);
}

pv_obj_t pv_obj_new_str_via_qstr(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        raise_unicode_error();
    }
    return PV_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

pv_obj_t pv_obj_new_str_from_cstr(const char *str) {
    return pv_obj_new_str(str, strlen(str));
}

pv_obj_t pv_obj_new_bytes(const uint8_t *data, size_t len) {
    return pv_obj_new_str_copy(&pv_type_bytes, data, len);
}

pv_obj_t pv_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    memset(vstr.buf, 0, len);
    return pv_obj_new_bytes_from_vstr(&vstr);
}

pv_obj_t pv_str_new_trusted(const pv_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &pv_type_str) {
        return new_str_or_qstr(data, len);
    }
    if (type == &pv_type_bytearray) {
        return pv_obj_new_bytearray(len, data);
    }
    return pv_obj_new_str_copy(type, data, len);
}

pv_obj_t pv_obj_new_str_of_type(const pv_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &pv_type_str && !utf8_check(data, len)) {
        raise_unicode_error();
    }
    return pv_str_new_trusted(type, data, len);
}

// A result whose length is known before its bytes are written: the bytes go straight
// into their final block (no builder, no resizing). A str is written into the text of
// a new record, given back when the text is an interned string; for bytes the record
// is made at the end; a bytearray is made from the block by reference. Between init
// and finish nothing but the caller's writes may touch it.
struct sized_result_t {
    const pv_obj_type_t *type;
    uint8_t *data;        // len + 1 bytes
    pv_obj_str_t *str;    // the record holding data, for a str
    size_t len;
};

static uint8_t *sized_result_init(sized_result_t *r, const pv_obj_type_t *type, size_t len) {
    r->type = type;
    r->len = len;
    if (type == &pv_type_str) {
        r->str = new_str_with_inline_text(len);
        r->data = inline_text(r->str);
        return r->data;
    }
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    r->str = nullptr;
    r->data = m_new_data(uint8_t, len + 1);
    return r->data;
}

static pv_obj_t sized_result_finish(sized_result_t *r) {
    if (r->type == &pv_type_bytearray) {
        return pv_obj_new_bytearray_by_ref(r->len, r->data);
    }
    r->data[r->len] = 0;
    if (r->str != nullptr) {
        // As for any new str: an interned text is returned as its qstr.
        size_t hash;
        qstr q = qstr_find_strn_hash_if_searched((const char *)r->data, r->len, &hash);
        if (q != PV_QSTRnull) {
            m_free(r->str);
            return PV_OBJ_NEW_QSTR(q);
        }
        r->str->hash = hash;
        return PV_OBJ_FROM_PTR(r->str);
    }
    size_t hash = creation_hash(r->data, r->len);
    pv_obj_str_t *o = pv_obj_malloc(pv_obj_str_t, r->type);
    o->hash = hash;
    o->len = r->len;
    o->data = r->data;
    return PV_OBJ_FROM_PTR(o);
}

// Leaves the builder without a buffer, so that a later vstr_clear does nothing.
static void vstr_forget(vstr_t *vstr) {
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

pv_obj_t pv_obj_new_str_type_from_vstr(const pv_obj_type_t *type, vstr_t *vstr) {
    size_t len = vstr->len;
    if (vstr->fixed_buf) {
        // The caller's buffer cannot be taken over.
        pv_obj_t o = pv_str_new_trusted(type, (const uint8_t *)vstr->buf, len);
        vstr_forget(vstr);
        return o;
    }
    if (type == &pv_type_bytearray) {
        pv_obj_t o = pv_obj_new_bytearray_by_ref(len, vstr->buf);
        vstr_forget(vstr);
        return o;
    }
    size_t hash = creation_hash((const uint8_t *)vstr->buf, len);
    if (type == &pv_type_str) {
        qstr q = qstr_find_strn_with_hash(vstr->buf, len, hash);
        if (q != PV_QSTRnull) {
            vstr_clear(vstr);
            vstr_forget(vstr);
            return PV_OBJ_NEW_QSTR(q);
        }
    }
    // Give back the spare room (in place) and keep one byte for the terminating 0.
    uint8_t *data = (uint8_t *)vstr->buf;
    if (vstr->alloc != len + 1) {
        if (len == SIZE_MAX) {
            m_malloc_fail(len);
        }
        data = m_renew(uint8_t, data, len + 1);
        vstr->buf = (char *)data;
        vstr->alloc = len + 1;
    }
    data[len] = 0;
    pv_obj_str_t *o = pv_obj_malloc(pv_obj_str_t, type);
    o->hash = hash;
    o->len = len;
    o->data = data;
    vstr_forget(vstr);
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        raise_unicode_error();
    }
    return pv_obj_new_str_type_from_vstr(&pv_type_str, vstr);
}

pv_obj_t pv_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return pv_obj_new_str_type_from_vstr(&pv_type_str, vstr);
}

pv_obj_t pv_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return pv_obj_new_str_type_from_vstr(&pv_type_bytes, vstr);
}

// The empty string of a type: shared constants for str and bytes, a new object for
// the mutable bytearray.
static pv_obj_t empty_of_type(const pv_obj_type_t *type) {
    if (type == &pv_type_str) {
        return PV_OBJ_NEW_QSTR(PV_QSTR_);
    }
    if (type == &pv_type_bytearray) {
        return pv_obj_new_bytearray(0, nullptr);
    }
    return pv_const_empty_bytes;
}

// A method's result that equals self: self itself, except that a bytearray (mutable)
// is copied.
static pv_obj_t unchanged(pv_obj_t self_in) {
    if (pv_obj_is_type(self_in, &pv_type_bytearray)) {
        size_t len;
        const uint8_t *data = pv_str_data_of(self_in, &len);
        return pv_obj_new_bytearray(len, data);
    }
    return self_in;
}

// ---- Access --------------------------------------------------------------------------

void pv_raise_bad_implicit_conversion(pv_obj_t arg) {
    pv_raise_TypeError_varg(PV_ERROR_TEXT("can't convert '%q' object to %q implicitly"), pv_obj_get_type_name(arg),
                            (qstr)(pv_obj_is_str(arg) ? PV_QSTR_bytes : PV_QSTR_str));
}

const char *pv_obj_str_get_data_no_check(pv_obj_t o, size_t *len) {
    if (pv_obj_is_qstr(o)) {
        return (const char *)qstr_data(PV_OBJ_QSTR_VALUE(o), len);
    }
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(o);
    *len = s->len;
    return (const char *)s->data;
}

const char *pv_obj_str_get_data(pv_obj_t o, size_t *len) {
    if (!pv_obj_is_str_or_bytes(o)) {
        pv_raise_bad_implicit_conversion(o);
    }
    return pv_obj_str_get_data_no_check(o, len);
}

const char *pv_obj_str_get_str(pv_obj_t o) {
    size_t len;
    return pv_obj_str_get_data(o, &len);
}

const uint8_t *pv_str_data_of_other(pv_obj_t o, size_t *len) {
    if (pv_obj_is_str_or_bytes(o)) {
        return (const uint8_t *)pv_obj_str_get_data_no_check(o, len);
    }
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(o, &bufinfo, PV_BUFFER_READ);
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

// The stored hash of a string, computed on first use.
static size_t str_hash(pv_obj_t o) {
    if (pv_obj_is_qstr(o)) {
        return qstr_hash(PV_OBJ_QSTR_VALUE(o));
    }
    pv_obj_str_t *s = (pv_obj_str_t *)PV_OBJ_TO_PTR(o);
    if (s->hash == 0) {
        s->hash = qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

bool pv_obj_str_equal(pv_obj_t s1, pv_obj_t s2) {
    if (pv_obj_is_qstr(s1) && pv_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t l1, l2;
    const char *d1 = pv_obj_str_get_data_no_check(s1, &l1);
    const char *d2 = pv_obj_str_get_data_no_check(s2, &l2);
    size_t h1 = pv_obj_is_qstr(s1) ? qstr_hash(PV_OBJ_QSTR_VALUE(s1)) : ((const pv_obj_str_t *)PV_OBJ_TO_PTR(s1))->hash;
    size_t h2 = pv_obj_is_qstr(s2) ? qstr_hash(PV_OBJ_QSTR_VALUE(s2)) : ((const pv_obj_str_t *)PV_OBJ_TO_PTR(s2))->hash;
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    return l1 == l2 && bytes_equal(d1, d2, l1);
}

qstr pv_obj_str_get_qstr(pv_obj_t self_in) {
    if (pv_obj_is_qstr(self_in)) {
        return PV_OBJ_QSTR_VALUE(self_in);
    }
    if (!pv_obj_is_str(self_in)) {
        pv_raise_bad_implicit_conversion(self_in);
    }
    const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(self_in);
    return qstr_from_strn((const char *)s->data, s->len);
}

pv_obj_t pv_obj_str_intern_checked(pv_obj_t o) {
    size_t len;
    const char *data = pv_obj_str_get_data(o, &len);
    return PV_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

pv_int_t pv_obj_str_get_buffer(pv_obj_t o, pv_buffer_info_t *bufinfo, pv_uint_t flags) {
    if (flags & PV_BUFFER_WRITE) {
        return 1;  // immutable
    }
    size_t len;
    bufinfo->buf = (void *)pv_obj_str_get_data_no_check(o, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Constructors ------------------------------------------------------------------------

static pv_obj_t str_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        pv_arg_error_unimpl_kw();
    }
    if (n_args != 1) {
        pv_arg_check_num_sig(n_args, 0, PV_OBJ_FUN_MAKE_SIG(0, 3, false));
    }
    if (n_args == 0) {
        return PV_OBJ_NEW_QSTR(PV_QSTR_);
    }
    pv_obj_t arg = args[0];
    if (n_args == 1) {
        if (pv_obj_is_str(arg)) {
            return arg;
        }
        if (pv_obj_is_small_int(arg) && !pv_hal_is_interrupted()) {
            // The print form of a small int is its decimal digits: built on the stack,
            // so the new str is a single block.
            char digits[12];
            char *p = digits + sizeof(digits);
            pv_int_t v = PV_OBJ_SMALL_INT_VALUE(arg);
            pv_uint_t u = v < 0 ? -(pv_uint_t)v : (pv_uint_t)v;
            do {
                *--p = (char)('0' + u % 10);
                u /= 10;
            } while (u != 0);
            if (v < 0) {
                *--p = '-';
            }
            return new_str_or_qstr((const uint8_t *)p, (size_t)(digits + sizeof(digits) - p));
        }
        vstr_t vstr;
        pv_print_t print;
        vstr_init_print(&vstr, 16, &print);
        pv_obj_print_helper(&print, arg, PRINT_STR);
        return pv_obj_new_str_from_vstr(&vstr);
    }
    // Decoding; the encoding and errors arguments are not looked at.
    if (pv_obj_is_type(arg, &pv_type_bytes)) {
        const pv_obj_str_t *b = (const pv_obj_str_t *)PV_OBJ_TO_PTR(arg);
        if (!utf8_check(b->data, b->len)) {
            raise_unicode_error();
        }
        qstr q = qstr_find_strn((const char *)b->data, b->len);
        if (q != PV_QSTRnull) {
            return PV_OBJ_NEW_QSTR(q);
        }
        // The new str shares the immutable bytes.
        size_t hash = str_hash(arg);
        pv_obj_str_t *o = pv_obj_malloc(pv_obj_str_t, &pv_type_str);
        o->hash = hash;
        o->len = b->len;
        o->data = b->data;
        return PV_OBJ_FROM_PTR(o);
    }
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(arg, &bufinfo, PV_BUFFER_READ);
    return pv_obj_new_str((const char *)bufinfo.buf, bufinfo.len);
}

// bytes(iterable): every item an int from 0 to 255.
static pv_obj_t bytes_from_iterable(pv_obj_t iterable) {
    pv_obj_t len_in = pv_obj_len_maybe(iterable);
    size_t hint = len_in != PV_OBJ_NULL && pv_obj_is_small_int(len_in) && PV_OBJ_SMALL_INT_VALUE(len_in) > 0
                      ? (size_t)PV_OBJ_SMALL_INT_VALUE(len_in) / 2
                      : 16;
    vstr_t vstr;
    vstr_init(&vstr, hint);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(iterable, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        pv_int_t v = pv_obj_get_int(item);
        if (v < 0 || v > 255) {
            pv_raise_ValueError(PV_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return pv_obj_new_bytes_from_vstr(&vstr);
}

static pv_obj_t bytes_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        pv_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return pv_const_empty_bytes;
    }
    pv_obj_t arg = args[0];
    if (pv_obj_is_str(arg)) {
        if (n_args < 2 || n_args > 3) {
            pv_raise_TypeError(PV_ERROR_TEXT("string argument without an encoding"));
        }
        // Encoding shares the text; the encoding and errors arguments are not looked at.
        size_t len;
        const char *data = pv_obj_str_get_data_no_check(arg, &len);
        if (len == 0) {
            return pv_const_empty_bytes;
        }
        pv_obj_t shareable = pv_str_with_shareable_data(arg);
        if (shareable != arg) {
            return shareable;  // already a bytes copy
        }
        size_t hash = str_hash(arg);
        pv_obj_str_t *o = pv_obj_malloc(pv_obj_str_t, &pv_type_bytes);
        o->hash = hash;
        o->len = len;
        o->data = (const uint8_t *)data;
        return PV_OBJ_FROM_PTR(o);
    }
    if (n_args > 1) {
        pv_raise_TypeError(PV_ERROR_TEXT("wrong number of arguments"));
    }
    if (pv_obj_is_type(arg, &pv_type_bytes)) {
        return arg;
    }
    if (pv_obj_is_small_int(arg) || pv_obj_is_type(arg, &pv_type_int)) {
        pv_int_t n = pv_obj_get_int(arg);
        if (n < 0) {
            pv_raise_msg(&pv_type_ValueError, nullptr);
        }
        return pv_obj_new_bytes_of_zeros((size_t)n);
    }
    pv_obj_t dest[2];
    pv_load_method_maybe(arg, PV_QSTR___bytes__, dest);
    if (dest[0] != PV_OBJ_NULL) {
        return pv_call_method_n_kw(0, 0, dest);
    }
    pv_buffer_info_t bufinfo;
    if (pv_get_buffer(arg, &bufinfo, PV_BUFFER_READ)) {
        return pv_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    return bytes_from_iterable(arg);
}

// str.encode([encoding[, errors]]) and bytes.decode(...): the other type's constructor
// with "utf-8" for a missing encoding, so only the data is shared.
static pv_obj_t convert_with_encoding(pv_make_new_fun_t make_new, const pv_obj_type_t *type, size_t n_args,
                                      const pv_obj_t *args) {
    pv_obj_t new_args[3] = {args[0], PV_OBJ_NEW_QSTR(PV_QSTR_utf_dash_8), pv_const_none};
    if (n_args > 1) {
        new_args[1] = args[1];
    }
    if (n_args > 2) {
        new_args[2] = args[2];
    }
    return make_new(type, n_args > 2 ? 3 : 2, 0, new_args);
}

static pv_obj_t str_encode(size_t n_args, const pv_obj_t *args) {
    return convert_with_encoding(bytes_make_new, &pv_type_bytes, n_args, args);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

static pv_obj_t bytes_decode(size_t n_args, const pv_obj_t *args) {
    return convert_with_encoding(str_make_new, &pv_type_str, n_args, args);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

// ---- Binary operations ----------------------------------------------------------------

// The first position (direction 1) or the last (-1) where needle occurs in the
// haystack, or null; an empty needle matches at the first position tried.
static const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                                    int direction) {
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    // Candidates are the positions holding the needle's first byte; from the left
    // find_byte finds them many bytes at a time.
    const uint8_t *last = haystack + (hlen - nlen);
    if (direction > 0) {
        for (const uint8_t *p = haystack; p <= last; p++) {
            p = find_byte(p, last + 1, needle[0]);
            if (p == nullptr) {
                return nullptr;
            }
            if (bytes_equal(p + 1, needle + 1, nlen - 1)) {
                return p;
            }
        }
        return nullptr;
    }
    for (const uint8_t *p = last;; p--) {
        if (*p == needle[0] && bytes_equal(p + 1, needle + 1, nlen - 1)) {
            return p;
        }
        if (p == haystack) {
            return nullptr;
        }
    }
}

pv_obj_t pv_obj_str_binary_op(pv_binary_op_t op, pv_obj_t lhs_in, pv_obj_t rhs_in) {
    if (op == PV_BINARY_OP_MODULO) {
        return pv_str_modulo_format(lhs_in, rhs_in);
    }
    const pv_obj_type_t *lhs_type = pv_obj_get_type(lhs_in);
    size_t lhs_len;
    const uint8_t *lhs_data = (const uint8_t *)pv_obj_str_get_data_no_check(lhs_in, &lhs_len);

    if (op == PV_BINARY_OP_MULTIPLY) {
        pv_int_t n;
        if (!pv_obj_get_int_maybe(rhs_in, &n)) {
            return PV_OBJ_NULL;
        }
        if (n <= 0 || lhs_len == 0) {
            return empty_of_type(lhs_type);
        }
        sized_result_t result;
        uint8_t *out = sized_result_init(&result, lhs_type, pv_seq_multiply_len(lhs_len, (size_t)n));
        pv_seq_multiply(lhs_data, 1, lhs_len, (size_t)n, out);
        return sized_result_finish(&result);
    }

    // The right operand: the same type, or for bytes anything with a readable buffer.
    size_t rhs_len;
    const uint8_t *rhs_data;
    if (pv_obj_get_type(rhs_in) == lhs_type) {
        rhs_data = (const uint8_t *)pv_obj_str_get_data_no_check(rhs_in, &rhs_len);
    } else {
        pv_buffer_info_t bufinfo;
        if (lhs_type != &pv_type_bytes || !pv_get_buffer(rhs_in, &bufinfo, PV_BUFFER_READ)) {
            if (op == PV_BINARY_OP_CONTAINS) {
                pv_raise_bad_implicit_conversion(rhs_in);
            }
            return PV_OBJ_NULL;
        }
        rhs_data = (const uint8_t *)bufinfo.buf;
        rhs_len = bufinfo.len;
    }

    switch (op) {
        case PV_BINARY_OP_ADD: {
            if (lhs_len == 0 && pv_obj_get_type(rhs_in) == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            sized_result_t result;
            uint8_t *out = sized_result_init(&result, lhs_type, size_add(lhs_len, rhs_len));
            copy_bytes(out, lhs_data, lhs_len);
            copy_bytes(out + lhs_len, rhs_data, rhs_len);
            return sized_result_finish(&result);
        }
        case PV_BINARY_OP_CONTAINS:
            return PV_OBJ_NEW_BOOL(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case PV_BINARY_OP_EQUAL:
            if (pv_obj_get_type(rhs_in) == lhs_type) {
                return PV_OBJ_NEW_BOOL(pv_obj_str_equal(lhs_in, rhs_in));
            }
            return PV_OBJ_NEW_BOOL(lhs_len == rhs_len && bytes_equal(lhs_data, rhs_data, lhs_len));
        case PV_BINARY_OP_LESS:
        case PV_BINARY_OP_LESS_EQUAL:
        case PV_BINARY_OP_MORE:
        case PV_BINARY_OP_MORE_EQUAL:
            return PV_OBJ_NEW_BOOL(pv_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return PV_OBJ_NULL;
    }
}

// ---- Arguments of the methods --------------------------------------------------------------

// The argument must be a string of self's kind (bytes and bytearray are one kind).
static void check_arg_type(const pv_obj_type_t *self_type, pv_obj_t arg) {
    const pv_obj_type_t *arg_type = pv_obj_get_type(arg);
    if (arg_type != self_type && !(is_bytes_kind(self_type) && is_bytes_kind(arg_type))) {
        pv_raise_bad_implicit_conversion(arg);
    }
}

// The byte range that optional start and end arguments at args[first] and after
// select (None or absent: the ends), clamped like slice bounds. *end may lie before
// *start when the bounds are reversed.
static void arg_range(const pv_obj_type_t *self_type, const uint8_t *data, size_t len, size_t n_args,
                      const pv_obj_t *args, size_t first, const uint8_t **start, const uint8_t **end) {
    *start = data;
    *end = data + len;
    if (n_args > first && args[first] != pv_const_none) {
        *start = pv_str_index_to_ptr(self_type, data, len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != pv_const_none) {
        *end = pv_str_index_to_ptr(self_type, data, len, args[first + 1], true);
    }
}

// A piece of self as a new string of self's type.
static pv_obj_t piece(const pv_obj_type_t *type, const uint8_t *start, const uint8_t *end) {
    return pv_str_new_trusted(type, start, (size_t)(end - start));
}

// ---- Searching ---------------------------------------------------------------------------

static pv_obj_t str_finder(size_t n_args, const pv_obj_t *args, int direction, bool is_index) {
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    check_arg_type(self_type, args[1]);
    size_t len, needle_len;
    const uint8_t *data = pv_str_data_of(args[0], &len);
    const uint8_t *needle = pv_str_data_of(args[1], &needle_len);
    const uint8_t *start, *end;
    arg_range(self_type, data, len, n_args, args, 2, &start, &end);
    const uint8_t *p = end >= start ? find_subbytes(start, (size_t)(end - start), needle, needle_len, direction)
                                    : nullptr;
    if (p == nullptr) {
        if (is_index) {
            pv_raise_ValueError(PV_ERROR_TEXT("substring not found"));
        }
        return PV_OBJ_NEW_SMALL_INT(-1);
    }
    size_t pos = self_type == &pv_type_str ? utf8_ptr_to_index(data, p) : (size_t)(p - data);
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)pos);
}

static pv_obj_t str_find(size_t n_args, const pv_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);

static pv_obj_t str_rfind(size_t n_args, const pv_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);

static pv_obj_t str_index(size_t n_args, const pv_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);

static pv_obj_t str_rindex(size_t n_args, const pv_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

static pv_obj_t str_count(size_t n_args, const pv_obj_t *args) {
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    bool is_str = self_type == &pv_type_str;
    check_arg_type(self_type, args[1]);
    size_t len, needle_len;
    const uint8_t *data = pv_str_data_of(args[0], &len);
    const uint8_t *needle = pv_str_data_of(args[1], &needle_len);
    const uint8_t *start, *end;
    arg_range(self_type, data, len, n_args, args, 2, &start, &end);
    if (end < start) {
        return PV_OBJ_NEW_SMALL_INT(0);
    }
    size_t n = 0;
    if (needle_len == 0) {
        // Once before each character and once at the end.
        n = (is_str ? utf8_charlen(start, (size_t)(end - start)) : (size_t)(end - start)) + 1;
    } else {
        // Non-overlapping matches from the left. A valid UTF-8 needle matches only
        // where a character starts, so searching bytes finds what stepping by
        // characters would.
        const uint8_t *p = start;
        while (const uint8_t *match = find_subbytes(p, (size_t)(end - p), needle, needle_len, 1)) {
            n++;
            p = match + needle_len;
        }
    }
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)n);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// startswith and endswith: the prefix may be a tuple of prefixes; any match wins.
static pv_obj_t str_affix_test(size_t n_args, const pv_obj_t *args, bool at_end) {
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = pv_str_data_of(args[0], &len);
    const uint8_t *start, *end;
    arg_range(self_type, data, len, n_args, args, 2, &start, &end);
    size_t n_affixes = 1;
    const pv_obj_t *affixes = &args[1];
    if (pv_obj_is_type(args[1], &pv_type_tuple)) {
        const pv_obj_tuple_t *t = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(args[1]);
        n_affixes = t->len;
        affixes = t->items;
    }
    for (size_t i = 0; i < n_affixes; i++) {
        size_t affix_len;
        const uint8_t *affix = pv_str_data_of(affixes[i], &affix_len);
        if (end >= start && affix_len <= (size_t)(end - start) &&
            bytes_equal(at_end ? end - affix_len : start, affix, affix_len)) {
            return pv_const_true;
        }
    }
    return pv_const_false;
}

static pv_obj_t str_startswith(size_t n_args, const pv_obj_t *args) {
    return str_affix_test(n_args, args, false);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);

static pv_obj_t str_endswith(size_t n_args, const pv_obj_t *args) {
    return str_affix_test(n_args, args, true);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// ---- Splitting and joining ---------------------------------------------------------------

static pv_obj_t str_join(pv_obj_t self_in, pv_obj_t arg) {
    const pv_obj_type_t *self_type = pv_obj_get_type(self_in);
    size_t sep_len;
    const uint8_t *sep = pv_str_data_of(self_in, &sep_len);
    if (!pv_obj_is_type(arg, &pv_type_list) && !pv_obj_is_type(arg, &pv_type_tuple)) {
        pv_obj_t list = pv_obj_new_list(0, nullptr);
        pv_obj_iter_buf_t iter_buf;
        pv_obj_t iter = pv_getiter(arg, &iter_buf);
        pv_obj_t item;
        while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
            pv_obj_list_append(list, item);
        }
        arg = list;
    }
    size_t n;
    pv_obj_t *items;
    pv_obj_get_array(arg, &n, &items);

    // The whole length first, so that the result is built in one buffer.
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        const pv_obj_type_t *item_type = pv_obj_get_type(items[i]);
        if (item_type != self_type && !(is_bytes_kind(self_type) && is_bytes_kind(item_type))) {
            pv_raise_TypeError(PV_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t item_len;
        pv_str_data_of(items[i], &item_len);
        total = size_add(total, item_len);
        if (i > 0) {
            total = size_add(total, sep_len);
        }
    }
    sized_result_t result;
    uint8_t *out = sized_result_init(&result, self_type, total);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            copy_bytes(out, sep, sep_len);
            out += sep_len;
        }
        size_t item_len;
        const uint8_t *item = pv_str_data_of(items[i], &item_len);
        copy_bytes(out, item, item_len);
        out += item_len;
    }
    return sized_result_finish(&result);
}
static PV_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// The pieces of split(), one at a time: runs of non-whitespace (sep null) or the text
// between occurrences of sep, at most `splits` splits (negative: unlimited), the rest
// of the text being the last piece.
struct splitter_t {
    const uint8_t *s;
    const uint8_t *top;
    const uint8_t *sep;
    size_t sep_len;
    pv_int_t splits;
    bool done;
};

static void splitter_init(splitter_t *sp, const uint8_t *s, size_t len, const uint8_t *sep, size_t sep_len,
                          pv_int_t splits) {
    *sp = {s, s + len, sep, sep_len, splits, false};
    if (sep == nullptr) {
        while (sp->s < sp->top && unichar_isspace(*sp->s)) {
            sp->s++;
        }
    }
}

// The next piece as [*start, *end), or false when there is none.
static bool splitter_next(splitter_t *sp, const uint8_t **start, const uint8_t **end) {
    if (sp->done) {
        return false;
    }
    *start = sp->s;
    if (sp->sep == nullptr) {
        if (sp->s < sp->top && sp->splits != 0) {
            while (sp->s < sp->top && !unichar_isspace(*sp->s)) {
                sp->s++;
            }
            *end = sp->s;
            while (sp->s < sp->top && unichar_isspace(*sp->s)) {
                sp->s++;
            }
        } else {
            // After the last split the rest, if any, is one piece.
            sp->done = true;
            *end = sp->top;
            return sp->s < sp->top;
        }
    } else {
        const uint8_t *found =
            sp->splits != 0 ? find_subbytes(sp->s, (size_t)(sp->top - sp->s), sp->sep, sp->sep_len, 1) : nullptr;
        if (found == nullptr) {
            sp->done = true;
            *end = sp->top;
            return true;
        }
        *end = found;
        sp->s = found + sp->sep_len;
    }
    if (sp->splits > 0) {
        sp->splits--;
    }
    return true;
}

static pv_obj_t str_split(size_t n_args, const pv_obj_t *args) {
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    pv_obj_t sep = n_args > 1 ? args[1] : pv_const_none;
    pv_int_t splits = n_args > 2 ? pv_obj_get_int(args[2]) : -1;
    size_t len;
    const uint8_t *s = pv_str_data_of(args[0], &len);
    const uint8_t *sep_data = nullptr;
    size_t sep_len = 0;
    if (sep != pv_const_none) {
        check_arg_type(self_type, sep);
        sep_data = pv_str_data_of(sep, &sep_len);
        if (sep_len == 0) {
            pv_raise_ValueError(PV_ERROR_TEXT("empty separator"));
        }
    }
    splitter_t sp;
    splitter_init(&sp, s, len, sep_data, sep_len, splits);
    // Counted first, so that the list is made at its final size.
    size_t n = 0;
    const uint8_t *start, *end;
    for (splitter_t counter = sp; splitter_next(&counter, &start, &end);) {
        n++;
    }
    pv_obj_t result = pv_obj_new_list(n, nullptr);
    pv_obj_t *items = ((pv_obj_list_t *)PV_OBJ_TO_PTR(result))->items;
    for (size_t i = 0; splitter_next(&sp, &start, &end); i++) {
        items[i] = piece(self_type, start, end);
    }
    return result;
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);

static pv_obj_t str_rsplit(size_t n_args, const pv_obj_t *args) {
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    pv_int_t splits = pv_obj_get_int(args[2]);
    if (splits < 0) {
        return str_split(n_args, args);
    }
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    pv_obj_t sep = args[1];
    if (sep == pv_const_none) {
        pv_raise_NotImplementedError(PV_ERROR_TEXT("rsplit(None,n)"));
    }
    check_arg_type(self_type, sep);
    size_t len, sep_len;
    const uint8_t *s = pv_str_data_of(args[0], &len);
    const uint8_t *sep_data = pv_str_data_of(sep, &sep_len);
    if (sep_len == 0) {
        pv_raise_ValueError(PV_ERROR_TEXT("empty separator"));
    }
    // There cannot be more splits than bytes: a huge count needs no huge list.
    if ((size_t)splits > len) {
        splits = (pv_int_t)len;
    }
    // Fill the splits + 1 slots from the right, then move the filled ones to the front.
    pv_obj_t result = pv_obj_new_list((size_t)splits + 1, nullptr);
    pv_obj_list_t *list = (pv_obj_list_t *)PV_OBJ_TO_PTR(result);
    size_t slot = (size_t)splits;
    const uint8_t *last = s + len;
    for (;;) {
        const uint8_t *found = slot > 0 ? find_subbytes(s, (size_t)(last - s), sep_data, sep_len, -1) : nullptr;
        if (found == nullptr) {
            list->items[slot] = piece(self_type, s, last);
            break;
        }
        list->items[slot--] = piece(self_type, found + sep_len, last);
        last = found;
    }
    size_t used = (size_t)splits + 1 - slot;
    if (slot > 0) {
        memmove(list->items, list->items + slot, used * sizeof(pv_obj_t));
        memset(list->items + used, 0, slot * sizeof(pv_obj_t));
    }
    list->len = used;
    return result;
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

static pv_obj_t str_splitlines(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    static const pv_arg_t allowed[] = {
        {PV_QSTR_keepends, PV_ARG_BOOL, {.u_bool = false}},
    };
    pv_arg_val_t vals[1];
    pv_arg_parse_all(n_args - 1, args + 1, kwargs, PV_ARRAY_SIZE(allowed), allowed, vals);
    bool keepends = vals[0].u_bool;
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    size_t len;
    const uint8_t *s = pv_str_data_of(args[0], &len);
    const uint8_t *top = s + len;
    pv_obj_t result = pv_obj_new_list(0, nullptr);
    while (s < top) {
        const uint8_t *start = s;
        while (s < top && *s != '\n' && *s != '\r') {
            s++;
        }
        const uint8_t *line_end = s;
        if (s < top) {
            // LF, CR or CR LF.
            s += (*s == '\r' && s + 1 < top && s[1] == '\n') ? 2 : 1;
        }
        pv_obj_list_append(result, piece(self_type, start, keepends ? s : line_end));
    }
    return result;
}
static PV_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// partition (direction 1) and rpartition (-1): always a 3-tuple.
static pv_obj_t str_partitioner(pv_obj_t self_in, pv_obj_t arg, int direction) {
    const pv_obj_type_t *self_type = pv_obj_get_type(self_in);
    check_arg_type(self_type, arg);
    size_t len, sep_len;
    const uint8_t *data = pv_str_data_of(self_in, &len);
    const uint8_t *sep = pv_str_data_of(arg, &sep_len);
    if (sep_len == 0) {
        pv_raise_ValueError(PV_ERROR_TEXT("empty separator"));
    }
    pv_obj_t items[3];
    const uint8_t *p = find_subbytes(data, len, sep, sep_len, direction);
    if (p == nullptr) {
        items[0] = direction > 0 ? unchanged(self_in) : empty_of_type(self_type);
        items[1] = empty_of_type(self_type);
        items[2] = direction > 0 ? empty_of_type(self_type) : unchanged(self_in);
    } else {
        items[0] = piece(self_type, data, p);
        // The separator in self's own type.
        items[1] = pv_obj_get_type(arg) == self_type ? unchanged(arg) : piece(self_type, sep, sep + sep_len);
        items[2] = piece(self_type, p + sep_len, data + len);
    }
    return pv_obj_new_tuple(3, items);
}

static pv_obj_t str_partition(pv_obj_t self_in, pv_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}
static PV_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);

static pv_obj_t str_rpartition(pv_obj_t self_in, pv_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}
static PV_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---- Stripping, replacing, padding, case -----------------------------------------------

// Bytes of the character at p (one byte in bytes).
static size_t char_bytes_at(bool is_str, const uint8_t *p) {
    return is_str ? (size_t)(utf8_next_char(p) - p) : 1;
}

// Whether the character of n bytes at p is one of `chars`. In a str a character is a
// whole code point, which can only match where a code point of chars starts.
static bool char_in_set(const uint8_t *p, size_t n, const uint8_t *chars, size_t chars_len) {
    return find_subbytes(chars, chars_len, p, n, 1) != nullptr;
}

// strip (both ends), lstrip (left) and rstrip (right). A str is stripped by code
// points, so that the result stays valid UTF-8 whatever the set holds.
static pv_obj_t str_strip_ends(size_t n_args, const pv_obj_t *args, bool left, bool right) {
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    bool is_str = self_type == &pv_type_str;
    const uint8_t *chars = whitespace;
    size_t chars_len = sizeof(whitespace) - 1;
    if (n_args > 1 && args[1] != pv_const_none) {
        check_arg_type(self_type, args[1]);
        chars = pv_str_data_of(args[1], &chars_len);
    }
    size_t len;
    const uint8_t *data = pv_str_data_of(args[0], &len);
    const uint8_t *start = data, *end = data + len;
    if (left) {
        while (start < end && char_in_set(start, char_bytes_at(is_str, start), chars, chars_len)) {
            start += char_bytes_at(is_str, start);
        }
    }
    if (right) {
        while (end > start) {
            const uint8_t *prev = end - 1;
            while (is_str && prev > start && utf8_is_continuation(*prev)) {
                prev--;
            }
            if (!char_in_set(prev, (size_t)(end - prev), chars, chars_len)) {
                break;
            }
            end = prev;
        }
    }
    if (start == data && end == data + len) {
        return unchanged(args[0]);
    }
    if (start == end) {
        return empty_of_type(self_type);
    }
    return piece(self_type, start, end);
}

static pv_obj_t str_strip(size_t n_args, const pv_obj_t *args) {
    return str_strip_ends(n_args, args, true, true);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);

static pv_obj_t str_lstrip(size_t n_args, const pv_obj_t *args) {
    return str_strip_ends(n_args, args, true, false);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);

static pv_obj_t str_rstrip(size_t n_args, const pv_obj_t *args) {
    return str_strip_ends(n_args, args, false, true);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// replace(old, new[, count]) in two passes over the text: the first sizes the result,
// the second fills it. An empty `old` matches before every character and at the end
// (before every code point in a str, so that new text never splits one).
static pv_obj_t str_replace(size_t n_args, const pv_obj_t *args) {
    const pv_obj_type_t *self_type = pv_obj_get_type(args[0]);
    bool is_str = self_type == &pv_type_str;
    pv_int_t max_count = n_args > 3 ? pv_obj_get_int(args[3]) : -1;
    if (max_count == 0) {
        return unchanged(args[0]);
    }
    check_arg_type(self_type, args[1]);
    check_arg_type(self_type, args[2]);
    size_t len, old_len, new_len;
    const uint8_t *data = pv_str_data_of(args[0], &len);
    const uint8_t *old = pv_str_data_of(args[1], &old_len);
    const uint8_t *repl = pv_str_data_of(args[2], &new_len);
    if (old_len > len) {
        return unchanged(args[0]);
    }
    const uint8_t *top = data + len;

    sized_result_t result;
    uint8_t *out = nullptr;
    size_t total = 0;
    for (int pass = 0; pass < 2; pass++) {
        // pass 0 adds up the lengths, pass 1 copies.
        auto emit = [&](const uint8_t *from, size_t n) {
            if (out == nullptr) {
                total = size_add(total, n);
            } else {
                copy_bytes(out, from, n);
                out += n;
            }
        };
        const uint8_t *p = data;
        pv_int_t replaced = 0;
        while (max_count < 0 || replaced < max_count) {
            const uint8_t *match = old_len > 0 ? find_subbytes(p, (size_t)(top - p), old, old_len, 1) : p;
            if (match == nullptr) {
                break;
            }
            emit(p, (size_t)(match - p));
            emit(repl, new_len);
            replaced++;
            if (old_len > 0) {
                p = match + old_len;
            } else if (match == top) {
                p = top;
                break;
            } else {
                p = match + char_bytes_at(is_str, match);
                emit(match, (size_t)(p - match));
            }
        }
        emit(p, (size_t)(top - p));
        if (pass == 0) {
            if (replaced == 0) {
                return unchanged(args[0]);
            }
            out = sized_result_init(&result, self_type, total);
        }
    }
    return sized_result_finish(&result);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

// center(width): spaces on both sides, the odd one on the right. Width counts
// characters (code points in a str).
static pv_obj_t str_center(pv_obj_t self_in, pv_obj_t width_in) {
    const pv_obj_type_t *self_type = pv_obj_get_type(self_in);
    pv_int_t width = pv_obj_get_int(width_in);
    size_t len;
    const uint8_t *data = pv_str_data_of(self_in, &len);
    size_t chars = self_type == &pv_type_str ? utf8_charlen(data, len) : len;
    if (width <= (pv_int_t)chars) {
        return unchanged(self_in);
    }
    size_t pad = (size_t)width - chars;
    size_t before = pad / 2;
    sized_result_t result;
    size_t result_len = size_add(len, pad);
    uint8_t *out = sized_result_init(&result, self_type, result_len);
    memset(out, ' ', result_len);
    copy_bytes(out + before, data, len);
    return sized_result_finish(&result);
}
static PV_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

// lower and upper: the ASCII letters, byte by byte.
static pv_obj_t str_case_map(pv_obj_t self_in, unichar (*map)(unichar)) {
    size_t len;
    const uint8_t *data = pv_str_data_of(self_in, &len);
    sized_result_t result;
    uint8_t *out = sized_result_init(&result, pv_obj_get_type(self_in), len);
    for (size_t i = 0; i < len; i++) {
        out[i] = (uint8_t)map(data[i]);
    }
    return sized_result_finish(&result);
}

static pv_obj_t str_lower(pv_obj_t self_in) {
    return str_case_map(self_in, unichar_tolower);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);

static pv_obj_t str_upper(pv_obj_t self_in) {
    return str_case_map(self_in, unichar_toupper);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

// isspace, isalpha and isdigit: non-empty, and every byte in the class.
static pv_obj_t str_all_in_class(pv_obj_t self_in, bool (*in_class)(unichar)) {
    size_t len;
    const uint8_t *data = pv_str_data_of(self_in, &len);
    if (len == 0) {
        return pv_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!in_class(data[i])) {
            return pv_const_false;
        }
    }
    return pv_const_true;
}

static pv_obj_t str_isspace(pv_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);

static pv_obj_t str_isalpha(pv_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);

static pv_obj_t str_isdigit(pv_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);

// isupper and islower: at least one letter, and every letter in the case asked for.
static pv_obj_t str_all_letters_in_case(pv_obj_t self_in, bool (*in_case)(unichar)) {
    size_t len;
    const uint8_t *data = pv_str_data_of(self_in, &len);
    bool any_letter = false;
    for (size_t i = 0; i < len; i++) {
        if (unichar_isalpha(data[i])) {
            if (!in_case(data[i])) {
                return pv_const_false;
            }
            any_letter = true;
        }
    }
    return PV_OBJ_NEW_BOOL(any_letter);
}

static pv_obj_t str_isupper(pv_obj_t self_in) {
    return str_all_letters_in_case(self_in, unichar_isupper);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);

static pv_obj_t str_islower(pv_obj_t self_in) {
    return str_all_letters_in_case(self_in, unichar_islower);
}
static PV_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---- Hex ------------------------------------------------------------------------------

pv_obj_t pv_obj_bytes_hex(size_t n_args, const pv_obj_t *args, const pv_obj_type_t *type) {
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(args[0], &bufinfo, PV_BUFFER_READ);
    if (bufinfo.len == 0) {
        return empty_of_type(type);
    }
    // The separator is the first character of the argument.
    const uint8_t *sep = nullptr;
    size_t sep_len = 0;
    if (n_args > 1) {
        size_t len;
        sep = (const uint8_t *)pv_obj_str_get_data(args[1], &len);
        if (len > 0) {
            sep_len = pv_obj_is_str(args[1]) ? (size_t)(utf8_next_char(sep) - sep) : 1;
            if (type == &pv_type_str && !utf8_check(sep, sep_len)) {
                raise_unicode_error();
            }
        }
    }
    size_t n = bufinfo.len;
    vstr_t vstr;
    vstr_init_len(&vstr, size_add(size_mul(n, 2), size_mul(n - 1, sep_len)));
    static const char digits[] = "0123456789abcdef";
    const uint8_t *in = (const uint8_t *)bufinfo.buf;
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            copy_bytes(out, sep, sep_len);
            out += sep_len;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 0xF];
    }
    return pv_obj_new_str_type_from_vstr(type, &vstr);
}

static pv_obj_t bytes_hex_as_str(size_t n_args, const pv_obj_t *args) {
    return pv_obj_bytes_hex(n_args, args, &pv_type_str);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_obj_bytes_hex_as_str_obj, 1, 2, bytes_hex_as_str);

pv_obj_t pv_obj_bytes_fromhex(pv_obj_t type_in, pv_obj_t data) {
    size_t len;
    const uint8_t *s = (const uint8_t *)pv_obj_str_get_data(data, &len);
    vstr_t vstr;
    vstr_init(&vstr, len / 2);
    const uint8_t *end = s + len;
    while (s < end) {
        if (unichar_isspace(*s)) {
            s++;
            continue;
        }
        if (end - s < 2 || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            pv_raise_ValueError(PV_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (uint8_t)(unichar_xdigit_value(s[0]) << 4 | unichar_xdigit_value(s[1])));
        s += 2;
    }
    const pv_obj_type_t *type = type_in == PV_ROM_PTR(&pv_type_bytearray) ? &pv_type_bytearray : &pv_type_bytes;
    return pv_obj_new_str_type_from_vstr(type, &vstr);
}
static PV_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, pv_obj_bytes_fromhex);
static PV_DEFINE_CONST_CLASSMETHOD_OBJ(bytes_fromhex_obj, &bytes_fromhex_fun_obj);

// ---- The shared method table and the type records -------------------------------------------

static PV_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, pv_obj_str_format);

const pv_rom_map_elem_t array_bytearray_str_bytes_locals_table[PV_STR_LOCALS_TABLE_LEN] = {
    {PV_ROM_QSTR(PV_QSTR_append), PV_ROM_PTR(&pv_obj_array_append_obj)},
    {PV_ROM_QSTR(PV_QSTR_extend), PV_ROM_PTR(&pv_obj_array_extend_obj)},
    {PV_ROM_QSTR(PV_QSTR_hex), PV_ROM_PTR(&pv_obj_bytes_hex_as_str_obj)},
    {PV_ROM_QSTR(PV_QSTR_fromhex), PV_ROM_PTR(&bytes_fromhex_obj)},
    {PV_ROM_QSTR(PV_QSTR_decode), PV_ROM_PTR(&bytes_decode_obj)},
    {PV_ROM_QSTR(PV_QSTR_find), PV_ROM_PTR(&str_find_obj)},
    {PV_ROM_QSTR(PV_QSTR_rfind), PV_ROM_PTR(&str_rfind_obj)},
    {PV_ROM_QSTR(PV_QSTR_index), PV_ROM_PTR(&str_index_obj)},
    {PV_ROM_QSTR(PV_QSTR_rindex), PV_ROM_PTR(&str_rindex_obj)},
    {PV_ROM_QSTR(PV_QSTR_join), PV_ROM_PTR(&str_join_obj)},
    {PV_ROM_QSTR(PV_QSTR_split), PV_ROM_PTR(&str_split_obj)},
    {PV_ROM_QSTR(PV_QSTR_splitlines), PV_ROM_PTR(&str_splitlines_obj)},
    {PV_ROM_QSTR(PV_QSTR_rsplit), PV_ROM_PTR(&str_rsplit_obj)},
    {PV_ROM_QSTR(PV_QSTR_startswith), PV_ROM_PTR(&str_startswith_obj)},
    {PV_ROM_QSTR(PV_QSTR_endswith), PV_ROM_PTR(&str_endswith_obj)},
    {PV_ROM_QSTR(PV_QSTR_strip), PV_ROM_PTR(&str_strip_obj)},
    {PV_ROM_QSTR(PV_QSTR_lstrip), PV_ROM_PTR(&str_lstrip_obj)},
    {PV_ROM_QSTR(PV_QSTR_rstrip), PV_ROM_PTR(&str_rstrip_obj)},
    {PV_ROM_QSTR(PV_QSTR_format), PV_ROM_PTR(&str_format_obj)},
    {PV_ROM_QSTR(PV_QSTR_replace), PV_ROM_PTR(&str_replace_obj)},
    {PV_ROM_QSTR(PV_QSTR_count), PV_ROM_PTR(&str_count_obj)},
    {PV_ROM_QSTR(PV_QSTR_partition), PV_ROM_PTR(&str_partition_obj)},
    {PV_ROM_QSTR(PV_QSTR_rpartition), PV_ROM_PTR(&str_rpartition_obj)},
    {PV_ROM_QSTR(PV_QSTR_center), PV_ROM_PTR(&str_center_obj)},
    {PV_ROM_QSTR(PV_QSTR_lower), PV_ROM_PTR(&str_lower_obj)},
    {PV_ROM_QSTR(PV_QSTR_upper), PV_ROM_PTR(&str_upper_obj)},
    {PV_ROM_QSTR(PV_QSTR_isspace), PV_ROM_PTR(&str_isspace_obj)},
    {PV_ROM_QSTR(PV_QSTR_isalpha), PV_ROM_PTR(&str_isalpha_obj)},
    {PV_ROM_QSTR(PV_QSTR_isdigit), PV_ROM_PTR(&str_isdigit_obj)},
    {PV_ROM_QSTR(PV_QSTR_isupper), PV_ROM_PTR(&str_isupper_obj)},
    {PV_ROM_QSTR(PV_QSTR_islower), PV_ROM_PTR(&str_islower_obj)},
    {PV_ROM_QSTR(PV_QSTR_encode), PV_ROM_PTR(&str_encode_obj)},
};

// A type's locals dict: entries first to last (inclusive) of the shared table.
#define STR_LOCALS_WINDOW(dict_name, first, last) \
    const pv_obj_dict_t dict_name = { \
        {&pv_type_dict}, \
        {1, 1, 1, (last) - (first) + 1, (last) - (first) + 1, \
         (pv_map_elem_t *)(pv_rom_map_elem_t *)(array_bytearray_str_bytes_locals_table + (first))}, \
    }

STR_LOCALS_WINDOW(pv_obj_array_locals_dict, 0, 1);
STR_LOCALS_WINDOW(pv_obj_bytearray_locals_dict, 0, 30);
static STR_LOCALS_WINDOW(bytes_locals_dict, 2, 30);
static STR_LOCALS_WINDOW(str_locals_dict, 5, 31);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_str, PV_QSTR_str, PV_TYPE_FLAG_PRINT_JSON | PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
    make_new, str_make_new, print, pv_str_print, unary_op, pv_str_unary_op, binary_op, pv_obj_str_binary_op,
    subscr, pv_str_subscr, iter, pv_str_getiter, buffer, pv_obj_str_get_buffer, locals_dict, &str_locals_dict);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_bytes, PV_QSTR_bytes, PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
    make_new, bytes_make_new, print, pv_str_print, binary_op, pv_obj_str_binary_op, subscr, pv_str_subscr,
    iter, pv_bytes_getiter, buffer, pv_obj_str_get_buffer, locals_dict, &bytes_locals_dict);
