// Cells: the boxes that hold variables shared between a function and the functions
// nested in it. The type has no name and no slots; only the interpreter sees cells.
#include "py/objfun.h"

PV_DEFINE_CONST_OBJ_TYPE(pv_type_cell, PV_QSTR_, PV_TYPE_FLAG_NONE);

pv_obj_t pv_obj_new_cell(pv_obj_t obj) {
    pv_obj_cell_t *o = pv_obj_malloc(pv_obj_cell_t, &pv_type_cell);
    o->obj = obj;
    return PV_OBJ_FROM_PTR(o);
}
