// Argument checking for native functions: the count check behind the native call
// slots, the table-driven parser, and the validators.
#include "py/argcheck.h"

#include "py/objexcept.h"
#include "py/runtime.h"

// Guards native functions against bad calls: wrong argument counts, unknown or missing arguments,
// and values outside a permitted range, length or type. The count check unpacks limits from one
// signature word and looks at numbers alone, never at keyword names. The parser walks a table of
// accepted arguments and fills one output value per entry, from a positional, a keyword or the
// default; the array form wraps its trailing pairs in a map and calls it. Validators hand a good
// value back, so they can sit inside an expression. Every failure leaves by raising.
void pv_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // The word holds the minimum from bit 17 up, the maximum in bits 1 to 16 and the keyword flag
    // in bit 0. For example 131078 is (1 << 17) + (3 << 1): one to three positional arguments, no
    // keywords.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    bool takes_kw = sig & 1;
    if (n_kw > 0 && !takes_kw) {
        pv_raise_TypeError(PV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            pv_raise_TypeError_varg(PV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

[[noreturn]] static void raise_extra_positional(void) {
    pv_raise_TypeError(PV_ERROR_TEXT("extra positional arguments given"));
}

// Entry i takes pos[i] while positionals last, then its keyword, then its default. out_vals needs
// room for n_allowed values, and a raise midway leaves the later ones unwritten.
void pv_arg_parse_all(size_t n_pos, const pv_obj_t *pos, pv_map_t *kws, size_t n_allowed, const pv_arg_t *allowed,
                      pv_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        pv_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & PV_ARG_KW_ONLY) {
                raise_extra_positional();
            }
            pos_found++;
            given = pos[i];
        } else {
            pv_map_elem_t *elem = kws == nullptr ? nullptr
                                                 : pv_map_lookup(kws, PV_OBJ_NEW_QSTR(allowed[i].qst), PV_MAP_LOOKUP);
            if (elem == nullptr) {
                if (allowed[i].flags & PV_ARG_REQUIRED) {
                    pv_raise_TypeError_varg(PV_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied without conversion, so a table must set the union member
                // that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = elem->value;
        }
        // Masking drops the required and keyword-only bits: flags 0x302 select kind 0x002, an
        // integer.
        switch (allowed[i].flags & PV_ARG_KIND_MASK) {
            case PV_ARG_BOOL:
                out_vals[i].u_bool = pv_obj_is_true(given);
                break;
            case PV_ARG_INT:
                out_vals[i].u_int = pv_obj_get_int(given);
                break;
            default:
                PV_ASSERT((allowed[i].flags & PV_ARG_KIND_MASK) == PV_ARG_OBJ);
                out_vals[i].u_obj = given;
                break;
        }
    }
    // The loop stops at n_allowed, so three positionals against two entries give pos_found 2 and
    // end here.
    if (pos_found < n_pos) {
        raise_extra_positional();
    }
    if (kws != nullptr && kws_found < kws->used) {
        // Either a name no entry has, or a keyword repeating a positional argument.
        for (size_t k = 0; k < kws->alloc; k++) {
            // An ordered table fills its first `used` slots; otherwise there may be gaps, so each
            // allocated slot is tested.
            bool live = kws->is_ordered ? k < kws->used : pv_map_slot_is_filled(kws, k);
            if (!live) {
                continue;
            }
            pv_obj_t key = kws->table[k].key;
            bool known = false;
            // The search starts after the positionals. With entries a and b, a call f(1, a=2)
            // finds no match for a and reports it as unexpected.
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (key == PV_OBJ_NEW_QSTR(allowed[i].qst)) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                pv_raise_TypeError_varg(PV_ERROR_TEXT("unexpected keyword argument '%q'"), pv_obj_str_get_qstr(key));
            }
        }
        // Reached when each name is acceptable but the totals still differ, as when one keyword is
        // passed twice.
        pv_raise_TypeError(PV_ERROR_TEXT("extra keyword arguments given"));
    }
}

void pv_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const pv_obj_t *args, size_t n_allowed,
                               const pv_arg_t *allowed, pv_arg_val_t *out_vals) {
    pv_map_t kw_args;
    // Each pair is two consecutive objects: with n_pos 2 and n_kw 1, args[2] is the key and
    // args[3] its value.
    pv_map_init_fixed_table(&kw_args, n_kw, (const pv_rom_map_elem_t *)(args + n_pos));
    pv_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- validators ----------------------------------------------------------------------

pv_int_t pv_arg_validate_int_min(pv_int_t i, pv_int_t min, qstr arg_name) {
    if (i < min) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

// Both bounds are inclusive: for 0-255, 255 passes and 256 raises.
pv_int_t pv_arg_validate_int_range(pv_int_t i, pv_int_t min, pv_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

pv_int_t pv_arg_validate_length_min(pv_int_t length, pv_int_t min, qstr arg_name) {
    if (length < min) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

pv_int_t pv_arg_validate_length(pv_int_t length, pv_int_t length_required, qstr arg_name) {
    if (length != length_required) {
        pv_raise_ValueError_varg(PV_ERROR_TEXT("%q length must be %d"), arg_name, (int)length_required);
    }
    return length;
}

// Raises IndexError, not ValueError, and doesn't wrap negative indexes: with min 0, -1 is out of
// range.
pv_int_t pv_arg_validate_index_range(pv_int_t index, pv_int_t min, pv_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        pv_raise_IndexError_varg(PV_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

pv_obj_t pv_arg_validate_type(pv_obj_t obj, const pv_obj_type_t *type, qstr arg_name) {
    if (pv_obj_get_type(obj) != type) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                pv_obj_get_type_name(obj));
    }
    return obj;
}

// None is returned unchanged, so the caller must test for it before using the result as the given
// type.
pv_obj_t pv_arg_validate_type_or_none(pv_obj_t obj, const pv_obj_type_t *type, qstr arg_name) {
    if (obj != pv_const_none && pv_obj_get_type(obj) != type) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)PV_QSTR_None, pv_obj_get_type_name(obj));
    }
    return obj;
}

pv_int_t pv_arg_validate_type_int(pv_obj_t obj, qstr arg_name) {
    pv_int_t value;
    // Small integers are tested separately from objects of the int type; either form is accepted.
    if (!pv_obj_is_type(obj, &pv_type_int) && !pv_obj_is_small_int(obj)) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)PV_QSTR_int,
                                pv_obj_get_type_name(obj));
    }
    value = pv_obj_get_int(obj);
    return value;
}

void pv_arg_error_invalid(qstr arg_name) {
    pv_raise_ValueError_varg(PV_ERROR_TEXT("Invalid %q"), arg_name);
}

void pv_arg_error_unimpl_kw(void) {
    pv_raise_NotImplementedError(PV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
