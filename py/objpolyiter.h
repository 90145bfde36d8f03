// The polymorphic iterator with a finaliser (pv_obj_polymorph_iter_t and its plain type
// are declared with the object layer). Allocate it with a finaliser so that the
// collector's sweep calls `finaliser`.
#pragma once

#include "py/obj.h"

struct pv_obj_polymorph_iter_with_finaliser_t {
    pv_obj_base_t base;
    pv_iternext_fun_t iternext;
    pv_obj_t (*finaliser)(pv_obj_t self);
};

extern const pv_obj_type_t pv_type_polymorph_iter_with_finaliser;
