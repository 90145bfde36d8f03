// collections.deque, the bounded ring buffer; the methods native code may call directly.
#pragma once

#include "py/obj.h"

extern const pv_obj_type_t pv_type_deque;

pv_obj_t pv_obj_deque_append(pv_obj_t self_in, pv_obj_t x);
pv_obj_t pv_obj_deque_appendleft(pv_obj_t self_in, pv_obj_t x);
pv_obj_t pv_obj_deque_extend(pv_obj_t self_in, pv_obj_t iterable);
