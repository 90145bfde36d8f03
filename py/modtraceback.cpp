// The traceback module: print_exception and format_exception, both printing an
// exception with its traceback and chain the way an uncaught one is printed, with an
// optional entry limit, a replacement traceback and the chain left out on request.
#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };
const pv_arg_t traceback_args[] = {
    {PV_QSTR_exc, PV_ARG_OBJ | PV_ARG_REQUIRED, {.u_obj = PV_OBJ_NULL}},
    {PV_QSTR_value, PV_ARG_OBJ, {.u_obj = PV_OBJ_NULL}},
    {PV_QSTR_tb, PV_ARG_OBJ, {.u_obj = PV_OBJ_NULL}},
    {PV_QSTR_limit, PV_ARG_OBJ, {.u_obj = pv_const_none}},
    {PV_QSTR_file, PV_ARG_OBJ, {.u_obj = pv_const_none}},
    {PV_QSTR_chain, PV_ARG_BOOL, {.u_bool = true}},
};

// Prints the exception the arguments describe to `print`, with the requested limit,
// traceback and chain. The exception's own fields are put back afterwards, also when
// printing raises.
void print_exception_args(const pv_print_t *print, const pv_arg_val_t *args) {
    pv_obj_t value = args[ARG_value].u_obj == PV_OBJ_NULL ? args[ARG_exc].u_obj : args[ARG_value].u_obj;
    if (!pv_obj_is_exception_instance(value)) {
        pv_raise_TypeError(PV_ERROR_TEXT("invalid exception"));
    }
    pv_obj_t limit_obj = args[ARG_limit].u_obj;
    pv_int_t limit = limit_obj == pv_const_none ? 0 : pv_obj_get_int(limit_obj);

    pv_obj_exception_t *native = pv_obj_exception_get_native(value);
    pv_obj_traceback_t *traceback = native->traceback;
    pv_obj_traceback_t *empty = const_cast<pv_obj_traceback_t *>(&pv_const_empty_traceback_obj);
    pv_obj_traceback_t *shown = traceback;
    pv_obj_t tb = args[ARG_tb].u_obj;
    if (tb != PV_OBJ_NULL && tb != pv_const_none) {
        shown = static_cast<pv_obj_traceback_t *>(PV_OBJ_TO_PTR(pv_arg_validate_type(tb, &pv_type_traceback, PV_QSTR_tb)));
    }
    if (tb == pv_const_none || (limit_obj != pv_const_none && limit == 0)) {
        // No entries at all (a limit of 0 would otherwise mean every entry).
        shown = empty;
    }

    pv_obj_t cause = native->cause;
    pv_obj_t context = native->context;
    bool suppress_context = native->suppress_context;
    native->traceback = shown;
    if (!args[ARG_chain].u_bool) {
        native->cause = PV_OBJ_NULL;
        native->context = PV_OBJ_NULL;
    }
    nlr_buf_t nlr;
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        pv_obj_print_exception_with_limit(print, value, limit);
        nlr_pop();
    }
    native->traceback = traceback;
    native->cause = cause;
    native->context = context;
    native->suppress_context = suppress_context;
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
}

pv_obj_t traceback_print_exception(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args) {
    pv_arg_val_t args[PV_ARRAY_SIZE(traceback_args)];
    pv_arg_parse_all(n_args, pos_args, kw_args, PV_ARRAY_SIZE(traceback_args), traceback_args, args);
    pv_obj_t file = args[ARG_file].u_obj;
    if (file == pv_const_none) {
        print_exception_args(&pv_plat_print, args);
        return pv_const_none;
    }
    // Collected, then handed to the stream's write() in one call.
    vstr_t text;
    pv_print_t print;
    vstr_init_print(&text, 64, &print);
    print_exception_args(&print, args);
    pv_obj_t write[3];
    pv_load_method(file, PV_QSTR_write, write);
    write[2] = pv_obj_new_str(text.buf, text.len);
    pv_call_method_n_kw(1, 0, write);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

pv_obj_t traceback_format_exception(size_t n_args, const pv_obj_t *pos_args, pv_map_t *kw_args) {
    pv_arg_val_t args[PV_ARRAY_SIZE(traceback_args)];
    pv_arg_parse_all(n_args, pos_args, kw_args, PV_ARRAY_SIZE(traceback_args), traceback_args, args);
    if (args[ARG_file].u_obj != pv_const_none) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("unexpected keyword argument '%q'"), (qstr)PV_QSTR_file);
    }
    vstr_t text;
    pv_print_t print;
    vstr_init_print(&text, 64, &print);
    print_exception_args(&print, args);
    pv_obj_t line = pv_obj_new_str(text.buf, text.len);
    return pv_obj_new_list(1, &line);
}
PV_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

const pv_rom_map_elem_t traceback_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_traceback)},
    {PV_ROM_QSTR(PV_QSTR_format_exception), PV_ROM_PTR(&traceback_format_exception_obj)},
    {PV_ROM_QSTR(PV_QSTR_print_exception), PV_ROM_PTR(&traceback_print_exception_obj)},
};
PV_DEFINE_CONST_DICT(traceback_globals, traceback_globals_table);

}  // namespace

const pv_obj_module_t pv_module_traceback = {{&pv_type_module}, (pv_obj_dict_t *)&traceback_globals};
