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
void pv_binary_set_int(size_t size, bool big_endian, uint8_t *dest, pv_uint_t value);

// One packed value at *p: in native mode *p is first aligned relative to p_base; *p is
// advanced past the value.
pv_obj_t pv_binary_get_val(char struct_type, char typecode, uint8_t *p_base, uint8_t **p);
void pv_binary_set_val(char struct_type, char typecode, pv_obj_t value, uint8_t *p_base, uint8_t **p);

// IEEE binary16 <-> binary32 bit patterns.
uint16_t pv_binary_float_to_half(pv_float_t f);
pv_float_t pv_binary_half_to_float(uint16_t h);
