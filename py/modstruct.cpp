// The struct module: calcsize, pack, pack_into, unpack and unpack_from over the
// format language (a byte-order prefix, then items of an optional repeat count and a
// typecode). Values are converted by py/binary.h.
#include <string.h>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/malloc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Every size and count is kept within the small-int range, so sums of them and
// offsets added to them cannot wrap.
[[noreturn]] void raise_too_large() {
    pv_raise_OverflowError_varg(PV_ERROR_TEXT("small int overflow"));
}

size_t add_bounded(size_t a, size_t b) {
    if (b > (size_t)PV_SMALL_INT_MAX - a) {
        raise_too_large();
    }
    return a + b;
}

size_t mul_bounded(size_t a, size_t b) {
    if (b != 0 && a > (size_t)PV_SMALL_INT_MAX / b) {
        raise_too_large();
    }
    return a * b;
}

// A position in a format string.
struct format_cursor_t {
    const char *p;
    const char *end;
    char struct_type;  // '@', '<' or '>'
};

format_cursor_t format_begin(pv_obj_t fmt_in) {
    size_t len;
    const char *fmt = pv_obj_str_get_data(fmt_in, &len);
    format_cursor_t cur = {fmt, fmt + len, '@'};
    if (len > 0) {
        switch (fmt[0]) {
            case '!':
                cur.struct_type = '>';
                cur.p++;
                break;
            case '=':
                // Standard sizes in the board's own (little-endian) order.
                cur.struct_type = '<';
                cur.p++;
                break;
            case '@':
            case '<':
            case '>':
                cur.struct_type = fmt[0];
                cur.p++;
                break;
            default:
                break;
        }
    }
    return cur;
}

// The next item: its repeat count (1 when none is written) and typecode. False at the
// end of the format.
bool format_next(format_cursor_t *cur, size_t *count, char *typecode) {
    if (cur->p >= cur->end) {
        return false;
    }
    if (*cur->p >= '0' && *cur->p <= '9') {
        size_t n = 0;
        while (cur->p < cur->end && *cur->p >= '0' && *cur->p <= '9') {
            n = add_bounded(mul_bounded(n, 10), (size_t)(*cur->p++ - '0'));
        }
        *count = n;
    } else {
        *count = 1;
    }
    if (cur->p >= cur->end) {
        pv_raise_ValueError(PV_ERROR_TEXT("bad typecode"));
    }
    *typecode = *cur->p++;
    return true;
}

// The packed size of the format. In native mode every element is first aligned;
// repeated elements stay aligned because the alignment equals the size.
size_t format_size(pv_obj_t fmt_in) {
    format_cursor_t cur = format_begin(fmt_in);
    size_t size = 0;
    size_t count;
    char typecode;
    while (format_next(&cur, &count, &typecode)) {
        if (typecode == 's') {
            size = add_bounded(size, count);
            continue;
        }
        size_t align;
        size_t elem = pv_binary_get_size(cur.struct_type, typecode, &align);
        if (count == 0) {
            continue;
        }
        size = add_bounded(size, (align - size % align) % align);
        size = add_bounded(size, mul_bounded(count, elem));
    }
    return size;
}

// The number of values the format takes (or gives back): one per 's' item, none for
// pad bytes, count for every other item.
size_t format_value_count(pv_obj_t fmt_in) {
    format_cursor_t cur = format_begin(fmt_in);
    size_t n = 0;
    size_t count;
    char typecode;
    while (format_next(&cur, &count, &typecode)) {
        if (typecode == 's') {
            n = add_bounded(n, 1);
        } else if (typecode != 'x') {
            n = add_bounded(n, count);
        }
    }
    return n;
}

// Packs the values into [p, end). The size and the value count are both checked
// before anything is written, so a failing call leaves the buffer untouched (apart
// from a value that fails its own conversion part-way).
void struct_pack_into_internal(pv_obj_t fmt_in, uint8_t *p, size_t space, size_t n_values,
                               const pv_obj_t *values) {
    if (format_size(fmt_in) > space) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("Buffer too small"));
    }
    size_t needed = format_value_count(fmt_in);
    if (n_values != needed) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q length must be %d"), PV_QSTR_values, (int)needed);
    }
    format_cursor_t cur = format_begin(fmt_in);
    uint8_t *p_base = p;
    size_t i = 0;
    size_t count;
    char typecode;
    while (format_next(&cur, &count, &typecode)) {
        if (typecode == 's') {
            pv_buffer_info_t bufinfo;
            pv_get_buffer_raise(values[i++], &bufinfo, PV_BUFFER_READ);
            size_t n = bufinfo.len < count ? bufinfo.len : count;
            if (n != 0) {
                memmove(p, bufinfo.buf, n);
            }
            memset(p + n, 0, count - n);
            p += count;
            continue;
        }
        for (size_t k = 0; k < count; k++) {
            pv_binary_set_val(cur.struct_type, typecode, typecode == 'x' ? PV_OBJ_NEW_SMALL_INT(0) : values[i++],
                              p_base, &p);
        }
    }
}

pv_obj_t struct_unpack_internal(pv_obj_t fmt_in, uint8_t *p) {
    size_t n = format_value_count(fmt_in);
    pv_obj_t result = pv_obj_new_tuple(n, nullptr);
    pv_obj_t *items = ((pv_obj_tuple_t *)PV_OBJ_TO_PTR(result))->items;
    format_cursor_t cur = format_begin(fmt_in);
    uint8_t *p_base = p;
    size_t i = 0;
    size_t count;
    char typecode;
    while (format_next(&cur, &count, &typecode)) {
        if (typecode == 's') {
            items[i++] = pv_obj_new_bytes(p, count);
            p += count;
            continue;
        }
        for (size_t k = 0; k < count; k++) {
            pv_obj_t value = pv_binary_get_val(cur.struct_type, typecode, p_base, &p);
            if (typecode != 'x') {
                items[i++] = value;
            }
        }
    }
    return result;
}

// A start offset into a buffer of len bytes: negative counts from the end.
size_t buffer_offset(pv_obj_t offset_in, size_t len) {
    pv_int_t offset = pv_obj_get_int(offset_in);
    if (offset < 0) {
        offset += (pv_int_t)len;
        if (offset < 0) {
            pv_raise_RuntimeError(PV_ERROR_TEXT("Buffer too small"));
        }
    }
    return (size_t)offset;
}

pv_obj_t struct_calcsize(pv_obj_t fmt_in) {
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)format_size(fmt_in));
}
PV_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

pv_obj_t struct_pack(size_t n_args, const pv_obj_t *args) {
    size_t size = format_size(args[0]);
    uint8_t *buf = m_new_data(uint8_t, size + 1);
    memset(buf, 0, size + 1);
    struct_pack_into_internal(args[0], buf, size, n_args - 1, args + 1);
    pv_obj_t result = pv_obj_new_bytes(buf, size);
    m_free(buf);
    return result;
}
PV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

pv_obj_t struct_pack_into(size_t n_args, const pv_obj_t *args) {
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(args[1], &bufinfo, PV_BUFFER_WRITE);
    size_t offset = buffer_offset(args[2], bufinfo.len);
    if (offset > bufinfo.len) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("Buffer too small"));
    }
    struct_pack_into_internal(args[0], (uint8_t *)bufinfo.buf + offset, bufinfo.len - offset, n_args - 3, args + 3);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

pv_obj_t struct_unpack(size_t n_args, const pv_obj_t *args) {
    (void)n_args;
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(args[1], &bufinfo, PV_BUFFER_READ);
    if (bufinfo.len != format_size(args[0])) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("buffer size must match format"));
    }
    return struct_unpack_internal(args[0], (uint8_t *)bufinfo.buf);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

pv_obj_t struct_unpack_from(size_t n_args, const pv_obj_t *args, pv_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_format, PV_ARG_REQUIRED | PV_ARG_OBJ, {.u_obj = PV_OBJ_NULL}},
        {PV_QSTR_buffer, PV_ARG_REQUIRED | PV_ARG_OBJ, {.u_obj = PV_OBJ_NULL}},
        {PV_QSTR_offset, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_INT(0)}},
    };
    pv_arg_val_t vals[PV_ARRAY_SIZE(allowed)];
    pv_arg_parse_all(n_args, args, kw_args, PV_ARRAY_SIZE(allowed), allowed, vals);
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(vals[ARG_buffer].u_obj, &bufinfo, PV_BUFFER_READ);
    size_t offset = buffer_offset(vals[ARG_offset].u_obj, bufinfo.len);
    size_t size = format_size(vals[ARG_format].u_obj);
    if (offset > bufinfo.len || size > bufinfo.len - offset) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("buffer too small"));
    }
    return struct_unpack_internal(vals[ARG_format].u_obj, (uint8_t *)bufinfo.buf + offset);
}
PV_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

const pv_rom_map_elem_t struct_module_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_struct)},
    {PV_ROM_QSTR(PV_QSTR_calcsize), PV_ROM_PTR(&struct_calcsize_obj)},
    {PV_ROM_QSTR(PV_QSTR_pack), PV_ROM_PTR(&struct_pack_obj)},
    {PV_ROM_QSTR(PV_QSTR_pack_into), PV_ROM_PTR(&struct_pack_into_obj)},
    {PV_ROM_QSTR(PV_QSTR_unpack), PV_ROM_PTR(&struct_unpack_obj)},
    {PV_ROM_QSTR(PV_QSTR_unpack_from), PV_ROM_PTR(&struct_unpack_from_obj)},
};
PV_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

}  // namespace

const pv_obj_module_t pv_module_struct = {{&pv_type_module}, (pv_obj_dict_t *)&struct_module_globals};
