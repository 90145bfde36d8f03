// The errno module: the errno numbers as constants and errorcode, a read-only dict
// from number to name. Both come from the one table in py/moderrno.h.
#include "py/moderrno.h"

#include "py/objmodule.h"

namespace {

#define PV_ERRNO_CODE_ENTRY_(name, number) {PV_ROM_INT(number), PV_ROM_QSTR(name)},
const pv_rom_map_elem_t errorcode_table[] = {PV_ERRNO_TABLE(PV_ERRNO_CODE_ENTRY_)};
#undef PV_ERRNO_CODE_ENTRY_
// A fixed table (lookups only, so the dict cannot be changed) whose keys are ints:
// unlike a module table it does not claim all its keys are interned strings.
const pv_obj_dict_t errorcode_dict = {
    {&pv_type_dict},
    {0, 1, 1, PV_ARRAY_SIZE(errorcode_table), PV_ARRAY_SIZE(errorcode_table),
     (pv_map_elem_t *)(pv_rom_map_elem_t *)errorcode_table},
};

#define PV_ERRNO_GLOBAL_ENTRY_(name, number) {PV_ROM_QSTR(name), PV_ROM_INT(number)},
const pv_rom_map_elem_t errno_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_errno)},
    {PV_ROM_QSTR(PV_QSTR_errorcode), PV_ROM_PTR(&errorcode_dict)},
    PV_ERRNO_TABLE(PV_ERRNO_GLOBAL_ENTRY_)};
#undef PV_ERRNO_GLOBAL_ENTRY_
PV_DEFINE_CONST_DICT(errno_globals, errno_globals_table);

}  // namespace

const pv_obj_module_t pv_module_errno = {{&pv_type_module}, (pv_obj_dict_t *)&errno_globals};
