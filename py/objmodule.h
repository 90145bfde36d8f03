// Module objects, the tables of built-in modules and the default __import__ (its walk
// over sys.modules, the built-ins and the filesystem is in builtinimport.cpp).
#pragma once

#include <stddef.h>

#include "py/obj.h"

// The head is shared with the module context of compiled code.
struct pv_obj_module_t {
    pv_obj_base_t base;
    pv_obj_dict_t *globals;
};

extern const pv_obj_type_t pv_type_module;

extern const pv_obj_module_t pv_module_builtins;
extern const pv_obj_module_t pv_module_sys;
extern const pv_obj_module_t pv_module_plovi;
extern const pv_obj_module_t pv_module_math;
extern const pv_obj_module_t pv_module_errno;
extern const pv_obj_module_t pv_module_traceback;
extern const pv_obj_module_t pv_module_collections;
extern const pv_obj_module_t pv_module_io;
extern const pv_obj_module_t pv_module_array;
extern const pv_obj_module_t pv_module_struct;
extern const pv_obj_dict_t pv_module_builtins_globals;

// The module registered under name in sys.modules, or a new one holding __name__,
// registered there.
pv_obj_t pv_obj_new_module(qstr module_name);
// A built-in module (its __init__ called when it has one), or null.
pv_obj_t pv_module_get_builtin(qstr module_name, bool extensible);
// __import__(name, globals=None, locals=None, fromlist=(), level=0).
pv_obj_t pv_builtin___import___default(size_t n_args, const pv_obj_t *args);

// Writable attributes of a native module: keys is a zero-terminated qstr array, values
// the matching words. A load gives the value, a store replaces it.
void pv_module_generic_attr(qstr attr, pv_obj_t *dest, const uint16_t *keys, pv_obj_t *values);
