// Generators and coroutines: the function types of bytecode whose code yields (a
// generator function, an async def), the instances calling them creates, and the
// resume operation that runs an instance's own code state until its next yield.
#pragma once

#include <stddef.h>

#include "py/objfun.h"

// The function types: the record is a bytecode function's (pv_obj_fun_bc_t); only
// the call differs, which creates an instance instead of running the body.
extern const pv_obj_type_t pv_type_gen_wrap;
extern const pv_obj_type_t pv_type_coro_wrap;

// The instance types: `generator` and `coroutine`.
extern const pv_obj_type_t pv_type_gen_instance;
extern const pv_obj_type_t pv_type_coro_instance;

// A generator or coroutine. pend_exc is None while the instance is idle, null while
// its code runs (so a resume from inside is refused), or an exception queued by
// pend_throw(). The code state is stored inline, sized from the prelude; a null ip
// in it marks a finished instance.
struct pv_obj_gen_instance_t {
    pv_obj_base_t base;
    pv_obj_t pend_exc;
    pv_code_state_t code_state;
};

// The call slot of both function types: binds the arguments (so argument errors are
// raised at the call) and returns the new instance, with none of the body run.
pv_obj_t gen_wrap_call(pv_obj_t self_in, size_t n_args, size_t n_kw, const pv_obj_t *args);

// Whether o is a generator or a coroutine instance.
// Inline: the interpreter asks it on every yield from.
inline bool pv_obj_is_gen_instance(pv_obj_t o) {
    return pv_obj_is_type(o, &pv_type_gen_instance) || pv_obj_is_type(o, &pv_type_coro_instance);
}

// Runs the instance until it yields, returns or raises. Exactly one of send_value and
// throw_value is given (throw_value may be an exception class). The yielded value,
// the returned value or the exception is stored in *ret_val; a StopIteration escaping
// the code comes back as RuntimeError.
pv_vm_return_kind_t pv_obj_gen_resume(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value, pv_obj_t *ret_val);

// Resumes and turns the outcome into a value: a yield gives its value, an exception is
// raised, and a return either raises StopIteration carrying the returned value (when
// raise_stop_iteration) or stores it in stop_iteration_arg and returns the null word.
pv_obj_t gen_resume_and_raise(pv_obj_t self_in, pv_obj_t send_value, pv_obj_t throw_value,
                              bool raise_stop_iteration);
