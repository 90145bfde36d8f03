// str and bytes. A str holds Unicode text as valid UTF-8 and counts positions in code
// points; bytes holds an immutable byte string. Either is an interned string (a qstr
// word, no heap object) or a heap record pv_obj_str_t (py/obj.h) whose data is a
// separate block, a qstr's text or flash, so that one string can share another's bytes;
// a str made by copying keeps its text in its own record's block instead (see
// pv_str_with_shareable_data for code that would share it).
//
// Both types and bytearray share one method table; each type's locals dict is a window
// of it. py/objstr.cpp holds creation, access, the types and their methods,
// py/objstrunicode.cpp what walks code points (indexing, iteration, repr, JSON text),
// py/objstr_format.cpp the "%" operator and str.format. The creation and access
// functions the object layer itself calls (pv_obj_new_str, pv_obj_new_str_copy,
// pv_obj_str_get_data, pv_obj_str_equal, pv_obj_str_get_qstr, pv_obj_str_binary_op)
// are declared in py/obj.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"
#include "py/obj.h"
#include "py/unicode.h"
#include "py/vstr.h"

// The empty bytes constant, in flash.
extern const pv_obj_str_t pv_const_empty_bytes_obj;
#define pv_const_empty_bytes PV_ROM_PTR(&pv_const_empty_bytes_obj)

// ---- Creation ------------------------------------------------------------------------
// Every function that makes a str from bytes of unknown origin checks them with
// utf8_check and raises UnicodeError when they are not valid UTF-8.

// Interns the text (RuntimeError "name too long" past 255 bytes).
pv_obj_t pv_obj_new_str_via_qstr(const char *data, size_t len);
pv_obj_t pv_obj_new_str_from_cstr(const char *str);
pv_obj_t pv_obj_new_bytes(const uint8_t *data, size_t len);
pv_obj_t pv_obj_new_bytes_of_zeros(size_t len);
// A copy as a str (checked), bytes or bytearray.
pv_obj_t pv_obj_new_str_of_type(const pv_obj_type_t *type, const uint8_t *data, size_t len);
// From a builder: an exact str that is already interned gives the qstr (the builder is
// freed); otherwise the builder's buffer is shrunk and taken over without copying. The
// builder is left empty and must not be used again (a fixed buffer is copied instead).
pv_obj_t pv_obj_new_str_from_vstr(vstr_t *vstr);       // checks UTF-8
pv_obj_t pv_obj_new_str_from_utf8_vstr(vstr_t *vstr);  // the caller vouches for UTF-8
pv_obj_t pv_obj_new_bytes_from_vstr(vstr_t *vstr);
pv_obj_t pv_obj_new_str_type_from_vstr(const pv_obj_type_t *type, vstr_t *vstr);

// ---- Access --------------------------------------------------------------------------

// The NUL-terminated text of a str or bytes (TypeError as pv_obj_str_get_data).
const char *pv_obj_str_get_str(pv_obj_t o);
// o must be a qstr word or a str/bytes record.
const char *pv_obj_str_get_data_no_check(pv_obj_t o, size_t *len);
// The interned form of any str or bytes, as a qstr word.
pv_obj_t pv_obj_str_intern_checked(pv_obj_t o);
// The buffer slot of str and bytes: read-only, typecode 'B'.
pv_int_t pv_obj_str_get_buffer(pv_obj_t o, pv_buffer_info_t *bufinfo, pv_uint_t flags);
// TypeError "can't convert '%q' object to %q implicitly" for arg: to bytes when arg is
// a str, else to str.
[[noreturn]] void pv_raise_bad_implicit_conversion(pv_obj_t arg);

// ---- Printing ----------------------------------------------------------------------

// The text between quotes as a literal: str rules (code points) or bytes rules.
void pv_str_print_quoted(const pv_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
// The text as a JSON string.
void pv_str_print_json(const pv_print_t *print, const uint8_t *data, size_t len);

// ---- Formatting ---------------------------------------------------------------------

// str.format: args[0] is the format string.
pv_obj_t pv_obj_str_format(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs);
// Formats the text [str, top) into result. *arg_i tracks field numbering across nested
// calls: 0 before any field, the count of automatic fields taken, or -1 once a field
// gave its number.
void pv_obj_str_format_helper(vstr_t *result, const char *str, const char *top, int *arg_i, size_t n_args,
                              const pv_obj_t *args, pv_map_t *kwargs);

// ---- Hex -------------------------------------------------------------------------------

// bytes.hex([sep]) for any object with a buffer; the result has `type` (str or bytes).
pv_obj_t pv_obj_bytes_hex(size_t n_args, const pv_obj_t *args, const pv_obj_type_t *type);
// bytes.fromhex(s): a bytes, or a bytearray when type_in is bytearray.
pv_obj_t pv_obj_bytes_fromhex(pv_obj_t type_in, pv_obj_t data);

// ---- The shared method table ---------------------------------------------------------
// In this order: append extend | hex fromhex decode | find rfind index rindex join
// split splitlines rsplit startswith endswith strip lstrip rstrip format replace count
// partition rpartition center lower upper isspace isalpha isdigit isupper islower |
// encode. array takes entries 0-1, bytearray 0-30, bytes 2-30, str 5-31.
#define PV_STR_LOCALS_TABLE_LEN 32
extern const pv_rom_map_elem_t array_bytearray_str_bytes_locals_table[PV_STR_LOCALS_TABLE_LEN];
extern const pv_obj_dict_t pv_obj_array_locals_dict;
extern const pv_obj_dict_t pv_obj_bytearray_locals_dict;
// bytes.hex as a method for other buffer types (memoryview).
extern const pv_obj_fun_builtin_var_t pv_obj_bytes_hex_as_str_obj;

// ---- Provided by the array types ------------------------------------------------------
// bytearray shares the methods above; arrays share append and extend.
extern const pv_obj_type_t pv_type_bytearray;
pv_obj_t pv_obj_new_bytearray(size_t n, const void *items);
// A bytearray over the caller's heap block, not copied.
pv_obj_t pv_obj_new_bytearray_by_ref(size_t n, void *items);
extern const pv_obj_fun_builtin_fixed_t pv_obj_array_append_obj;
extern const pv_obj_fun_builtin_fixed_t pv_obj_array_extend_obj;

// ---- Shared by the string sources (py/objstr*.cpp) -------------------------------------

// A str or bytes equal to o whose bytes a bare pointer keeps alive (they start a heap
// block, or lie in a qstr pool or flash): o itself, or a bytes copy of a str whose
// text lives inside its own record's block. For code that keeps only a pointer to
// the bytes (a memoryview, a bytes sharing a str's text).
pv_obj_t pv_str_with_shareable_data(pv_obj_t o);
// The bytes of a str or bytes, or of any object with a readable buffer (bytearray).
// Inline for interned strings and exact str and bytes records, which every string
// method meets for self and its arguments; pv_str_data_of_other does the rest.
const uint8_t *pv_str_data_of_other(pv_obj_t o, size_t *len);
inline const uint8_t *pv_str_data_of(pv_obj_t o, size_t *len) {
    if (pv_obj_is_qstr(o)) {
        return qstr_data(PV_OBJ_QSTR_VALUE(o), len);
    }
    if (pv_obj_is_obj(o)) {
        const pv_obj_str_t *s = (const pv_obj_str_t *)PV_OBJ_TO_PTR(o);
        if (s->base.type == &pv_type_str || s->base.type == &pv_type_bytes) {
            *len = s->len;
            return s->data;
        }
    }
    return pv_str_data_of_other(o, len);
}
// A new string of `type` holding a copy of the bytes, which the caller vouches are
// valid for the type (a slice of a str at code-point boundaries, joined strs, ...).
pv_obj_t pv_str_new_trusted(const pv_obj_type_t *type, const uint8_t *data, size_t len);
// The position `index` names in a str (code points) or bytes (bytes). Slice bounds are
// clamped to the ends; a plain index out of range raises IndexError.
const uint8_t *pv_str_index_to_ptr(const pv_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                   pv_obj_t index, bool is_slice);
// The "%" operator: the format's own type (str or bytes) gives the result's.
pv_obj_t pv_str_modulo_format(pv_obj_t pattern, pv_obj_t rhs);
// Bytes of the text that `chars` code points of a str (or bytes) take from data.
size_t pv_str_prefix_bytes(bool is_str, const uint8_t *data, size_t len, size_t chars);
// Pads text of len bytes to `width` characters (code points when is_str).
void pv_str_print_padded(const pv_print_t *print, bool is_str, const uint8_t *data, size_t len, int flags,
                         char fill, int width);

// Slots of str and bytes the type records in the string sources share.
void pv_str_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind);
pv_obj_t pv_str_unary_op(pv_unary_op_t op, pv_obj_t self_in);
pv_obj_t pv_str_subscr(pv_obj_t self_in, pv_obj_t index, pv_obj_t value);
pv_obj_t pv_str_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf);
pv_obj_t pv_bytes_getiter(pv_obj_t self_in, pv_obj_iter_buf_t *iter_buf);
