// One record for three types: array.array (typed numeric arrays), bytearray (a
// mutable byte string with the string methods) and memoryview (a window onto another
// object's buffer). Element conversion is py/binary.h's.
//
// Storage safety: an array or bytearray never frees or shrinks its element block
// itself. Growth extends the block in place or moves to a new one and leaves the old
// one to the collector, so a memoryview taken earlier (which keeps the block alive by
// its items pointer) never points into freed memory; it simply no longer sees
// elements stored after the move.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// For a memoryview, bit 7 of typecode marks it writable.
#define PV_OBJ_ARRAY_TYPECODE_FLAG_RW 0x80
// The free field's width: the largest spare count or view offset it holds.
#define PV_OBJ_ARRAY_FREE_MAX 0xFFFFFF

struct pv_obj_array_t {
    pv_obj_base_t base;
    size_t typecode : 8;
    // array/bytearray: spare element slots after len. memoryview: the offset in bytes
    // of its first element from items. items itself always stays the start of the
    // viewed block, because the collector keeps a block alive only through pointers
    // to its start; counting the offset in bytes lets a cast keep a start that is no
    // whole number of the new elements.
    size_t free : 24;
    size_t len;
    void *items;
};
static_assert(sizeof(pv_obj_array_t) == 16, "four words");

struct pv_obj_array_it_t {
    pv_obj_base_t base;
    pv_obj_array_t *array;
    size_t offset;  // a memoryview's byte offset, else 0
    size_t cur;
};

extern const pv_obj_type_t pv_type_array;
extern const pv_obj_type_t pv_type_bytearray;
extern const pv_obj_type_t pv_type_memoryview;

pv_obj_t pv_obj_new_bytearray(size_t n, const void *items);
pv_obj_t pv_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over the caller's heap block (not copied).
pv_obj_t pv_obj_new_bytearray_by_ref(size_t n, void *items);
// A read-only view with offset 0; the caller may set PV_OBJ_ARRAY_TYPECODE_FLAG_RW.
pv_obj_t pv_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items);

// array.append and extend (shared with bytearray through the string method table).
pv_obj_t pv_obj_array_append(pv_obj_t self_in, pv_obj_t arg);
pv_obj_t pv_obj_array_extend(pv_obj_t self_in, pv_obj_t arg);
