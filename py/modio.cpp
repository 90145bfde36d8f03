// The io module: the in-memory streams.
#include "extmod/vfs.h"
#include "py/objmodule.h"
#include "py/objstringio.h"

// Exposes two stream types together with open, which comes from the file system layer's header,
// through a constant table wrapped as the dict that the module record holds.
static const pv_rom_map_elem_t io_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_io)},
    {PV_ROM_QSTR(PV_QSTR_open), PV_ROM_PTR(&pv_builtin_open_obj)},
    {PV_ROM_QSTR(PV_QSTR_StringIO), PV_ROM_PTR(&pv_type_stringio)},
    {PV_ROM_QSTR(PV_QSTR_BytesIO), PV_ROM_PTR(&pv_type_bytesio)},
};
static PV_DEFINE_CONST_DICT(io_globals, io_globals_table);

const pv_obj_module_t pv_module_io = {{&pv_type_module}, (pv_obj_dict_t *)&io_globals};
