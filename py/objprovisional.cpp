// Provisional records of the built-in types and runtime entry points that the object
// layer refers to but whose own subsystems are not in the tree yet: bytearray and the
// array methods, the polymorphic iterator and
// sys.stdout's printer.
//
// Each definition here is the minimum the object layer and its tests need. When the
// subsystem that owns a name lands, its definition replaces the one here, which is
// then deleted from this file.
#include <string.h>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- bytearray and the array methods -----------------------------------------------------
// bytearray shares the string methods, and arrays share append and extend with it (the
// shared method table of py/objstr.cpp). No bytearray or array can be made before the
// array types land, so these are never reached from Python.

PV_DEFINE_CONST_OBJ_TYPE(pv_type_bytearray, PV_QSTR_bytearray,
    PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | PV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE);

pv_obj_t pv_obj_new_bytearray(size_t n, const void *items) {
    (void)n;
    (void)items;
    pv_raise_NotImplementedError(nullptr);
}

pv_obj_t pv_obj_new_bytearray_by_ref(size_t n, void *items) {
    (void)n;
    (void)items;
    pv_raise_NotImplementedError(nullptr);
}

static pv_obj_t provisional_array_method(pv_obj_t self_in, pv_obj_t arg) {
    (void)self_in;
    (void)arg;
    pv_raise_NotImplementedError(nullptr);
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_array_append_obj, provisional_array_method);
PV_DEFINE_CONST_FUN_OBJ_2(pv_obj_array_extend_obj, provisional_array_method);

// ---- the polymorphic iterator ----------------------------------------------------------

static pv_obj_t polymorph_it_iternext(pv_obj_t self_in) {
    return ((pv_obj_polymorph_iter_t *)PV_OBJ_TO_PTR(self_in))->iternext(self_in);
}
PV_DEFINE_CONST_OBJ_TYPE(pv_type_polymorph_iter, PV_QSTR_iterator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, polymorph_it_iternext);

// ---- sys.stdout ------------------------------------------------------------------------------

// Until sys.stdout exists as a stream object, its printer is the console.
const pv_print_t pv_sys_stdout_print = {nullptr, plat_print_strn};
