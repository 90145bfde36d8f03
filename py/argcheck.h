// Argument checking for native functions: the argument-count check of the native call
// slots, the table-driven parser of positional and keyword arguments, and the
// validators the bindings use for ranges, lengths and types.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// Kinds (low byte of pv_arg_t.flags) and the two flag bits.
enum : uint16_t {
    PV_ARG_BOOL = 0x001,
    PV_ARG_INT = 0x002,
    PV_ARG_OBJ = 0x003,
    PV_ARG_KIND_MASK = 0x0FF,
    PV_ARG_REQUIRED = 0x100,
    PV_ARG_KW_ONLY = 0x200,
};

union pv_arg_val_t {
    bool u_bool;
    pv_int_t u_int;
    pv_obj_t u_obj;
    pv_rom_obj_t u_rom_obj;
};

// One accepted argument, in order.
struct pv_arg_t {
    uint16_t qst;
    uint16_t flags;
    pv_arg_val_t defval;
};

void pv_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
// Parses n_pos positional arguments and the keyword map into one value per entry.
void pv_arg_parse_all(size_t n_pos, const pv_obj_t *pos, pv_map_t *kws, size_t n_allowed, const pv_arg_t *allowed,
                      pv_arg_val_t *out_vals);
// The same with the key/value pairs following the positional arguments in args.
void pv_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const pv_obj_t *args, size_t n_allowed,
                               const pv_arg_t *allowed, pv_arg_val_t *out_vals);

// Validators: each returns its first argument when valid.
pv_int_t pv_arg_validate_int_min(pv_int_t i, pv_int_t min, qstr arg_name);
pv_int_t pv_arg_validate_int_range(pv_int_t i, pv_int_t min, pv_int_t max, qstr arg_name);
pv_int_t pv_arg_validate_length_min(pv_int_t length, pv_int_t min, qstr arg_name);
pv_int_t pv_arg_validate_length(pv_int_t length, pv_int_t length_required, qstr arg_name);
pv_int_t pv_arg_validate_index_range(pv_int_t index, pv_int_t min, pv_int_t max, qstr arg_name);
// Exact type match (no subclasses); not for bool, int, str or None.
pv_obj_t pv_arg_validate_type(pv_obj_t obj, const pv_obj_type_t *type, qstr arg_name);
pv_obj_t pv_arg_validate_type_or_none(pv_obj_t obj, const pv_obj_type_t *type, qstr arg_name);
pv_int_t pv_arg_validate_type_int(pv_obj_t obj, qstr arg_name);
[[noreturn]] void pv_arg_error_invalid(qstr arg_name);
[[noreturn]] void pv_arg_error_unimpl_kw(void);
