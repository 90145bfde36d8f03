// The polymorphic iterator native code builds its own iterators on: the record holds
// the step function, and the owner's fields follow it. The finaliser variant also
// calls a native cleanup when the collector sweeps it, through __del__.
#include "py/obj.h"
#include "py/objpolyiter.h"

static pv_obj_t polymorph_it_iternext(pv_obj_t self_in) {
    return ((pv_obj_polymorph_iter_t *)PV_OBJ_TO_PTR(self_in))->iternext(self_in);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_polymorph_iter, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext);

static pv_obj_t polymorph_it___del__(pv_obj_t self_in) {
    pv_obj_polymorph_iter_with_finaliser_t *self = (pv_obj_polymorph_iter_with_finaliser_t *)PV_OBJ_TO_PTR(self_in);
    return self->finaliser(self_in);
}
static PV_DEFINE_CONST_FUN_OBJ_1(polymorph_it___del___obj, polymorph_it___del__);

static const pv_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {PV_ROM_QSTR(PV_QSTR___del__), PV_ROM_PTR(&polymorph_it___del___obj)},
};
static PV_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_polymorph_iter_with_finaliser, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext, locals_dict, &polymorph_it_locals_dict);
