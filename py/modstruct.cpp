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

// A format read once per call: its byte order, packed size and value count, and its
// items when there are few enough to keep (else they are read again from the text
// by each loop). Reading it raises the errors calcsize raises, in the same order.
constexpr size_t FORMAT_KEPT_ITEMS = 8;
struct format_item_t {
    size_t count;
    char typecode;
    uint8_t size;      // of one element (0 for 's', whose count is its size)
    bool is_word_int;  // an integer element of at most 4 bytes (pv_binary_is_word_int)
};
struct format_t {
    pv_obj_t text;
    char struct_type;
    size_t size;
    size_t n_values;
    size_t n_items;  // items kept, or SIZE_MAX when there were too many
    format_item_t items[FORMAT_KEPT_ITEMS];
};

// The packed size (native mode aligns every element; repeated elements stay aligned
// because the alignment equals the size) and the number of values the format takes
// or gives back: one per 's' item, none for pad bytes, count for every other item.
void format_parse(pv_obj_t fmt_in, format_t *f) {
    format_cursor_t cur = format_begin(fmt_in);
    f->text = fmt_in;
    f->struct_type = cur.struct_type;
    f->size = 0;
    f->n_values = 0;
    f->n_items = 0;
    size_t count;
    char typecode;
    while (format_next(&cur, &count, &typecode)) {
        if (typecode == 's') {
            if (f->n_items < FORMAT_KEPT_ITEMS) {
                f->items[f->n_items++] = {count, typecode, 0, false};
            } else {
                f->n_items = SIZE_MAX;
            }
            f->size = add_bounded(f->size, count);
            f->n_values = add_bounded(f->n_values, 1);
            continue;
        }
        size_t align;
        size_t elem = pv_binary_get_size(cur.struct_type, typecode, &align);
        if (f->n_items < FORMAT_KEPT_ITEMS) {
            f->items[f->n_items++] = {count, typecode, (uint8_t)elem, pv_binary_is_word_int(typecode)};
        } else {
            f->n_items = SIZE_MAX;
        }
        if (typecode != 'x') {
            f->n_values = add_bounded(f->n_values, count);
        }
        if (count == 0) {
            continue;
        }
        f->size = add_bounded(f->size, (align - f->size % align) % align);
        f->size = add_bounded(f->size, mul_bounded(count, elem));
    }
}

// The last short format read, by its text: reading is a function of the text alone,
// so a format with the same bytes reads the same (only formats that read without an
// error are kept).
constexpr size_t FORMAT_CACHE_TEXT = 16;
struct format_cache_t {
    size_t len;  // 0: empty (an empty format is not worth keeping)
    char text[FORMAT_CACHE_TEXT];
    // The text as an interned string when it was read from one, else null: an interned
    // string's word stands for its text for good, so it matches without a compare.
    pv_obj_t qstr_text;
    format_t format;
};
format_cache_t format_cache;

void format_read(pv_obj_t fmt_in, format_t *f) {
    if (fmt_in == format_cache.qstr_text && format_cache.len != 0) {
        *f = format_cache.format;
        f->text = fmt_in;
        return;
    }
    size_t len;
    const char *text = pv_obj_str_get_data(fmt_in, &len);
    if (len != 0 && len == format_cache.len && memcmp(text, format_cache.text, len) == 0) {
        *f = format_cache.format;
        f->text = fmt_in;
        format_cache.qstr_text = pv_obj_is_qstr(fmt_in) ? fmt_in : PV_OBJ_NULL;
        return;
    }
    format_parse(fmt_in, f);
    if (len != 0 && len <= FORMAT_CACHE_TEXT && f->n_items != SIZE_MAX) {
        format_cache.len = len;
        memcpy(format_cache.text, text, len);
        format_cache.qstr_text = pv_obj_is_qstr(fmt_in) ? fmt_in : PV_OBJ_NULL;
        format_cache.format = *f;
    }
}

// Walks the items of a read format: from the kept copy, or the text again.
struct format_walk_t {
    const format_t *f;
    size_t next;
    format_cursor_t cur;
};

format_walk_t format_walk(const format_t *f) {
    format_walk_t w = {f, 0, {}};
    if (f->n_items == SIZE_MAX) {
        w.cur = format_begin(f->text);
    }
    return w;
}

// The next item of a format with too many items to keep, read from its text again
// (out of line: the kept items are the common case).
__attribute__((noinline)) bool format_walk_text(format_walk_t *w, format_item_t *item) {
    char typecode;
    if (!format_next(&w->cur, &item->count, &typecode)) {
        return false;
    }
    item->typecode = typecode;
    item->size = typecode == 's' ? 0 : (uint8_t)pv_binary_get_size(w->f->struct_type, typecode, nullptr);
    item->is_word_int = typecode != 's' && pv_binary_is_word_int(typecode);
    return true;
}

// The next item. Every item was validated when the format was read.
inline bool format_walk_next(format_walk_t *w, format_item_t *item) {
    if (w->f->n_items == SIZE_MAX) {
        return format_walk_text(w, item);
    }
    if (w->next == w->f->n_items) {
        return false;
    }
    *item = w->f->items[w->next++];
    return true;
}

// The offset of an item's first element: native mode aligns it to its size (a power
// of two), and an item of no elements is not aligned at all.
size_t item_offset(const format_t *f, size_t offset, size_t count, size_t size) {
    if (f->struct_type == '@' && count != 0) {
        offset = (offset + size - 1) & ~(size - 1);
    }
    return offset;
}

// Packs the values into [p, p + space). The size and the value count are both checked
// before anything is written, so a failing call leaves the buffer untouched (apart
// from a value that fails its own conversion part-way).
void struct_pack_into_internal(const format_t *f, uint8_t *p, size_t space, size_t n_values,
                               const pv_obj_t *values) {
    if (f->size > space) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("Buffer too small"));
    }
    if (n_values != f->n_values) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q length must be %d"), PV_QSTR_values, (int)f->n_values);
    }
    format_walk_t walk = format_walk(f);
    const bool big_endian = f->struct_type == '>';
    size_t offset = 0;
    size_t i = 0;
    format_item_t item;
    while (format_walk_next(&walk, &item)) {
        const size_t count = item.count, size = item.size;
        const char typecode = item.typecode;
        if (typecode == 's') {
            pv_buffer_info_t bufinfo;
            pv_get_buffer_raise(values[i++], &bufinfo, PV_BUFFER_READ);
            size_t n = bufinfo.len < count ? bufinfo.len : count;
            if (n != 0) {
                memmove(p + offset, bufinfo.buf, n);
            }
            memset(p + offset + n, 0, count - n);
            offset += count;
            continue;
        }
        offset = item_offset(f, offset, count, size);
        if (item.is_word_int) {
            // Small ints that fit are written here; anything else (and any value that
            // does not fit, to raise) takes the general conversion.
            const bool is_signed = pv_binary_typecode_is_signed(typecode);
            for (size_t k = 0; k < count; k++, offset += size) {
                pv_obj_t v = values[i++];
                if (pv_obj_is_small_int(v) && pv_binary_small_int_fits(PV_OBJ_SMALL_INT_VALUE(v), size, is_signed)) {
                    pv_binary_set_int(size, big_endian, p + offset, (pv_uint_t)PV_OBJ_SMALL_INT_VALUE(v));
                } else {
                    pv_binary_store_field(typecode, size, big_endian, v, p + offset);
                }
            }
            continue;
        }
        for (size_t k = 0; k < count; k++) {
            pv_binary_store_field(typecode, size, big_endian, typecode == 'x' ? PV_OBJ_NEW_SMALL_INT(0) : values[i++],
                                  p + offset);
            offset += size;
        }
    }
}

pv_obj_t struct_unpack_internal(const format_t *f, uint8_t *p) {
    pv_obj_t result = pv_obj_new_tuple(f->n_values, nullptr);
    pv_obj_t *items = ((pv_obj_tuple_t *)PV_OBJ_TO_PTR(result))->items;
    format_walk_t walk = format_walk(f);
    const bool big_endian = f->struct_type == '>';
    size_t offset = 0;
    size_t i = 0;
    format_item_t item;
    while (format_walk_next(&walk, &item)) {
        const size_t count = item.count, size = item.size;
        const char typecode = item.typecode;
        if (typecode == 's') {
            items[i++] = pv_obj_new_bytes(p + offset, count);
            offset += count;
            continue;
        }
        offset = item_offset(f, offset, count, size);
        if (typecode == 'x') {
            offset += count;
            continue;
        }
        if (item.is_word_int) {
            const bool is_signed = pv_binary_typecode_is_signed(typecode);
            for (size_t k = 0; k < count; k++, offset += size) {
                items[i++] = pv_binary_load_word(size, is_signed, big_endian, p + offset);
            }
            continue;
        }
        for (size_t k = 0; k < count; k++) {
            items[i++] = pv_binary_load_field(typecode, size, big_endian, p + offset);
            offset += size;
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
    format_t f;
    format_read(fmt_in, &f);
    return PV_OBJ_NEW_SMALL_INT((pv_int_t)f.size);
}
PV_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Records up to this size are packed in a buffer on the machine stack.
constexpr size_t PACK_STACK_BYTES = 32;

pv_obj_t struct_pack(size_t n_args, const pv_obj_t *args) {
    format_t f;
    format_read(args[0], &f);
    uint8_t stack_buf[PACK_STACK_BYTES];
    uint8_t *buf = f.size <= PACK_STACK_BYTES ? stack_buf : m_new_data(uint8_t, f.size + 1);
    memset(buf, 0, f.size <= PACK_STACK_BYTES ? PACK_STACK_BYTES : f.size + 1);
    struct_pack_into_internal(&f, buf, f.size, n_args - 1, args + 1);
    pv_obj_t result = pv_obj_new_bytes(buf, f.size);
    if (buf != stack_buf) {
        m_free(buf);
    }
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
    format_t f;
    format_read(args[0], &f);
    struct_pack_into_internal(&f, (uint8_t *)bufinfo.buf + offset, bufinfo.len - offset, n_args - 3, args + 3);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

pv_obj_t struct_unpack(size_t n_args, const pv_obj_t *args) {
    (void)n_args;
    pv_buffer_info_t bufinfo;
    pv_get_buffer_raise(args[1], &bufinfo, PV_BUFFER_READ);
    format_t f;
    format_read(args[0], &f);
    if (bufinfo.len != f.size) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("buffer size must match format"));
    }
    return struct_unpack_internal(&f, (uint8_t *)bufinfo.buf);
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
    format_t f;
    format_read(vals[ARG_format].u_obj, &f);
    if (offset > bufinfo.len || f.size > bufinfo.len - offset) {
        pv_raise_RuntimeError(PV_ERROR_TEXT("buffer too small"));
    }
    return struct_unpack_internal(&f, (uint8_t *)bufinfo.buf + offset);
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
