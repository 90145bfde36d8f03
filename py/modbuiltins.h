// The built-in functions and the sys and plovi modules: the function objects other
// layers refer to directly, and sys's attribute hook.
#pragma once

#include "py/obj.h"

extern const pv_obj_fun_builtin_fixed_t pv_builtin_next_obj;
extern const pv_obj_fun_builtin_fixed_t pv_builtin_len_obj;
extern const pv_obj_fun_builtin_fixed_t pv_builtin_repr_obj;
extern const pv_obj_fun_builtin_var_t pv_builtin_print_obj;
extern const pv_obj_fun_builtin_fixed_t pv_builtin___repl_print___obj;

// The code object made by compile(): a compiled module function, not run yet.
struct pv_obj_code_t {
    pv_obj_base_t base;
    pv_obj_t module_fun;
};
extern const pv_obj_type_t pv_type_code;

// sys's attribute hook: sys.path lives in the VM state.
void pv_module_sys_attr(qstr attr, pv_obj_t *dest);
// SystemExit with arg (null: no argument).
[[noreturn]] void pv_sys_exit(pv_obj_t arg);
