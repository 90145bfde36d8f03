// Packed machine values: the typecode table shared by the array types and the struct
// module, conversion between Python objects and native (little-endian, aligned) array
// elements or packed values in either byte order, and IEEE binary16 conversion.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// The bytearray element code: an unsigned byte, valid only in native mode.
#define BYTEARRAY_TYPECODE 1

// Size in bytes of `typecode` under struct_type '@' (native, aligned), '<' or '>';
// writes the alignment when palign is given. ValueError "bad typecode" otherwise.
size_t pv_binary_get_size(char struct_type, char typecode, size_t *palign);

// Native element access: element `index` of an array of `typecode` at items.
pv_obj_t pv_binary_get_val_array(char typecode, void *items, size_t index);
void pv_binary_set_val_array(char typecode, void *items, size_t index, pv_obj_t value);
void pv_binary_set_val_array_from_int(char typecode, void *items, size_t index, pv_int_t value);

// Integer of `size` bytes (at most 8) in the given order, sign-extended when is_signed.
long long pv_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// Writes the low `size` bytes (at most 4) of value in the given order.
inline void pv_binary_set_int(size_t size, bool big_endian, uint8_t *dest, pv_uint_t value) {
    if (big_endian) {
        for (size_t i = size; i-- > 0;) {
            dest[i] = (uint8_t)value;
            value >>= 8;
        }
    } else {
        for (size_t i = 0; i < size; i++) {
            dest[i] = (uint8_t)value;
            value >>= 8;
        }
    }
}

// ---- integer fields of at most a word: the common case, inline for the struct loops

// Lower-case element codes are signed, upper-case ones (and the bytearray code) unsigned.
constexpr bool pv_binary_typecode_is_signed(char typecode) {
    return typecode > 'Z';
}

// Whether typecode is an integer element of at most 4 bytes (not a pad byte).
bool pv_binary_is_word_int(char typecode);

// Whether a machine integer may be stored in an integer element of `size` bytes:
// unsigned elements take no negative value; elements below a word take values in the
// signed or the unsigned range of their size.
inline bool pv_binary_small_int_fits(pv_int_t value, size_t size, bool is_signed) {
    if (!is_signed && value < 0) {
        return false;
    }
    if (size < 4) {
        pv_int_t low = -((pv_int_t)1 << (size * 8 - 1));
        pv_int_t high = ((pv_int_t)1 << (size * 8)) - 1;
        if (value < low || value > high) {
            return false;
        }
    }
    return true;
}

// The low `size` (at most 4) bytes at src as a word, sign-extended when is_signed.
inline uint32_t pv_binary_get_word(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    uint32_t val = 0;
    if (big_endian) {
        for (size_t i = 0; i < size; i++) {
            val = val << 8 | src[i];
        }
    } else {
        for (size_t i = size; i-- > 0;) {
            val = val << 8 | src[i];
        }
    }
    if (is_signed && size < 4) {
        uint32_t sign = (uint32_t)1 << (size * 8 - 1);
        val = (val ^ sign) - sign;
    }
    return val;
}

// The value of an integer field of at most 4 bytes (a small int when it fits one).
inline pv_obj_t pv_binary_load_word(size_t size, bool is_signed, bool big_endian, const uint8_t *field) {
    uint32_t w = pv_binary_get_word(size, is_signed, big_endian, field);
    if (is_signed ? PV_SMALL_INT_FITS((pv_int_t)w) : w <= (uint32_t)PV_SMALL_INT_MAX) {
        return PV_OBJ_NEW_SMALL_INT((pv_int_t)w);
    }
    return is_signed ? pv_obj_new_int((pv_int_t)w) : pv_obj_new_int_from_uint(w);
}

// One packed value at *p: in native mode *p is first aligned relative to p_base; *p is
// advanced past the value.
pv_obj_t pv_binary_get_val(char struct_type, char typecode, uint8_t *p_base, uint8_t **p);
void pv_binary_set_val(char struct_type, char typecode, pv_obj_t value, uint8_t *p_base, uint8_t **p);

// The value conversion of the two above for a field already laid out: `size` is the
// typecode's (from pv_binary_get_size, which validated it) and field its first byte.
pv_obj_t pv_binary_load_field(char typecode, size_t size, bool big_endian, const uint8_t *field);
void pv_binary_store_field(char typecode, size_t size, bool big_endian, pv_obj_t value, uint8_t *field);
// IEEE binary16 <-> binary32 bit patterns.
uint16_t pv_binary_float_to_half(pv_float_t f);
pv_float_t pv_binary_half_to_float(uint16_t h);
