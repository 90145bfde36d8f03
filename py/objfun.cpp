// Function objects: the native function types (fixed arity 0 to 3, or a range of
// arguments with or without keywords), checked native methods, and bytecode functions
// with their call slot and the binding of call arguments into a code state.
#include "py/objfun.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/bc.h"
#include "py/objgenerator.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/stackctrl.h"

// ---- native functions ----------------------------------------------------------------
// A fixed-arity function checks its arguments only when the count is not the one it
// takes (the check then raises as it always did).

#define NATIVE_FUN_FLAGS (PV_TYPE_FLAG_BINDS_SELF | PV_TYPE_FLAG_BUILTIN_FUN)

static const pv_obj_fun_builtin_fixed_t *fixed_fun(pv_obj_t self_in) {
    return (const pv_obj_fun_builtin_fixed_t *)PV_OBJ_TO_PTR(self_in);
}

static pv_obj_t fun_builtin_0_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    (void)args;
    if (n_args != 0 || n_kw != 0) {
        pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(0, 0, false));
    }
    return fixed_fun(self_in)->fun._0();
}

static pv_obj_t fun_builtin_1_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    if (n_args != 1 || n_kw != 0) {
        pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(1, 1, false));
    }
    return fixed_fun(self_in)->fun._1(args[0]);
}

static pv_obj_t fun_builtin_2_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    if (n_args != 2 || n_kw != 0) {
        pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(2, 2, false));
    }
    return fixed_fun(self_in)->fun._2(args[0], args[1]);
}

static pv_obj_t fun_builtin_3_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    if (n_args != 3 || n_kw != 0) {
        pv_arg_check_num_sig(n_args, n_kw, PV_OBJ_FUN_MAKE_SIG(3, 3, false));
    }
    return fixed_fun(self_in)->fun._3(args[0], args[1], args[2]);
}

// A call that takes keywords, or whose count has to be checked: out of line, so that
// the plain call in range needs no frame of its own.
[[gnu::noinline]] static pv_obj_t fun_builtin_var_call_checked(const pv_obj_fun_builtin_var_t *self, size_t n_args,
                                                               size_t n_kw, const pv_obj_t *args) {
    pv_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The key/value pairs after the positional arguments are read as a fixed map.
        pv_map_t kw_args;
        pv_map_init_fixed_table(&kw_args, n_kw, (const pv_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

static pv_obj_t fun_builtin_var_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_fun_builtin_var_t *self = (const pv_obj_fun_builtin_var_t *)PV_OBJ_TO_PTR(self_in);
    uint32_t sig = self->sig;
    // No keywords, no keyword map, and a count within the range (one unsigned compare
    // covers both ends): nothing to check.
    size_t n_args_min = sig >> 17;
    if ((n_kw | (sig & 1)) == 0 && n_args - n_args_min <= ((sig >> 1) & 0xFFFF) - n_args_min) {
        return self->fun.var(n_args, args);
    }
    return fun_builtin_var_call_checked(self, n_args, n_kw, args);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_0, PV_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_0_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_1, PV_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_1_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_2, PV_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_2_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_3, PV_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_3_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_builtin_var, PV_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_var_call);

// ---- checked functions ---------------------------------------------------------------------

static pv_obj_t checked_fun_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    const pv_obj_checked_fun_t *self = (const pv_obj_checked_fun_t *)PV_OBJ_TO_PTR(self_in);
    if (n_args > 0 && pv_obj_get_type(args[0]) != self->type) {
        pv_raise_TypeError_varg(PV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)PV_QSTR_self,
                                (qstr)self->type->name, pv_obj_get_type_name(args[0]));
    }
    return pv_call_function_n_kw(self->fun, n_args, n_kw, args);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_checked_fun, PV_QSTR_function, PV_TYPE_FLAG_BINDS_SELF, call, checked_fun_call);

pv_obj_t pv_obj_new_checked_fun(const pv_obj_type_t *type, pv_obj_t fun) {
    pv_obj_checked_fun_t *o = pv_obj_malloc(pv_obj_checked_fun_t, &pv_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return PV_OBJ_FROM_PTR(o);
}

// ---- bytecode functions ------------------------------------------------------------------

static qstr fun_bc_name(const pv_obj_fun_bc_t *fun) {
    const uint8_t *ip = fun->bytecode;
    pv_bc_signature_t sig;
    pv_bc_decode_signature(&ip, &sig);
    uint32_t n_info, n_cell;
    pv_bc_decode_sizes(&ip, &n_info, &n_cell);
    return fun->context->constants.qstr_table[pv_decode_uint_value(ip)];
}

qstr pv_obj_fun_get_name(pv_obj_t fun) {
    if (pv_obj_is_type(fun, &pv_type_closure)) {
        fun = ((const pv_obj_closure_t *)PV_OBJ_TO_PTR(fun))->fun;
    }
    return fun_bc_name((const pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(fun));
}

static void fun_bc_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_cprintf(print, PV_ERROR_TEXT("<function %q at %p>"), pv_obj_fun_get_name(self_in), PV_OBJ_TO_PTR(self_in));
}

void fun_bc_attr(pv_obj_t self_in, qstr attr, pv_obj_t *dest) {
    if (dest[0] != PV_OBJ_NULL) {
        return;
    }
    const pv_obj_fun_bc_t *self = (const pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(self_in);
    if (attr == PV_QSTR___name__) {
        dest[0] = PV_OBJ_NEW_QSTR(fun_bc_name(self));
    } else if (attr == PV_QSTR___globals__) {
        dest[0] = PV_OBJ_FROM_PTR(self->context->module.globals);
    }
}

// ---- the prelude as a call needs it ---------------------------------------------------------

// The signature and sizes of a function's code, and where its source info starts.
struct call_prelude_t {
    pv_bc_signature_t sig;
    uint32_t n_info;
    uint32_t n_cell;
    const uint8_t *source_info;
};

// Decoded preludes of recently called code. The signature and the sizes are two
// self-delimiting byte sequences (bit 7 marks every byte but the last of each), so
// comparing the code's first bytes with an entry's, byte by byte, either meets a
// difference within the code's own prelude or proves the same prelude: an entry is
// never trusted for what its pointer says, only for its bytes, and a comparison
// never reads past the prelude of the code at hand.
constexpr size_t PRELUDE_CACHE_SIZE = 16;
constexpr size_t PRELUDE_CACHE_BYTES = 8;
struct prelude_cache_entry_t {
    uint8_t len;  // 0: empty
    uint8_t bytes[PRELUDE_CACHE_BYTES];
    pv_bc_signature_t sig;
    uint32_t n_info;
    uint32_t n_cell;
};
static prelude_cache_entry_t prelude_cache[PRELUDE_CACHE_SIZE];

__attribute__((always_inline)) static inline void decode_call_prelude(const uint8_t *code, call_prelude_t *out) {
    uintptr_t h = (uintptr_t)code;
    prelude_cache_entry_t *entry = &prelude_cache[(h ^ (h >> 4) ^ (h >> 9)) & (PRELUDE_CACHE_SIZE - 1)];
    size_t len = entry->len;
    size_t i = 0;
    while (i < len && code[i] == entry->bytes[i]) {
        i++;
    }
    if (i == len && len != 0) {
        out->sig = entry->sig;
        out->n_info = entry->n_info;
        out->n_cell = entry->n_cell;
        out->source_info = code + len;
        return;
    }
    const uint8_t *ip = code;
    pv_bc_decode_signature(&ip, &out->sig);
    pv_bc_decode_sizes(&ip, &out->n_info, &out->n_cell);
    out->source_info = ip;
    size_t n = (size_t)(ip - code);
    if (n <= PRELUDE_CACHE_BYTES) {
        entry->len = (uint8_t)n;
        memcpy(entry->bytes, code, n);
        entry->sig = out->sig;
        entry->n_info = out->n_info;
        entry->n_cell = out->n_cell;
    }
}

static void setup_code_state(pv_code_state_t *code_state, const call_prelude_t *prelude, size_t n_args, size_t n_kw,
                             const pv_obj_t *args);

PV_CALL_SHORT_LOOPS
pv_obj_t fun_bc_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_cstack_check();
    pv_obj_fun_bc_t *self = (pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(self_in);
    call_prelude_t prelude;
    decode_call_prelude(self->bytecode, &prelude);

    pv_code_state_t *code_state =
        (pv_code_state_t *)pv_pystack_alloc(pv_code_state_size(prelude.sig.n_state, prelude.sig.n_exc_stack));
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)prelude.sig.n_state;
    setup_code_state(code_state, &prelude, n_args, n_kw, args);

    code_state->old_globals = pv_globals_get();
    pv_globals_set(self->context->module.globals);
    pv_vm_return_kind_t kind = pv_execute_bytecode(code_state, PV_OBJ_NULL);
    pv_globals_set(code_state->old_globals);

    pv_obj_t result = kind == PV_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    pv_pystack_free(code_state);
    if (kind != PV_VM_RETURN_NORMAL) {
        PV_ASSERT(kind == PV_VM_RETURN_EXCEPTION);
        pv_raise_obj(result);
    }
    return result;
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_fun_bc, PV_QSTR_function, PV_TYPE_FLAG_BINDS_SELF,
    print, fun_bc_print, attr, fun_bc_attr, call, fun_bc_call);

pv_obj_t pv_obj_new_fun_bc(const pv_obj_t *def_args, const uint8_t *bytecode, const pv_module_context_t *context,
                           pv_raw_code_t *const *child_table) {
    size_t n_def = 0;
    size_t n_extra = 0;
    const pv_obj_tuple_t *pos_defaults = nullptr;
    if (def_args != nullptr) {
        if (def_args[0] != PV_OBJ_NULL) {
            pos_defaults = (const pv_obj_tuple_t *)PV_OBJ_TO_PTR(def_args[0]);
            n_def = pos_defaults->len;
        }
        if (def_args[1] != PV_OBJ_NULL) {
            n_extra = 1;
        }
    }
    pv_obj_fun_bc_t *o = pv_obj_malloc_var(pv_obj_fun_bc_t, pv_obj_t, n_def + n_extra, &pv_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = bytecode;
    if (n_def > 0) {
        memcpy(o->extra_args, pos_defaults->items, n_def * sizeof(pv_obj_t));
    }
    if (n_extra > 0) {
        o->extra_args[n_def] = def_args[1];
    }
    return PV_OBJ_FROM_PTR(o);
}

pv_obj_t pv_make_function_from_raw_code(const pv_raw_code_t *rc, const pv_module_context_t *context,
                                        const pv_obj_t *def_args) {
    PV_ASSERT(rc->kind == PV_CODE_BYTECODE);
    pv_obj_t fun = pv_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // Code that yields keeps the function record; its type makes a call create a
    // generator (or coroutine) instead of running the body.
    if (rc->flags & PV_RAW_CODE_FLAG_GENERATOR) {
        ((pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(fun))->base.type =
            (rc->flags & PV_RAW_CODE_FLAG_ASYNC) ? &pv_type_coro_wrap : &pv_type_gen_wrap;
    }
    return fun;
}

// ---- argument binding ----------------------------------------------------------------------

[[noreturn]] static void raise_positional_count(size_t expected, size_t given) {
    pv_raise_TypeError_varg(PV_ERROR_TEXT("function takes %d positional arguments but %d were given"), (int)expected,
                            (int)given);
}

void pv_setup_code_state(pv_code_state_t *code_state, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    call_prelude_t prelude;
    decode_call_prelude(code_state->fun_bc->bytecode, &prelude);
    setup_code_state(code_state, &prelude, n_args, n_kw, args);
}

// The binding itself, given the decoded prelude (a call decodes it once, for the
// frame size and for this). Only the parts of the prelude a call needs are decoded:
// the signature, the sizes (where the cells and the first instruction are) and, for
// keyword arguments, the parameter names.
PV_CALL_SHORT_LOOPS
__attribute__((always_inline)) static inline void setup_code_state(pv_code_state_t *code_state,
                                                                   const call_prelude_t *prelude, size_t n_args,
                                                                   size_t n_kw, const pv_obj_t *args) {
    pv_obj_fun_bc_t *self = code_state->fun_bc;
    const pv_bc_signature_t sig = prelude->sig;
    const uint32_t n_cell = prelude->n_cell;
    const uint8_t *source_info = prelude->source_info;
    const uint8_t *closure_info = source_info + prelude->n_info;
    const size_t n_state = code_state->n_state;
    const size_t n_pos = sig.n_pos_args;
    const size_t n_kwonly = sig.n_kwonly_args;
    const size_t n_def = sig.n_def_pos_args;
    const uint32_t scope_flags = sig.scope_flags;

    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // Every word starts null (unbound locals, an empty value stack) except, in a call
    // by position only that binds every parameter from the arguments and defaults,
    // the parameters at the top: they are filled below before anything can allocate
    // or raise (the collector scans the frame).
    const bool positional_only = n_kw == 0 && !(scope_flags & PV_SCOPE_HAS_KW_DEFAULTS);
    const bool binds_all = positional_only && n_args <= n_pos && n_args + n_def >= n_pos;
    const size_t n_cleared = n_state - (binds_all ? n_pos : 0);
    for (size_t i = 0; i < n_cleared; i++) {
        code_state->state[i] = PV_OBJ_NULL;
    }
    // Local i is fastn[-i].
    pv_obj_t *fastn = &code_state->state[n_state - 1];
    if (binds_all && n_args == n_pos && n_kwonly == 0 &&
        !(scope_flags & (PV_SCOPE_HAS_VARARGS | PV_SCOPE_HAS_VARKW))) {
        // The usual call: exactly the positional parameters, nothing else to bind.
        for (size_t i = 0; i < n_args; i++) {
            fastn[-(pv_int_t)i] = args[i];
        }
    } else {
        const pv_obj_t *defaults = self->extra_args;
        size_t star_local = n_pos + n_kwonly;
        size_t dbl_star_local = star_local + ((scope_flags & PV_SCOPE_HAS_VARARGS) ? 1 : 0);

        size_t n_given_pos = n_args;
        if (n_args > n_pos) {
            if (!(scope_flags & PV_SCOPE_HAS_VARARGS)) {
                raise_positional_count(n_pos, n_args);
            }
            fastn[-(pv_int_t)star_local] = pv_obj_new_tuple(n_args - n_pos, args + n_pos);
            n_given_pos = n_pos;
        } else if (scope_flags & PV_SCOPE_HAS_VARARGS) {
            fastn[-(pv_int_t)star_local] = pv_const_empty_tuple;
        }

        if (positional_only) {
            // Fast path: positional arguments only, no name lookups.
            if (n_given_pos < n_pos - n_def) {
                raise_positional_count(n_pos - n_def, n_args);
            }
            for (size_t i = n_given_pos; i < n_pos; i++) {
                fastn[-(pv_int_t)i] = defaults[i - (n_pos - n_def)];
            }
            for (size_t i = 0; i < n_given_pos; i++) {
                fastn[-(pv_int_t)i] = args[i];
            }
            if (n_kwonly > 0) {
                pv_raise_TypeError(PV_ERROR_TEXT("function missing keyword-only argument"));
            }
            if (scope_flags & PV_SCOPE_HAS_VARKW) {
                fastn[-(pv_int_t)dbl_star_local] = pv_obj_new_dict(0);
            }
        } else {
            for (size_t i = 0; i < n_given_pos; i++) {
                fastn[-(pv_int_t)i] = args[i];
            }
            pv_obj_t dict = PV_OBJ_NULL;
            if (scope_flags & PV_SCOPE_HAS_VARKW) {
                dict = pv_obj_new_dict(n_kw);
                fastn[-(pv_int_t)dbl_star_local] = dict;
            }
            const qstr_short_t *qstr_table = self->context->constants.qstr_table;
            // The parameter names follow the simple name in the source info.
            const uint8_t *const param_names = pv_decode_uint_skip(source_info);
            for (size_t k = 0; k < n_kw; k++) {
                pv_obj_t key = args[n_args + 2 * k];
                pv_obj_t value = args[n_args + 2 * k + 1];
                // Keyword names from call sites are interned already.
                qstr name = pv_obj_is_qstr(key) ? PV_OBJ_QSTR_VALUE(key) : pv_obj_str_get_qstr(key);
                const uint8_t *arg_names = param_names;
                bool found = false;
                for (size_t p = 0; p < n_pos + n_kwonly; p++) {
                    qstr param = qstr_table[pv_decode_uint(&arg_names)];
                    if (param != name) {
                        continue;
                    }
                    if (fastn[-(pv_int_t)p] != PV_OBJ_NULL) {
                        pv_raise_TypeError_varg(PV_ERROR_TEXT("function got multiple values for argument '%q'"), name);
                    }
                    fastn[-(pv_int_t)p] = value;
                    found = true;
                    break;
                }
                if (found) {
                    continue;
                }
                if (dict == PV_OBJ_NULL) {
                    pv_raise_TypeError_varg(PV_ERROR_TEXT("unexpected keyword argument '%q'"), name);
                }
                pv_obj_dict_store(dict, PV_OBJ_NEW_QSTR(name), value);
            }

            for (size_t i = 0; i < n_pos; i++) {
                if (fastn[-(pv_int_t)i] != PV_OBJ_NULL) {
                    continue;
                }
                if (i < n_pos - n_def) {
                    pv_raise_TypeError_varg(PV_ERROR_TEXT("function missing required positional argument #%d"),
                                            (int)(i + 1));
                }
                fastn[-(pv_int_t)i] = defaults[i - (n_pos - n_def)];
            }
            if (n_kwonly > 0) {
                pv_obj_t kw_defaults = (scope_flags & PV_SCOPE_HAS_KW_DEFAULTS) ? defaults[n_def] : PV_OBJ_NULL;
                const uint8_t *arg_names = param_names;
                for (size_t p = 0; p < n_pos; p++) {
                    arg_names = pv_decode_uint_skip(arg_names);
                }
                for (size_t i = n_pos; i < n_pos + n_kwonly; i++) {
                    qstr name = qstr_table[pv_decode_uint(&arg_names)];
                    if (fastn[-(pv_int_t)i] != PV_OBJ_NULL) {
                        continue;
                    }
                    pv_map_elem_t *elem = nullptr;
                    if (kw_defaults != PV_OBJ_NULL) {
                        elem = pv_map_lookup(pv_obj_dict_get_map(kw_defaults), PV_OBJ_NEW_QSTR(name), PV_MAP_LOOKUP);
                    }
                    if (elem == nullptr) {
                        pv_raise_TypeError_varg(PV_ERROR_TEXT("function missing required keyword argument '%q'"), name);
                    }
                    fastn[-(pv_int_t)i] = elem->value;
                }
            }
        }

    }

    // Locals captured by inner functions live in cells.
    for (uint32_t i = 0; i < n_cell; i++) {
        size_t local = closure_info[i];
        fastn[-(pv_int_t)local] = pv_obj_new_cell(fastn[-(pv_int_t)local]);
    }
    code_state->ip = closure_info + n_cell;
}
