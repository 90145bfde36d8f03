// The gc module: explicit collection, switching automatic collection, and the heap's
// use. mem_free counts what the port heap could still add as a new area.
#include "py/gc.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/pvstate.h"

namespace {

pv_obj_t gc_collect_fun(void) {
    // A finaliser that asks for a collection is already inside one: nothing to do.
    if ((PV_STATE_THREAD(gc_lock_depth) & 1) == 0) {
        gc_collect();
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

pv_obj_t gc_disable_fun(void) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);

pv_obj_t gc_enable_fun(void) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 1;
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);

pv_obj_t gc_isenabled_fun(void) {
    return PV_OBJ_NEW_BOOL(PV_STATE_MEM(gc_auto_collect_enabled) != 0);
}
PV_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);

pv_obj_t gc_mem_free_fun(void) {
    gc_info_t info;
    gc_info(&info);
    return pv_obj_new_int_from_uint(info.free + info.max_new_split);
}
PV_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

pv_obj_t gc_mem_alloc_fun(void) {
    gc_info_t info;
    gc_info(&info);
    return pv_obj_new_int_from_uint(info.used);
}
PV_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);

const pv_rom_map_elem_t pv_module_gc_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_gc)},
    {PV_ROM_QSTR(PV_QSTR_collect), PV_ROM_PTR(&gc_collect_obj)},
    {PV_ROM_QSTR(PV_QSTR_disable), PV_ROM_PTR(&gc_disable_obj)},
    {PV_ROM_QSTR(PV_QSTR_enable), PV_ROM_PTR(&gc_enable_obj)},
    {PV_ROM_QSTR(PV_QSTR_isenabled), PV_ROM_PTR(&gc_isenabled_obj)},
    {PV_ROM_QSTR(PV_QSTR_mem_free), PV_ROM_PTR(&gc_mem_free_obj)},
    {PV_ROM_QSTR(PV_QSTR_mem_alloc), PV_ROM_PTR(&gc_mem_alloc_obj)},
};

}  // namespace

// The module record itself joins the built-in module table once module objects exist.
extern const pv_obj_dict_t pv_module_gc_globals;
PV_DEFINE_CONST_DICT(pv_module_gc_globals, pv_module_gc_globals_table);
