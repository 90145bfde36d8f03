// NoneType and the two other singletons, Ellipsis and NotImplemented. None itself is
// an immediate word; the other two are records in flash sharing one nameless type.
#include "py/obj.h"
#include "py/print.h"

static void none_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)self_in;
    pv_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_NoneType, PV_QSTR_NoneType, PV_TYPE_FLAG_PRINT_JSON, print, none_print);

static void singleton_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    const pv_obj_singleton_t *self = (const pv_obj_singleton_t *)PV_OBJ_TO_PTR(self_in);
    pv_print_str(print, qstr_str(self->name));
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_singleton, PV_QSTR_, PV_TYPE_FLAG_NONE, print, singleton_print);

const pv_obj_singleton_t pv_const_ellipsis_obj = {{&pv_type_singleton}, PV_QSTR_Ellipsis};
const pv_obj_singleton_t pv_const_notimplemented_obj = {{&pv_type_singleton}, PV_QSTR_NotImplemented};
