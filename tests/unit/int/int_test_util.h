// Helpers of the integer tests: ints from text, ints as text, the int methods called
// through their function objects, and a check that a result is in canonical form
// (a small int whenever the value fits, a normalised magnitude otherwise).
#pragma once

#include <string.h>

#include <string>

#include "py/malloc.h"
#include "py/map.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "tests/unit/objmodel/objmodel_fixture.h"

namespace int_test {

using objmodel_test::exc_text;
using objmodel_test::raised_by;

// An int from "[-]digits" in base (hex may carry a "0x" prefix).
inline pv_obj_t int_from(const char *text, size_t base = 10) {
    bool neg = *text == '-';
    if (neg || *text == '+') {
        text++;
    }
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    const char *p = text;
    pv_obj_t o = pv_obj_new_int_from_str_len(&p, strlen(text), neg, base);
    EXPECT_EQ(*p, '\0') << "digits left over in " << text;
    return o;
}

// Text of an int in base, with the given prefix and grouping character. The caller's
// buffer is one byte, so the formatter always sizes its own; the text must lie inside.
inline std::string int_text(pv_obj_t o, int base = 10, const char *prefix = "", char comma = 0) {
    char one[1];
    char *buf = one;
    size_t buf_size = sizeof(one);
    size_t fmt_size = 0;
    char *s = pv_obj_int_formatted(&buf, &buf_size, &fmt_size, o, base, prefix, 'a', comma);
    EXPECT_TRUE(s >= buf && s + fmt_size < buf + buf_size) << "text outside its buffer";
    EXPECT_EQ(s[fmt_size], '\0');
    std::string text(s, fmt_size);
    if (buf != one) {
        m_free(buf);
    }
    return text;
}

inline std::string hex(pv_obj_t o) {
    return int_text(o, 16, "0x");
}

// Whether o is a small int, or an int object that could not be one.
inline bool canonical(pv_obj_t o) {
    if (pv_obj_is_small_int(o)) {
        return true;
    }
    if (!pv_obj_is_type(o, &pv_type_int)) {
        return false;
    }
    const mpz_t *z = &((const pv_obj_int_t *)PV_OBJ_TO_PTR(o))->mpz;
    if (z->len == 0 || z->dig[z->len - 1] == 0) {
        return false;
    }
    pv_int_t v;
    return !(mpz_as_int_checked(z, &v) && PV_SMALL_INT_FITS(v));
}

// A method of int from its locals dict (a class method gives its function).
inline pv_obj_t int_method(const char *name) {
    const pv_obj_dict_t *locals = PV_OBJ_TYPE_GET_SLOT(&pv_type_int, locals_dict);
    pv_map_elem_t *e = pv_map_lookup(const_cast<pv_map_t *>(&locals->map), PV_OBJ_NEW_QSTR(qstr_from_str(name)),
                                     PV_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << name;
    pv_obj_t m = e->value;
    if (pv_obj_is_type(m, &pv_type_classmethod)) {
        m = ((const pv_obj_static_class_method_t *)PV_OBJ_TO_PTR(m))->fun;
    }
    return m;
}

// Calls a native function object: n_args positional values, then n_kw key/value pairs.
inline pv_obj_t call(pv_obj_t fun, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    return PV_OBJ_TYPE_GET_SLOT(pv_obj_get_type(fun), call)(fun, n_args, n_kw, args);
}

inline pv_obj_t qstr_word(const char *text) {
    return PV_OBJ_NEW_QSTR(qstr_from_str(text));
}

inline pv_obj_t bytes_obj(const std::string &data) {
    return pv_obj_new_str_copy(&pv_type_bytes, (const uint8_t *)data.data(), data.size());
}

inline std::string bytes_value(pv_obj_t o) {
    size_t len;
    const char *d = pv_obj_str_get_data(o, &len);
    return std::string(d, len);
}

}  // namespace int_test
