// The sys module: version and platform constants in flash, exit(), and the attributes
// that live in the VM state (path, argv, modules) reached through the module's
// attribute hook.
#include <stddef.h>
#include <stdint.h>

#include "shared/runtime/sys_stdio.h"
#include "py/modbuiltins.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- constant strings in flash ----------------------------------------------------------

// The qstr hash of a text, computed at build time: flash strings cannot store it later.
static constexpr size_t rom_str_hash(const char *text, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++) {
        // The cast to uint8_t makes a byte above 0x7F hash the same whether char is signed or not.
        h = (h * 33) ^ (uint8_t)text[i];
    }
    // Only the low byte is kept and 0 becomes 1, so the result lies between 1 and 255.
    h &= 0xFF;
    return h == 0 ? 1 : h;
}
// The text must be a string literal: sizeof then counts its characters plus the closing NUL, which
// the - 1 drops, so "abc" gives length 3. A pointer would give the pointer's size instead.
#define ROM_STR(sym, text) \
    static const pv_obj_str_t sym = {{&pv_type_str}, rom_str_hash(text, sizeof(text) - 1), sizeof(text) - 1, \
                                     (const uint8_t *)(text)}

ROM_STR(sys_version_obj, "3.4.0; Tessaly " TESSALY_RELEASE_VERSION " on " TESSALY_BUILD_DATE);
ROM_STR(sys_machine_obj, "nRF54H20 DK with nrf54h20");

// The release version's numbers, read from its text at build time.
static constexpr pv_int_t release_part(const char *v, int part) {
    // Digits count only while the number of dots passed equals part: for "1.12.3" and part 1, n
    // goes 0, 1, 12, and the 3 comes after the second dot. A part the text does not have gives 0.
    pv_int_t n = 0;
    int dots = 0;
    for (; *v != '\0'; v++) {
        if (*v == '.') {
            dots++;
        } else if (dots == part && *v >= '0' && *v <= '9') {
            n = n * 10 + (*v - '0');
        }
    }
    return n;
}

// These numbers repeat the "3.4.0" that opens sys_version_obj; change both together.
static const pv_obj_tuple_t sys_version_info_obj = {{&pv_type_tuple}, 3, {
    PV_ROM_INT(3), PV_ROM_INT(4), PV_ROM_INT(0),
}};
static const pv_obj_tuple_t sys_impl_version_obj = {{&pv_type_tuple}, 4, {
    PV_ROM_INT(release_part(TESSALY_RELEASE_VERSION, 0)),
    PV_ROM_INT(release_part(TESSALY_RELEASE_VERSION, 1)),
    PV_ROM_INT(release_part(TESSALY_RELEASE_VERSION, 2)),
    PV_ROM_QSTR(PV_QSTR_),
}};

// ---- sys.implementation: a tuple whose items are also named attributes -------------------

static const uint16_t impl_fields[] = {PV_QSTR_name, PV_QSTR_version, PV_QSTR__machine, PV_QSTR__pvy};

static void impl_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    // Names and items are paired by position and the loop runs to the tuple's length, so
    // impl_fields needs an entry for each item.
    const pv_obj_tuple_t *self = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    pv_print_str(print, "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            pv_print_str(print, ", ");
        }
        // The cast hands %q a full qstr; a bare uint16_t would be promoted to int in a variadic
        // call.
        pv_cprintf(print, PV_ERROR_TEXT("%q="), (qstr)impl_fields[i]);
        pv_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    pv_print_str(print, ")");
}

static void impl_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    // A load arrives with dest[0] null. Other requests are left untouched, so this hook changes no
    // field.
    if (dest[0] != PV_OBJ_NULL) {
        return;
    }
    const pv_obj_tuple_t *self = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(self_in);
    // A name that matches no field leaves dest[0] null.
    for (size_t i = 0; i < self->len; i++) {
        if (impl_fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// A namespace-scope const has internal linkage in C++; declaring it extern first gives the type
// external linkage.
extern const pv_obj_type_t pv_type_sys_implementation;
PV_DEFINE_CONST_OBJ_TYPE(pv_type_sys_implementation, PV_QSTR_implementation, PV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    print, impl_print, attr, impl_attr, iter, pv_obj_tuple_getiter);

// The items must stay in the order of impl_fields: name, version, _machine, _pvy.
static const pv_obj_tuple_t sys_implementation_obj = {{&pv_type_sys_implementation}, 4, {
    PV_ROM_QSTR(PV_QSTR_tessaly),
    PV_ROM_PTR(&sys_impl_version_obj),
    PV_ROM_PTR(&sys_machine_obj),
    PV_ROM_INT(774),
}};

// ---- exit ----------------------------------------------------------------------------------

void pv_sys_exit(pv_obj_t arg) {
    // There is no else because pv_raise_obj does not return; a null arg never reaches the
    // one-argument exception below.
    if (arg == PV_OBJ_NULL) {
        pv_raise_obj(pv_obj_new_exception(&pv_type_SystemExit));
    }
    pv_raise_obj(pv_obj_new_exception_arg1(&pv_type_SystemExit, arg));
}

static pv_obj_t sys_exit(size_t n_args, const pv_obj_t *args) {
    // args[0] is read only when an argument was passed. No return follows, since pv_sys_exit
    // always raises.
    pv_sys_exit(n_args == 0 ? PV_OBJ_NULL : args[0]);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// ---- the module ------------------------------------------------------------------------------

static const uint16_t sys_mutable_keys[] = {PV_QSTR_path, PV_QSTRnull};

void pv_module_sys_attr(qstr attr, pv_obj_t *dest) {
    // Only loads are answered here; stores and deletes go straight to the generic handler, as do
    // loads of other names.
    if (dest[0] == PV_OBJ_NULL) {
        if (attr == PV_QSTR_argv) {
            dest[0] = PV_STATE_VM(pv_sys_argv_obj);
            return;
        }
        if (attr == PV_QSTR_modules) {
            dest[0] = PV_OBJ_FROM_PTR(PV_STATE_VM(pv_loaded_modules_dict));
            return;
        }
        if (attr == PV_QSTR_maxsize) {
            dest[0] = pv_obj_new_int_from_uint(0x7FFFFFFF);
            return;
        }
    }
    // The keys and the sys_mutable values go in as a pair, so a new key needs a matching slot in
    // the VM state, placed before the closing PV_QSTRnull.
    pv_module_generic_attr(attr, dest, sys_mutable_keys, PV_STATE_VM(sys_mutable));
}

// path, argv, modules and maxsize are absent here because pv_module_sys_attr supplies them.
static const pv_rom_map_elem_t sys_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_sys)},
    {PV_ROM_QSTR(PV_QSTR_version), PV_ROM_PTR(&sys_version_obj)},
    {PV_ROM_QSTR(PV_QSTR_version_info), PV_ROM_PTR(&sys_version_info_obj)},
    {PV_ROM_QSTR(PV_QSTR_implementation), PV_ROM_PTR(&sys_implementation_obj)},
    {PV_ROM_QSTR(PV_QSTR_platform), PV_ROM_QSTR(PV_QSTR_Zephyr)},
    {PV_ROM_QSTR(PV_QSTR_byteorder), PV_ROM_QSTR(PV_QSTR_little)},
    {PV_ROM_QSTR(PV_QSTR_exit), PV_ROM_PTR(&sys_exit_obj)},
    {PV_ROM_QSTR(PV_QSTR_stdin), PV_ROM_PTR(&pv_sys_stdin_obj)},
    {PV_ROM_QSTR(PV_QSTR_stdout), PV_ROM_PTR(&pv_sys_stdout_obj)},
    {PV_ROM_QSTR(PV_QSTR_stderr), PV_ROM_PTR(&pv_sys_stderr_obj)},
};
static PV_DEFINE_CONST_DICT(sys_globals, sys_globals_table);

// The cast drops const to fit the field's type, but the dictionary is still constant and must not
// be written through it.
const pv_obj_module_t pv_module_sys = {{&pv_type_module}, (pv_obj_dict_t *)&sys_globals};
