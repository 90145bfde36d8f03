// staticmethod and classmethod: one-word wrappers around a function. Member conversion
// in the runtime gives them their meaning when they are found in a class.
#include "py/obj.h"
#include "py/runtime.h"

static pv_obj_t static_class_method_make_new(const pv_obj_type_t *self, size_t n_args, size_t n_kw,
                                             const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 1, false));
    pv_obj_static_class_method_t *o = pv_obj_malloc(pv_obj_static_class_method_t, self);
    o->fun = args[0];
    return PV_OBJ_FROM_PTR(o);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_staticmethod, PV_QSTR_staticmethod, PV_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_classmethod, PV_QSTR_classmethod, PV_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);
