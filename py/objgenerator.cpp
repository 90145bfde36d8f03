// Generators and coroutines.
//
// Calling a generator function allocates one heap record holding the instance and a
// complete code state (state words and exception stack, sized from the prelude) and
// binds the arguments into it. Each resume runs the interpreter on that state: a
// yield leaves ip, sp and the exception-stack depth saved in it, and the next resume
// stores the sent value at sp (where the yield left its value) and continues. The
// value stack is empty only before the first resume, which is how a just-started
// generator is told from a suspended one.
#include "py/objgenerator.h"

#include "py/bc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---- the function types -------------------------------------------------------------

pv_obj_t gen_wrap_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args) {
    pv_obj_fun_bc_t *fun = (pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(self_in);
    const uint8_t *ip = fun->bytecode;
    pv_bc_signature_t sig;
    pv_bc_decode_signature(&ip, &sig);
    const pv_obj_type_t *type = pv_obj_is_type(self_in, &pv_type_gen_wrap) ? &pv_type_gen_instance : &pv_type_coro_instance;
    pv_obj_gen_instance_t *gen = (pv_obj_gen_instance_t *)pv_obj_malloc_helper(
        offsetof(pv_obj_gen_instance_t, code_state) + pv_code_state_size(sig.n_state, sig.n_exc_stack), type);
    gen->pend_exc = pv_const_none;
    gen->code_state.fun_bc = fun;
    gen->code_state.n_state = (uint16_t)sig.n_state;
    pv_setup_code_state(&gen->code_state, n_args, n_kw, args);
    return PV_OBJ_FROM_PTR(gen);
}

PV_DEFINE_CONST_OBJ_TYPE(pv_type_gen_wrap, PV_QSTR_generator, PV_TYPE_FLAG_BINDS_SELF,
    attr, fun_bc_attr, call, gen_wrap_call);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_coro_wrap, PV_QSTR_coroutine, PV_TYPE_FLAG_BINDS_SELF,
    attr, fun_bc_attr, call, gen_wrap_call);

// ---- resuming -------------------------------------------------------------------------

static pv_obj_gen_instance_t *gen_instance(pv_obj_t self_in) {
    return (pv_obj_gen_instance_t *)PV_OBJ_TO_PTR(self_in);
}

[[noreturn]] static void raise_already_executing(void) {
    pv_raise_ValueError(PV_ERROR_TEXT("generator already executing"));
}

// The resume itself, without the native stack check: for callers that have just made
// it (the iterator protocol's entry points check before they call the iternext slot).
static pv_vm_return_kind_t gen_resume_unchecked(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value,
                                                pv_obj_t *ret_val) {
    // While the code runs the interpreter holds only pointers into this record, which
    // the collector does not follow: keep the record's own address on the stack.
    pv_obj_gen_instance_t *volatile self_root = gen_instance(self_in);
    pv_obj_gen_instance_t *self = self_root;
    pv_code_state_t *code_state = &self->code_state;

    if (code_state->ip == nullptr) {
        *ret_val = pv_const_none;
        return PV_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == PV_OBJ_NULL) {
        raise_already_executing();
    }
    if (code_state->sp == &code_state->state[0] - 1) {
        if (send_value != PV_OBJ_NULL && send_value != pv_const_none) {
            pv_raise_TypeError(PV_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else if (send_value != PV_OBJ_NULL) {
        *code_state->sp = send_value;
    }
    pv_obj_t inject_exc = self->pend_exc != pv_const_none ? self->pend_exc : throw_value;

    self->pend_exc = PV_OBJ_NULL;
    code_state->old_globals = pv_globals_get();
    pv_globals_set(code_state->fun_bc->context->module.globals);
    pv_vm_return_kind_t kind = pv_execute_bytecode(code_state, inject_exc);
    pv_globals_set(code_state->old_globals);
    self->pend_exc = pv_const_none;

    switch (kind) {
        case PV_VM_RETURN_YIELD:
            // The generator keeps no hold on the value it handed out.
            *ret_val = *code_state->sp;
            *code_state->sp = pv_const_none;
            break;
        case PV_VM_RETURN_NORMAL:
            code_state->ip = nullptr;
            *ret_val = *code_state->sp;
            break;
        default: {
            code_state->ip = nullptr;
            pv_obj_t exc = code_state->state[0];
            if (pv_obj_exception_match(exc, &pv_type_StopIteration)) {
                // Inside a generator StopIteration is an error, not a way to end it.
                exc = pv_obj_new_exception_msg(&pv_type_RuntimeError, PV_ERROR_TEXT("generator raised StopIteration"));
            }
            *ret_val = exc;
            break;
        }
    }
    return kind;
}

pv_vm_return_kind_t pv_obj_gen_resume(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value,
                                      pv_obj_t *ret_val) {
    pv_cstack_check();
    return gen_resume_unchecked(self_in, send_value, throw_value, ret_val);
}

// A return becomes StopIteration (raised, or the null word with stop_iteration_arg set),
// an exception is raised, a yield gives its value.
static inline pv_obj_t gen_outcome(pv_vm_return_kind_t kind, pv_obj_t ret, bool raise_stop_iteration) {
    switch (kind) {
        case PV_VM_RETURN_YIELD:
            return ret;
        case PV_VM_RETURN_NORMAL: {
            pv_obj_t arg = ret == pv_const_none ? PV_OBJ_NULL : ret;
            if (raise_stop_iteration) {
                pv_raise_StopIteration(arg);
            }
            PV_STATE_THREAD(stop_iteration_arg) = arg;
            return PV_OBJ_STOP_ITERATION;
        }
        default:
            pv_raise_obj(ret);
    }
}

pv_obj_t gen_resume_and_raise(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value,
                              bool raise_stop_iteration) {
    pv_obj_t ret;
    pv_vm_return_kind_t kind = pv_obj_gen_resume(self_in, send_value, throw_value, &ret);
    return gen_outcome(kind, ret, raise_stop_iteration);
}

// ---- the instance types ---------------------------------------------------------------

// The iternext slot is only called through pv_iternext, pv_iternext_allow_raise and
// pv_resume, which have each just checked the native stack.
static pv_obj_t gen_instance_iternext(pv_obj_t self_in) {
    pv_obj_t ret;
    pv_vm_return_kind_t kind = gen_resume_unchecked(self_in, pv_const_none, PV_OBJ_NULL, &ret);
    return gen_outcome(kind, ret, false);
}

static void gen_instance_print(const pv_print_t *print, pv_obj_t self_in, pv_print_kind_t kind) {
    (void)kind;
    pv_obj_gen_instance_t *self = gen_instance(self_in);
    pv_rom_error_text_t fmt = pv_obj_is_type(self_in, &pv_type_gen_instance)
                                  ? PV_ERROR_TEXT("<generator object '%q' at %p>")
                                  : PV_ERROR_TEXT("<coroutine object '%q' at %p>");
    pv_cprintf(print, fmt, pv_obj_fun_get_name(PV_OBJ_FROM_PTR(self->code_state.fun_bc)), self);
}

static pv_obj_t gen_instance_send(pv_obj_t self_in, pv_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, PV_OBJ_NULL, true);
}
static PV_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type[, value]): a second argument other than None is what is thrown, else the
// first; a class is instantiated by the interpreter when it raises it.
static pv_obj_t gen_instance_throw(size_t n_args, const pv_obj_t *args) {
    pv_obj_t exc = (n_args > 2 && args[2] != pv_const_none) ? args[2] : args[1];
    return gen_resume_and_raise(args[0], PV_OBJ_NULL, exc, true);
}
static PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 3, gen_instance_throw);

// A fresh GeneratorExit for every close(): a shared one would carry its traceback
// from one close to the next, and nothing would keep that traceback alive.
static pv_obj_t gen_instance_close(pv_obj_t self_in) {
    pv_obj_t ret;
    switch (pv_obj_gen_resume(self_in, PV_OBJ_NULL, pv_obj_new_exception(&pv_type_GeneratorExit), &ret)) {
        case PV_VM_RETURN_YIELD:
            pv_raise_RuntimeError(PV_ERROR_TEXT("generator ignored GeneratorExit"));
        case PV_VM_RETURN_EXCEPTION:
            if (!pv_obj_exception_match(ret, &pv_type_GeneratorExit)) {
                pv_raise_obj(ret);
            }
            return pv_const_none;
        default:
            return pv_const_none;
    }
}
static PV_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static pv_obj_t gen_instance_pend_throw(pv_obj_t self_in, pv_obj_t exc) {
    pv_obj_gen_instance_t *self = gen_instance(self_in);
    if (self->pend_exc == PV_OBJ_NULL) {
        raise_already_executing();
    }
    pv_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static PV_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

// A coroutine is its own awaitable.
static pv_obj_t coro_instance_await(pv_obj_t self_in) {
    return self_in;
}
static PV_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

#define GEN_INSTANCE_METHODS \
    {PV_ROM_QSTR(PV_QSTR_close), PV_ROM_PTR(&gen_instance_close_obj)}, \
    {PV_ROM_QSTR(PV_QSTR_send), PV_ROM_PTR(&gen_instance_send_obj)}, \
    {PV_ROM_QSTR(PV_QSTR_throw), PV_ROM_PTR(&gen_instance_throw_obj)}, \
    {PV_ROM_QSTR(PV_QSTR_pend_throw), PV_ROM_PTR(&gen_instance_pend_throw_obj)},

static const pv_rom_map_elem_t gen_instance_locals_dict_table[] = {GEN_INSTANCE_METHODS};
static PV_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const pv_rom_map_elem_t coro_instance_locals_dict_table[] = {
    GEN_INSTANCE_METHODS
    {PV_ROM_QSTR(PV_QSTR___await__), PV_ROM_PTR(&coro_instance_await_obj)},
};
static PV_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

PV_DEFINE_CONST_OBJ_TYPE(pv_type_gen_instance, PV_QSTR_generator, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    print, gen_instance_print, iternext, gen_instance_iternext, locals_dict, &gen_instance_locals_dict);
PV_DEFINE_CONST_OBJ_TYPE(pv_type_coro_instance, PV_QSTR_coroutine, PV_TYPE_FLAG_ITER_IS_ITERNEXT,
    print, gen_instance_print, iternext, gen_instance_iternext, locals_dict, &coro_instance_locals_dict);
