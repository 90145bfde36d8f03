// Module objects and the built-in module tables: printing, attribute access (with the
// built-ins override and sys's writable attributes), creation and registration in
// sys.modules, and the lookup of built-in modules. The import walk itself is in
// builtinimport.cpp.
#include "py/objmodule.h"

#include "shared-bindings/os/os.h"
#include "shared-bindings/storage/storage.h"

#include "py/modbuiltins.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- module objects ------------------------------------------------------------------

static pv_map_t *module_map(pv_obj_t self_in) {
    // The cast is unchecked, so self_in must point to a module record with its globals already
    // set.
    return &((pv_obj_module_t *)PV_OBJ_TO_PTR(self_in))->globals->map;
}

// Gives PV_OBJ_NULL for a name that is absent, so callers can probe for optional globals without
// raising. It looks in the module's own globals only and never runs a `__getattr__` hook.
static pv_obj_t module_global(pv_obj_t self_in, qstr name) {
    pv_map_elem_t *elem = pv_map_lookup(module_map(self_in), PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP);
    return elem == nullptr ? PV_OBJ_NULL : elem->value;
}

// Both names are read from the globals at print time, so a rebound `__name__` shows up here. With
// `__name__` 'foo' and `__file__` 'foo.py' this prints `<module 'foo' from 'foo.py'>`. A missing
// or non-string `__name__` prints as '', and a missing or non-string `__file__` drops the "from"
// part.
static void module_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_obj_t name = module_global(self_in, PV_QSTR___name__);
    const char *name_str = "";
    size_t len;
    if (name != PV_OBJ_NULL && pv_obj_is_str(name)) {
        name_str = pv_obj_str_get_data(name, &len);
    }
    pv_obj_t file = module_global(self_in, PV_QSTR___file__);
    if (file != PV_OBJ_NULL && pv_obj_is_str(file)) {
        pv_cprintf(print, PV_ERROR_TEXT("<module '%s' from '%s'>"), name_str, pv_obj_str_get_data(file, &len));
    } else {
        pv_cprintf(print, PV_ERROR_TEXT("<module '%s'>"), name_str);
    }
}

// One handler serves three operations, told apart by dest. A null dest[0] on entry means load, and
// the result goes into dest[0]. Otherwise a null dest[1] means delete, and any other dest[1] is
// the value to store. Setting dest[0] to null reports a finished store or delete; leaving it
// untouched says the attribute was not handled.
static void module_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    pv_obj_module_t *self = (pv_obj_module_t *)PV_OBJ_TO_PTR(self_in);
    bool is_sys = self == &pv_module_sys;
    if (dest[0] == PV_OBJ_NULL) {
        pv_obj_t value = module_global(self_in, attr);
        if (value != PV_OBJ_NULL) {
            dest[0] = value;
        } else if (attr == PV_QSTR___dict__) {
            // Reached only if the globals hold no `__dict__` entry of their own. It hands out the
            // live dict, not a copy.
            dest[0] = PV_OBJ_FROM_PTR(self->globals);
        } else if (attr != PV_QSTR___getattr__ && (value = module_global(self_in, PV_QSTR___getattr__)) != PV_OBJ_NULL) {
            // The module's own `__getattr__` takes the attribute name alone, with no self. If attr
            // is `__getattr__` itself, the search above has already failed, so the test skips a
            // second one.
            dest[0] = pv_call_function_1(value, PV_OBJ_NEW_QSTR(attr));
        } else if (is_sys) {
            pv_module_sys_attr(attr, dest);
        }
        return;
    }
    pv_map_t *map = module_map(self_in);
    // Fixed maps are constant tables that must not be written. Stores to a built-in module
    // therefore work only through the two special cases below; for other fixed modules dest stays
    // as it was.
    if (!map->is_fixed) {
        if (dest[1] == PV_OBJ_NULL) {
            pv_map_lookup(map, PV_OBJ_NEW_QSTR(attr), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
        } else {
            pv_map_lookup(map, PV_OBJ_NEW_QSTR(attr), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
        }
        dest[0] = PV_OBJ_NULL;
    } else if (self == &pv_module_builtins) {
        // Assignments to builtins go to the override dict, created on first use.
        pv_obj_dict_t *override = PV_STATE_VM(pv_module_builtins_override_dict);
        if (override == nullptr) {
            override = (pv_obj_dict_t *)PV_OBJ_TO_PTR(pv_obj_new_dict(1));
            PV_STATE_VM(pv_module_builtins_override_dict) = override;
        }
        if (dest[1] == PV_OBJ_NULL) {
            pv_map_lookup(&override->map, PV_OBJ_NEW_QSTR(attr), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
        } else {
            pv_obj_dict_store(PV_OBJ_FROM_PTR(override), PV_OBJ_NEW_QSTR(attr), dest[1]);
        }
        dest[0] = PV_OBJ_NULL;
    } else if (is_sys) {
        pv_module_sys_attr(attr, dest);
    }
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_module, PV_QSTR_module, PV_TYPE_FLAG_NONE, print, module_print, attr, module_attr);

// keys and values run in parallel, and keys must end with PV_QSTRnull. It follows the same dest
// protocol as module_attr. A delete writes the null dest[1] into the slot, so a later load gives
// null, just as for an unknown name.
void pv_module_generic_attr(qstr attr, pv_obj_t *dest, const uint16_t *keys, pv_obj_t *values) {
    for (size_t i = 0; keys[i] != PV_QSTRnull; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == PV_OBJ_NULL) {
            dest[0] = values[i];
        } else {
            values[i] = dest[1];
            dest[0] = PV_OBJ_NULL;
        }
        return;
    }
}

pv_obj_t pv_obj_new_module(qstr module_name) {
    pv_map_t *modules = &PV_STATE_VM(pv_loaded_modules_dict)->map;
    pv_map_elem_t *elem = pv_map_lookup(modules, PV_OBJ_NEW_QSTR(module_name), PV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A name that is already registered gets its existing module back with its globals intact.
    // Only a freshly added entry has a null value.
    if (elem->value != PV_OBJ_NULL) {
        return elem->value;
    }
    pv_obj_module_t *module = pv_obj_malloc(pv_obj_module_t, &pv_type_module);
    module->globals = (pv_obj_dict_t *)PV_OBJ_TO_PTR(pv_obj_new_dict(1));
    pv_obj_dict_store(PV_OBJ_FROM_PTR(module->globals), PV_OBJ_NEW_QSTR(PV_QSTR___name__),
                      PV_OBJ_NEW_QSTR(module_name));
    // elem points into the sys.modules map, so nothing between the lookup and this store should
    // insert into that map.
    elem->value = PV_OBJ_FROM_PTR(module);
    return elem->value;
}

// ---- built-in modules --------------------------------------------------------------------

extern const pv_obj_dict_t pv_module_gc_globals;
static const pv_obj_module_t pv_module_gc = {{&pv_type_module}, (pv_obj_dict_t *)&pv_module_gc_globals};

// __main__'s globals is whatever dict_main is in the running VM.
static const pv_rom_map_elem_t main_module_placeholder_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR___main__)},
};
// A bare dict, not a module record. Only its address matters: pv_module_get_builtin recognises it
// and builds the real module instead.
static PV_DEFINE_CONST_DICT(main_module_placeholder, main_module_placeholder_table);

// `from __future__ import annotations` succeeds and changes nothing.
static const pv_rom_map_elem_t future_module_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR___future__)},
    {PV_ROM_QSTR(PV_QSTR_annotations), PV_ROM_TRUE},
};
static PV_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);
static const pv_obj_module_t pv_module___future__ = {{&pv_type_module}, (pv_obj_dict_t *)&future_module_globals};

// Built-in modules that no file can replace: found without touching the filesystem.
static const pv_rom_map_elem_t builtin_module_table[] = {
    {PV_ROM_QSTR(PV_QSTR_builtins), PV_ROM_PTR(&pv_module_builtins)},
    {PV_ROM_QSTR(PV_QSTR_gc), PV_ROM_PTR(&pv_module_gc)},
    {PV_ROM_QSTR(PV_QSTR_math), PV_ROM_PTR(&pv_module_math)},
    {PV_ROM_QSTR(PV_QSTR_os), PV_ROM_PTR(&pv_module_os)},
    {PV_ROM_QSTR(PV_QSTR_plovi), PV_ROM_PTR(&pv_module_plovi)},
    {PV_ROM_QSTR(PV_QSTR_storage), PV_ROM_PTR(&pv_module_storage)},
    {PV_ROM_QSTR(PV_QSTR_struct), PV_ROM_PTR(&pv_module_struct)},
    {PV_ROM_QSTR(PV_QSTR_sys), PV_ROM_PTR(&pv_module_sys)},
    {PV_ROM_QSTR(PV_QSTR_traceback), PV_ROM_PTR(&pv_module_traceback)},
    {PV_ROM_QSTR(PV_QSTR___future__), PV_ROM_PTR(&pv_module___future__)},
    {PV_ROM_QSTR(PV_QSTR___main__), PV_ROM_PTR(&main_module_placeholder)},
};
static PV_DEFINE_CONST_MAP(builtin_module_map, builtin_module_table);

// Built-in modules that a file of the same name on sys.path takes precedence over.
static const pv_rom_map_elem_t builtin_extensible_module_table[] = {
    {PV_ROM_QSTR(PV_QSTR_array), PV_ROM_PTR(&pv_module_array)},
    {PV_ROM_QSTR(PV_QSTR_collections), PV_ROM_PTR(&pv_module_collections)},
    {PV_ROM_QSTR(PV_QSTR_errno), PV_ROM_PTR(&pv_module_errno)},
    {PV_ROM_QSTR(PV_QSTR_io), PV_ROM_PTR(&pv_module_io)},
};
static PV_DEFINE_CONST_MAP(builtin_extensible_module_map, builtin_extensible_module_table);

// The module record of __main__ over the running VM's dict_main.
static pv_obj_t main_module(void) {
    // A new record is made on each call, but its globals are dict_main itself, so names set
    // through the record are seen by the running program and the other way round.
    pv_obj_module_t *module = pv_obj_malloc(pv_obj_module_t, &pv_type_module);
    module->globals = PV_STATE_VM(dict_main);
    return PV_OBJ_FROM_PTR(module);
}

// Searches just the one table that extensible selects and returns PV_OBJ_NULL if the name is not
// there. It does not add the module to sys.modules; that is left to the caller.
pv_obj_t pv_module_get_builtin(qstr module_name, bool extensible) {
    // usys is an alias: it becomes sys before the search, so both names give the same module
    // object.
    if (module_name == PV_QSTR_usys) {
        module_name = PV_QSTR_sys;
    }
    pv_map_t *table = (pv_map_t *)(extensible ? &builtin_extensible_module_map : &builtin_module_map);
    pv_map_elem_t *elem = pv_map_lookup(table, PV_OBJ_NEW_QSTR(module_name), PV_MAP_LOOKUP);
    if (elem == nullptr) {
        return PV_OBJ_NULL;
    }
    // This must come before the `__init__` lookup, which needs a real module object.
    if (elem->value == PV_ROM_PTR(&main_module_placeholder)) {
        return main_module();
    }
    pv_obj_t dest[2];
    // A module whose globals include `__init__` has it called with no arguments, and the result is
    // dropped. This happens on every successful lookup, as nothing here remembers an earlier call.
    pv_load_method_maybe(elem->value, PV_QSTR___init__, dest);
    if (dest[0] != PV_OBJ_NULL) {
        pv_call_method_n_kw(0, 0, dest);
    }
    return elem->value;
}

