// The plovi module: const(), which the compiler folds and which otherwise returns its
// argument unchanged.
#include "py/objmodule.h"
#include "py/runtime.h"

static pv_obj_t plovi_const(pv_obj_t value) {
    return value;
}
static PV_DEFINE_CONST_FUN_OBJ_1(plovi_const_obj, plovi_const);

static const pv_rom_map_elem_t plovi_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_plovi)},
    {PV_ROM_QSTR(PV_QSTR_const), PV_ROM_PTR(&plovi_const_obj)},
};
static PV_DEFINE_CONST_DICT(plovi_globals, plovi_globals_table);

const pv_obj_module_t pv_module_plovi = {{&pv_type_module}, (pv_obj_dict_t *)&plovi_globals};
