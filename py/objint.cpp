// The int type record and what works alike for small ints and int objects: int(),
// printing, the text size of formatted ints, the methods bit_length, from_bytes and
// to_bytes (the floor-division helpers for small ints are inline in the header).
#include "py/objint.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/print.h"

// ---- int() ----------------------------------------------------------------------------

// The text of a str, bytes or other readable buffer, or null for anything else.
static const char *text_of(pv_obj_t o, size_t *len) {
    // The returned pointer is into the object's own storage, with the length passed back through
    // len; nothing is copied, so the caller never frees it.
    if (pv_obj_is_str_or_bytes(o)) {
        return pv_obj_str_get_data(o, len);
    }
    pv_buffer_info_t info;
    // This form of the buffer request reports failure instead of raising, so null lets int() go on
    // to try a float, while other callers raise their own error.
    if (pv_get_buffer(o, &info, PV_BUFFER_READ)) {
        *len = info.len;
        return (const char *)info.buf;
    }
    return nullptr;
}

// Tries conversions in a fixed order: with a base, only text is accepted; without one, the
// object's own integer conversion comes first, then text in base 10, then a float, and finally
// TypeError.
pv_obj_t pv_obj_int_make_new(const pv_obj_type_t *type, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)type;
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return PV_OBJ_NEW_SMALL_INT(0);
    }
    size_t len = 0;
    const char *text;
    if (n_args == 2) {
        pv_int_t base = pv_obj_get_int(args[1]);
        text = text_of(args[0], &len);
        // text_of has just failed the same read request, so it is repeated here only for the
        // exception it raises.
        if (text == nullptr) {
            pv_buffer_info_t info;
            pv_get_buffer_raise(args[0], &info, PV_BUFFER_READ);
        }
        return pv_parse_num_integer(text, len, (size_t)base, nullptr);
    }
    pv_obj_t x = args[0];
    // A null result means the object offers no such conversion, and the text and float cases below
    // still get their turn.
    pv_obj_t as_int = pv_unary_op(PV_UNARY_OP_INT_MAYBE, x);
    if (as_int != PV_OBJ_NULL) {
        return as_int;
    }
    text = text_of(x, &len);
    if (text != nullptr) {
        return pv_parse_num_integer(text, len, 10, nullptr);
    }
    // The fraction is dropped toward zero, so int(-2.7) gives -2; NaN and infinity raise.
    if (pv_obj_is_float(x)) {
        return pv_obj_new_int_from_float(pv_obj_float_get(x));
    }
    pv_raise_TypeError_int_conversion(x);
}

// ---- printing -------------------------------------------------------------------------

void pv_obj_int_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    // Enough for any small int: by pv_int_format_size, 31 bits in base 10 take 31 / 3 + 3 = 13
    // bytes.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    // The formatter may replace buf with a larger heap block, hence the addresses. The text starts
    // at str, which need not be the start of buf, so str is printed but buf is freed.
    char *str = pv_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, "", 'a', 0);
    print->print_strn(print->data, str, fmt_size);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

size_t pv_int_format_size(size_t num_bits, unsigned int base, const char *prefix, char comma) {
    // Base 1 would make bits_per_digit 0 and the division below would fail; __builtin_clz is
    // undefined for 0.
    PV_ASSERT(base >= 2 && base <= 36);
    // At least floor(log2 base) bits per text digit; the 3 spare bytes take the sign,
    // the NUL and the digit the rounding down can lose.
    size_t bits_per_digit = 31 - (size_t)__builtin_clz(base);
    // For 255 in base 10: 8 bits / 3 gives 2 digits, plus 3 spare makes 5 bytes, exactly "-255"
    // and its NUL.
    size_t num_digits = num_bits / bits_per_digit;
    size_t num_commas = comma != 0 ? num_digits / (base == 10 ? 3 : 4) : 0;
    return num_digits + num_commas + strlen(prefix) + 3;
}

// ---- methods ----------------------------------------------------------------------------

// True for "big", false for "little"; anything else raises.
static bool byteorder_is_big(pv_obj_t byteorder) {
    if (pv_obj_equal(byteorder, PV_OBJ_NEW_QSTR(PV_QSTR_big))) {
        return true;
    }
    if (!pv_obj_equal(byteorder, PV_OBJ_NEW_QSTR(PV_QSTR_little))) {
        pv_arg_error_invalid(PV_QSTR_byteorder);
    }
    return false;
}

// Counts the bits of the magnitude, so both 5 and -5 give 3.
static pv_obj_t int_bit_length(pv_obj_t self_in) {
    return pv_obj_new_int_from_uint((pv_uint_t)pv_obj_int_bit_length_impl(self_in));
}
static PV_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// int.from_bytes(bytes, byteorder="big", *, signed=False); args[0] is the class.
static pv_obj_t int_from_bytes(size_t n_args, const pv_obj_t *args, pv_map_t *kw_args) {
    // These indexes must keep the order of the allowed table, because vals is filled in that
    // order.
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_bytes, PV_ARG_REQUIRED | PV_ARG_OBJ, {.u_obj = PV_OBJ_NULL}},
        {PV_QSTR_byteorder, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_QSTR(PV_QSTR_big)}},
        {PV_QSTR_signed, PV_ARG_KW_ONLY | PV_ARG_BOOL, {.u_bool = false}},
    };
    pv_arg_val_t vals[PV_ARRAY_SIZE(allowed)];
    // Skips the class in args[0]; the declared minimum of 2 arguments keeps n_args - 1 from
    // wrapping.
    pv_arg_parse_all(n_args - 1, args + 1, kw_args, PV_ARRAY_SIZE(allowed), allowed, vals);
    bool big_endian = byteorder_is_big(vals[ARG_byteorder].u_obj);
    if (vals[ARG_signed].u_bool) {
        pv_raise_NotImplementedError_varg(PV_ERROR_TEXT("%q=%q"), (qstr)PV_QSTR_signed, (qstr)PV_QSTR_True);
    }
    size_t len = 0;
    const char *data = text_of(vals[ARG_bytes].u_obj, &len);
    if (data == nullptr) {
        pv_buffer_info_t info;
        pv_get_buffer_raise(vals[ARG_bytes].u_obj, &info, PV_BUFFER_READ);
    }
    // The bytes 1, 2 give 258 in big order and 513 in little order.
    return pv_obj_int_from_bytes_impl(big_endian, len, (const uint8_t *)data);
}
static PV_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static PV_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

// int.to_bytes(length=1, byteorder="big", *, signed=False); args[0] is the int.
static pv_obj_t int_to_bytes(size_t n_args, const pv_obj_t *args, pv_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_length, PV_ARG_INT, {.u_int = 1}},
        {PV_QSTR_byteorder, PV_ARG_OBJ, {.u_rom_obj = PV_ROM_QSTR(PV_QSTR_big)}},
        {PV_QSTR_signed, PV_ARG_KW_ONLY | PV_ARG_BOOL, {.u_bool = false}},
    };
    pv_arg_val_t vals[PV_ARRAY_SIZE(allowed)];
    pv_arg_parse_all(n_args - 1, args + 1, kw_args, PV_ARRAY_SIZE(allowed), allowed, vals);
    pv_int_t len = vals[ARG_length].u_int;
    // Must come before the casts to size_t, which would turn a negative length into a huge one.
    if (len < 0) {
        pv_raise_ValueError(nullptr);
    }
    bool big_endian = byteorder_is_big(vals[ARG_byteorder].u_obj);
    pv_obj_t self = args[0];
    // pv_obj_int_to_bytes_impl truncates silently, so the range is checked first. With length 1,
    // 255 fits unsigned but not signed, where the limit is 127.
    if (!pv_obj_int_fits_bytes(self, (size_t)len, vals[ARG_signed].u_bool)) {
        pv_raise_OverflowError_varg(PV_ERROR_TEXT("value must fit in %d byte(s)"), (int)len);
    }
    // The extra byte keeps the allocation non-empty when length is 0.
    uint8_t *buf = m_new_data(uint8_t, (size_t)len + 1);
    pv_obj_int_to_bytes_impl(self, big_endian, (size_t)len, buf);
    pv_obj_t result = pv_obj_new_str_copy(&pv_type_bytes, buf, (size_t)len);
    m_free(buf);
    return result;
}
static PV_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

// from_bytes is entered through its classmethod wrapper, which supplies the class as args[0]; the
// other two receive the int there.
static const pv_rom_map_elem_t int_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR_bit_length), PV_ROM_PTR(&int_bit_length_obj)},
    {PV_ROM_QSTR(PV_QSTR_from_bytes), PV_ROM_PTR(&int_from_bytes_obj)},
    {PV_ROM_QSTR(PV_QSTR_to_bytes), PV_ROM_PTR(&int_to_bytes_obj)},
};
static PV_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// This record serves small ints as well as int objects, so its slots must not treat self as a
// pointer before checking which form it has.
PV_DEFINE_CONST_OBJ_TYPE(pv_type_int, PV_QSTR_int, PV_TYPE_FLAG_PRINT_JSON,
    make_new, pv_obj_int_make_new, print, pv_obj_int_print, unary_op, pv_obj_int_unary_op,
    binary_op, pv_obj_int_binary_op, locals_dict, &int_locals_dict);

