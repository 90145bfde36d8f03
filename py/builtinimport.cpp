// The default __import__: turns a relative name into an absolute one, then walks the
// dotted name component by component, taking each module from sys.modules, from the
// built-in tables or from the filesystem along sys.path (source .py before compiled
// .pvy, packages with __init__, namespace packages). A module being loaded is in
// sys.modules while its code runs and is removed again if that code raises. The
// filesystem is reached only through the virtual filesystem's import stat and file
// readers.
#include <string.h>

#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace {

// ---- module paths ------------------------------------------------------------------------

// Module paths are built in a fixed buffer on the native stack; one that does not fit
// (with its NUL) raises RuntimeError.
constexpr size_t IMPORT_PATH_MAX = 96;

struct import_path_t {
    size_t len;
    char buf[IMPORT_PATH_MAX];
};

void path_truncate(import_path_t *path, size_t len) {
    path->len = len;
    path->buf[len] = '\0';
}

void path_append(import_path_t *path, const char *str, size_t len) {
    if (len >= IMPORT_PATH_MAX - path->len) {
        pv_raise_RuntimeError(nullptr);
    }
    memcpy(path->buf + path->len, str, len);
    path_truncate(path, path->len + len);
}

void path_append_str(import_path_t *path, const char *str) {
    path_append(path, str, strlen(str));
}

void path_append_qstr(import_path_t *path, qstr q) {
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    path_append(path, (const char *)data, len);
}

bool path_is_file(const import_path_t *path) {
    return pv_vfs_import_stat(path->buf) == PV_IMPORT_STAT_FILE;
}

// Whether the path with ".py", or else with ".pvy", is a file: the path then ends in
// that extension. Otherwise the path is left as it was.
bool path_find_file(import_path_t *path) {
    size_t base = path->len;
    path_append_str(path, ".py");
    if (path_is_file(path)) {
        return true;
    }
    path_truncate(path, base);
    path_append_str(path, ".pvy");
    if (path_is_file(path)) {
        return true;
    }
    path_truncate(path, base);
    return false;
}

// What the path names as a module: a package directory (with or without __init__), a
// source or compiled file (the path then ends in its extension), or nothing. A file of
// the same name wins over a namespace package, an __init__ over both.
pv_import_stat_t stat_module(import_path_t *path) {
    if (pv_vfs_import_stat(path->buf) == PV_IMPORT_STAT_DIR) {
        size_t dir_len = path->len;
        path_append_str(path, "/__init__");
        bool is_package = path_find_file(path);
        path_truncate(path, dir_len);
        if (is_package) {
            return PV_IMPORT_STAT_DIR;
        }
        return path_find_file(path) ? PV_IMPORT_STAT_FILE : PV_IMPORT_STAT_DIR;
    }
    return path_find_file(path) ? PV_IMPORT_STAT_FILE : PV_IMPORT_STAT_NO_EXIST;
}

// ---- loading a file into a module ------------------------------------------------------

// Puts the globals and locals that were current back, on both exit paths.
struct saved_namespaces_t {
    nlr_jump_callback_node_t node;
    pv_obj_dict_t *globals;
    pv_obj_dict_t *locals;
};

void restore_namespaces(nlr_jump_callback_node_t *node) {
    saved_namespaces_t *saved = (saved_namespaces_t *)node;
    pv_globals_set(saved->globals);
    pv_locals_set(saved->locals);
}

bool path_is_compiled(const import_path_t *path) {
    static const char ext[] = ".pvy";
    size_t n = sizeof(ext) - 1;
    return path->len >= n && memcmp(path->buf + path->len - n, ext, n) == 0;
}

void do_load(pv_obj_t module_obj, const import_path_t *path) {
    pv_obj_module_t *module = (pv_obj_module_t *)PV_OBJ_TO_PTR(module_obj);
    qstr file = qstr_from_strn(path->buf, path->len);
    if (path_is_compiled(path)) {
        pv_module_context_t *context = m_new0(pv_module_context_t, 1);
        context->module.base.type = &pv_type_module;
        context->module.globals = module->globals;
        pv_compiled_module_t cm = {context, nullptr};
        pv_raw_code_load_file(file, &cm);
        pv_obj_dict_store(PV_OBJ_FROM_PTR(module->globals), PV_OBJ_NEW_QSTR(PV_QSTR___file__), PV_OBJ_NEW_QSTR(file));

        saved_namespaces_t saved;
        saved.globals = pv_globals_get();
        saved.locals = pv_locals_get();
        nlr_push_jump_callback(&saved.node, restore_namespaces);
        pv_globals_set(module->globals);
        pv_locals_set(module->globals);
        pv_call_function_0(pv_make_function_from_raw_code(cm.rc, context, nullptr));
        nlr_pop_jump_callback(true);
        return;
    }
    pv_lexer_t *lex = pv_lexer_new_from_file(file);
    pv_obj_dict_store(PV_OBJ_FROM_PTR(module->globals), PV_OBJ_NEW_QSTR(PV_QSTR___file__),
                      PV_OBJ_NEW_QSTR(lex->source_name));
    pv_parse_compile_execute(lex, PV_PARSE_FILE_INPUT, module->globals, module->globals);
}

// ---- the walk over a dotted name -----------------------------------------------------------

pv_map_t *loaded_modules(void) {
    return &PV_STATE_VM(pv_loaded_modules_dict)->map;
}

// Takes a module that failed to load out of sys.modules again.
struct unregister_module_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

void unregister_module(nlr_jump_callback_node_t *node) {
    qstr name = ((unregister_module_t *)node)->name;
    pv_map_lookup(loaded_modules(), PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP_REMOVE_IF_FOUND);
}

[[noreturn]] void raise_no_module(qstr full_name) {
    pv_raise_msg_varg(&pv_type_ImportError, PV_ERROR_TEXT("no module named '%q'"), full_name);
}

// Creates and registers the module full_name and loads what stat_module found at path
// into it; then makes it attribute `component` of the outer module (if any).
pv_obj_t load_module(qstr full_name, qstr component, pv_obj_t outer, pv_import_stat_t stat, import_path_t *path) {
    pv_obj_t module = pv_obj_new_module(full_name);
    unregister_module_t unregister;
    unregister.name = full_name;
    nlr_push_jump_callback(&unregister.node, unregister_module);
    if (stat == PV_IMPORT_STAT_DIR) {
        pv_store_attr(module, PV_QSTR___path__, pv_obj_new_str(path->buf, path->len));
        path_append_str(path, "/__init__");
        if (path_find_file(path)) {
            do_load(module, path);
        }
    } else {
        do_load(module, path);
    }
    // The compiler's temporary memory is garbage now: give it back at once.
    gc_collect();
    if (outer != PV_OBJ_NULL) {
        pv_store_attr(outer, component, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// The module for one component of the dotted name: full_name is the name up to and
// including it, outer the module of the previous component (null for the first).
pv_obj_t import_component(qstr full_name, qstr component, pv_obj_t outer) {
    pv_obj_list_t *sys_path = (pv_obj_list_t *)PV_OBJ_TO_PTR(PV_STATE_VM(sys_mutable)[PV_SYS_MUTABLE_PATH]);
    // An empty sys.path asks for built-ins only: loaded modules are not looked at.
    if (sys_path->len > 0) {
        pv_map_elem_t *elem = pv_map_lookup(loaded_modules(), PV_OBJ_NEW_QSTR(full_name), PV_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    if (component == PV_QSTR_) {
        raise_no_module(full_name);
    }
    import_path_t path;
    path_truncate(&path, 0);

    if (outer == PV_OBJ_NULL) {
        pv_obj_t module = pv_module_get_builtin(component, false);
        if (module != PV_OBJ_NULL) {
            return module;
        }
        for (size_t i = 0; i < sys_path->len; i++) {
            size_t entry_len;
            const char *entry = pv_obj_str_get_data(sys_path->items[i], &entry_len);
            path_truncate(&path, 0);
            if (entry_len > 0) {
                path_append(&path, entry, entry_len);
                path_append_str(&path, "/");
            }
            path_append_qstr(&path, component);
            pv_import_stat_t stat = stat_module(&path);
            if (stat != PV_IMPORT_STAT_NO_EXIST) {
                return load_module(full_name, component, outer, stat, &path);
            }
        }
        module = pv_module_get_builtin(component, true);
        if (module != PV_OBJ_NULL) {
            return module;
        }
        raise_no_module(full_name);
    }

    if (!pv_obj_is_type(outer, &pv_type_module)) {
        raise_no_module(full_name);
    }
    pv_obj_module_t *outer_module = (pv_obj_module_t *)PV_OBJ_TO_PTR(outer);
    pv_map_t *outer_globals = &outer_module->globals->map;
    if (outer_globals->is_fixed) {
        // A built-in package: its submodules are entries of its table.
        pv_map_elem_t *elem = pv_map_lookup(outer_globals, PV_OBJ_NEW_QSTR(component), PV_MAP_LOOKUP);
        if (elem != nullptr && pv_obj_is_type(elem->value, &pv_type_module)) {
            return elem->value;
        }
    }
    pv_map_elem_t *package_path = pv_map_lookup(outer_globals, PV_OBJ_NEW_QSTR(PV_QSTR___path__), PV_MAP_LOOKUP);
    if (package_path == nullptr) {
        raise_no_module(full_name);
    }
    size_t dir_len;
    const char *dir = pv_obj_str_get_data(package_path->value, &dir_len);
    path_append(&path, dir, dir_len);
    path_append_str(&path, "/");
    path_append_qstr(&path, component);
    pv_import_stat_t stat = stat_module(&path);
    if (stat == PV_IMPORT_STAT_NO_EXIST) {
        raise_no_module(full_name);
    }
    return load_module(full_name, component, outer, stat, &path);
}

// The absolute name of a relative import of `name` `level` levels up from the module
// whose globals are given (or the current ones).
qstr resolve_relative_name(size_t n_args, const pv_obj_t *args, const char *name, size_t name_len, pv_int_t level) {
    pv_obj_dict_t *globals;
    if (n_args > 1 && args[1] != pv_const_none) {
        if (!pv_obj_is_dict_or_ordereddict(args[1])) {
            pv_raise_TypeError(nullptr);
        }
        globals = (pv_obj_dict_t *)PV_OBJ_TO_PTR(args[1]);
    } else {
        globals = pv_globals_get();
    }
    pv_map_elem_t *elem = pv_map_lookup(&globals->map, PV_OBJ_NEW_QSTR(PV_QSTR___name__), PV_MAP_LOOKUP);
    const char *this_name = "";
    size_t this_len = 0;
    if (elem != nullptr && pv_obj_is_str(elem->value)) {
        this_name = pv_obj_str_get_data(elem->value, &this_len);
    }
    // A package is its own first level: `from . import x` in pkg/__init__ means pkg.x.
    if (pv_map_lookup(&globals->map, PV_OBJ_NEW_QSTR(PV_QSTR___path__), PV_MAP_LOOKUP) != nullptr) {
        level--;
    }
    for (; level > 0 && this_len > 0; level--) {
        while (this_len > 0 && this_name[this_len - 1] != '.') {
            this_len--;
        }
        if (this_len > 0) {
            this_len--;  // the dot
        }
    }
    if (this_len == 0) {
        pv_raise_msg(&pv_type_ImportError, PV_ERROR_TEXT("can't perform relative import"));
    }
    size_t full_len = this_len + (name_len > 0 ? 1 + name_len : 0);
    char *full = (char *)pv_pystack_alloc(full_len);
    memcpy(full, this_name, this_len);
    if (name_len > 0) {
        full[this_len] = '.';
        memcpy(full + this_len + 1, name, name_len);
    }
    qstr q = qstr_from_strn(full, full_len);
    pv_pystack_free(full);
    return q;
}

}  // namespace

pv_obj_t pv_builtin___import___default(size_t n_args, const pv_obj_t *args) {
    pv_obj_t fromlist = n_args > 3 ? args[3] : pv_const_none;
    pv_int_t level = n_args > 4 ? pv_obj_get_int(args[4]) : 0;
    if (level < 0) {
        pv_raise_ValueError(nullptr);
    }
    size_t name_len;
    const char *name = pv_obj_str_get_data(args[0], &name_len);
    qstr full_name = level > 0 ? resolve_relative_name(n_args, args, name, name_len, level)
                               : qstr_from_strn(name, name_len);
    if (full_name == PV_QSTR_) {
        pv_raise_ValueError(nullptr);
    }

    size_t full_len;
    const char *full = (const char *)qstr_data(full_name, &full_len);
    pv_obj_t top = PV_OBJ_NULL;
    pv_obj_t outer = PV_OBJ_NULL;
    size_t start = 0;
    for (size_t i = 0; i <= full_len; i++) {
        if (i < full_len && full[i] != '.') {
            continue;
        }
        qstr prefix = qstr_from_strn(full, i);
        qstr component = qstr_from_strn(full + start, i - start);
        outer = import_component(prefix, component, outer);
        if (top == PV_OBJ_NULL) {
            top = outer;
        }
        start = i + 1;
    }
    return fromlist == pv_const_none ? top : outer;
}
