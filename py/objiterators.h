// The built-in iterator types (enumerate, zip, map, filter, reversed), registered among
// the built-ins.
#pragma once

#include "py/obj.h"

extern const pv_obj_type_t pv_type_enumerate;
extern const pv_obj_type_t pv_type_zip;
extern const pv_obj_type_t pv_type_map;
extern const pv_obj_type_t pv_type_filter;
extern const pv_obj_type_t pv_type_reversed;
