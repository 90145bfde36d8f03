// The collections module: deque, namedtuple and OrderedDict.
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objnamedtuple.h"
#include "py/objmodule.h"

// Publishes one container type, one dict type and the namedtuple callable under their Python
// names, through a constant table that a dict wraps and the module record points to.
static const pv_rom_map_elem_t collections_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_collections)},
    {PV_ROM_QSTR(PV_QSTR_deque), PV_ROM_PTR(&pv_type_deque)},
    {PV_ROM_QSTR(PV_QSTR_namedtuple), PV_ROM_PTR(&pv_namedtuple_obj)},
    {PV_ROM_QSTR(PV_QSTR_OrderedDict), PV_ROM_PTR(&pv_type_ordereddict)},
};
static PV_DEFINE_CONST_DICT(collections_globals, collections_globals_table);

// The cast drops const to suit the record's field; the table must stay unwritten.
const pv_obj_module_t pv_module_collections = {{&pv_type_module}, (pv_obj_dict_t *)&collections_globals};
