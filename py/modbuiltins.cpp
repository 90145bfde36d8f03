// The builtins module: its table of types, constants, functions and exception classes,
// and the built-in functions. Most are thin wrappers over runtime operations; the ones
// with behaviour of their own are printing, dir, help, rounding, min/max, sorted and
// compile/eval/exec.
#include "py/modbuiltins.h"

#include <math.h>
#include <string.h>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objiterators.h"
#include "py/objmodule.h"
#include "py/objset.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"

#if __has_include("py/compile.h")
#include "py/compile.h"
// Guards both the compile, eval and exec functions and their entries in the module table, so a
// build without py/compile.h simply lacks those names. Code added to either place has to stay
// under the same guard.
#define PV_BUILTINS_HAVE_COMPILER 1
#endif

// ---- thin wrappers -----------------------------------------------------------------------

static pv_obj_t pv_builtin_abs(pv_obj_t o) {
    return pv_unary_op(PV_UNARY_OP_ABS, o);
}
// These macros wrap a C++ function in a Python function object and fix how many arguments it
// takes: an exact count, a range for BETWEEN, or a minimum plus keywords for KW. The functions
// with an args array index it relying on those limits, so widening a range means checking n_args
// in the body.
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_abs_obj, pv_builtin_abs);

static pv_obj_t pv_builtin_hash(pv_obj_t o) {
    return pv_unary_op(PV_UNARY_OP_HASH, o);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_hash_obj, pv_builtin_hash);

static pv_obj_t pv_builtin_iter(pv_obj_t o) {
    // The iterator goes back to the caller and outlives this frame, so no stack buffer is offered
    // for it. The functions that use up their iterator before returning pass a local buffer
    // instead.
    return pv_getiter(o, nullptr);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_iter_obj, pv_builtin_iter);

static pv_obj_t pv_builtin_len(pv_obj_t o) {
    return pv_obj_len(o);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_len_obj, pv_builtin_len);

static pv_obj_t pv_builtin_id(pv_obj_t o) {
    return pv_obj_id(o);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_id_obj, pv_builtin_id);

static pv_obj_t pv_builtin_callable(pv_obj_t o) {
    return PV_OBJ_NEW_BOOL(pv_obj_is_callable(o));
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_callable_obj, pv_builtin_callable);

static pv_obj_t pv_builtin_divmod(pv_obj_t a, pv_obj_t b) {
    return pv_binary_op(PV_BINARY_OP_DIVMOD, a, b);
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_builtin_divmod_obj, pv_builtin_divmod);

static pv_obj_t pv_builtin_globals(void) {
    // Wraps the pointer to the current dictionary itself, so a change made through the result
    // changes the running name space.
    return PV_OBJ_FROM_PTR(pv_globals_get());
}
PV_DEFINE_CONST_FUN_OBJ_0(pv_builtin_globals_obj, pv_builtin_globals);

static pv_obj_t pv_builtin_locals(void) {
    return PV_OBJ_FROM_PTR(pv_locals_get());
}
PV_DEFINE_CONST_FUN_OBJ_0(pv_builtin_locals_obj, pv_builtin_locals);

static pv_obj_t pv_builtin_setattr(pv_obj_t obj, pv_obj_t name, pv_obj_t value) {
    // Attributes are keyed by interned strings, so the name is turned into a qstr before the
    // store.
    pv_store_attr(obj, pv_obj_str_get_qstr(name), value);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_3(pv_builtin_setattr_obj, pv_builtin_setattr);

static pv_obj_t pv_builtin_delattr(pv_obj_t obj, pv_obj_t name) {
    // A null value asks for deletion. It differs from every Python object, None included, so
    // setting an attribute to None cannot be taken for this.
    pv_store_attr(obj, pv_obj_str_get_qstr(name), PV_OBJ_NULL);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_builtin_delattr_obj, pv_builtin_delattr);

static pv_obj_t pv_builtin_repr(pv_obj_t o) {
    vstr_t vstr;
    pv_print_t print;
    // Ties the printer to the growing string: whatever the object prints about itself collects in
    // vstr, which then becomes the result.
    vstr_init_print(&vstr, 16, &print);
    pv_obj_print_helper(&print, o, PRINT_REPR);
    return pv_obj_new_str_from_vstr(&vstr);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_repr_obj, pv_builtin_repr);

// all() and any(): stop at the first item whose truth is `stop_at`.
static pv_obj_t first_with_truth(pv_obj_t iterable, bool stop_at) {
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(iterable, &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        // all() looks for the first false item and any() for the first true one. For all([1, 0,
        // 2]) stop_at is false: 1 does not match, 0 does, and False is returned without ever
        // fetching the 2.
        if (pv_obj_is_true(item) == stop_at) {
            return PV_OBJ_NEW_BOOL(stop_at);
        }
    }
    // Reached when no item matched, which includes an empty iterable: all([]) is True and any([])
    // is False.
    return PV_OBJ_NEW_BOOL(!stop_at);
}

static pv_obj_t pv_builtin_all(pv_obj_t iterable) {
    return first_with_truth(iterable, false);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_all_obj, pv_builtin_all);

static pv_obj_t pv_builtin_any(pv_obj_t iterable) {
    return first_with_truth(iterable, true);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_any_obj, pv_builtin_any);

// ---- numbers and characters ----------------------------------------------------------------

// The integer in `base` with its prefix; a negative sign comes before the prefix.
static pv_obj_t int_with_prefix(pv_obj_t x, int base, const char *prefix) {
    // An int object goes to the formatter as it is, so a big value is not squeezed through a
    // machine word. Anything else, such as a bool, must first convert with pv_obj_get_int.
    if (!pv_obj_is_small_int(x) && !pv_obj_is_type(x, &pv_type_int)) {
        x = PV_OBJ_NEW_SMALL_INT(pv_obj_get_int(x));
    }
    char stack_buf[72];
    // The formatter gets the addresses of buf and buf_size, so it can put another buffer in place
    // of the stack one. As a measure, a minus sign, the prefix, 32 binary digits and a terminator
    // take 36 bytes. Read the result only through the returned pointer and len, as the text need
    // not begin at the start of the buffer.
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    const char *text = pv_obj_int_formatted(&buf, &buf_size, &len, x, base, prefix, 'a', 0);
    return pv_obj_new_str(text, len);
}

static pv_obj_t pv_builtin_bin(pv_obj_t x) {
    return int_with_prefix(x, 2, "0b");
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_bin_obj, pv_builtin_bin);

static pv_obj_t pv_builtin_oct(pv_obj_t x) {
    return int_with_prefix(x, 8, "0o");
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_oct_obj, pv_builtin_oct);

static pv_obj_t pv_builtin_hex(pv_obj_t x) {
    return int_with_prefix(x, 16, "0x");
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_hex_obj, pv_builtin_hex);

static pv_obj_t pv_builtin_chr(pv_obj_t o) {
    pv_int_t c = pv_obj_get_int(o);
    // Checked while the value is still signed, because the cast to unichar would turn a negative
    // number into a huge one. The upper bound is also what keeps the encoding within the four
    // bytes of buf.
    if (c < 0 || c > 0x10FFFF) {
        pv_raise_ValueError(PV_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    uint8_t buf[4];
    // For chr(0x20AC) the length is 3 and the bytes are filled from the last to the first: 0xAC,
    // 0x82, then the lead byte 0xE2.
    size_t len = utf8_encode((unichar)c, buf);
    return PV_OBJ_NEW_QSTR(qstr_from_strn((const char *)buf, len));
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_chr_obj, pv_builtin_chr);

static pv_obj_t pv_builtin_ord(pv_obj_t o) {
    size_t len;
    const uint8_t *data;
    if (pv_obj_is_str(o)) {
        data = (const uint8_t *)pv_obj_str_get_data(o, &len);
        // A string is measured in characters, not bytes: the euro sign has three bytes but counts
        // as one character, and ord() gives its code point 8364.
        size_t chars = utf8_charlen(data, len);
        if (chars == 1) {
            return PV_OBJ_NEW_SMALL_INT((pv_int_t)utf8_get_char(data));
        }
        // From here len only serves the error message. It counts characters for a string and bytes
        // for a buffer, so ord of an empty string reports length 0.
        len = chars;
    } else {
        pv_buffer_info_t bufinfo;
        pv_get_buffer_raise(o, &bufinfo, PV_BUFFER_READ);
        len = bufinfo.len;
        if (len == 1) {
            return PV_OBJ_NEW_SMALL_INT(((const uint8_t *)bufinfo.buf)[0]);
        }
    }
    pv_raise_TypeError_varg(PV_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_ord_obj, pv_builtin_ord);

static pv_obj_t pv_builtin_pow(size_t n_args, const pv_obj_t *args) {
    // The third argument is let in by the function object so that the caller gets this specific
    // error and not a complaint about the number of arguments.
    if (n_args == 3) {
        pv_raise_NotImplementedError(PV_ERROR_TEXT("3-arg pow() not supported"));
    }
    return pv_binary_op(PV_BINARY_OP_POWER, args[0], args[1]);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_pow_obj, 2, 3, pv_builtin_pow);

// Round to the nearest integer, halves to even.
static pv_float_t round_half_even(pv_float_t f) {
    pv_float_t floor = floorf(f);
    pv_float_t diff = f - floor;
    // 2.5 has floor 2, which is even, and gives 2; 3.5 has floor 3 and gives 4. For -2.5 the floor
    // is -3 and fmodf returns -1, which is why the test is against zero and not for 1; the result
    // is -2. NaN and infinities fail both comparisons and come back unchanged, so callers must
    // deal with them.
    if (diff > 0.5f || (diff == 0.5f && fmodf(floor, 2.0f) != 0.0f)) {
        return floor + 1.0f;
    }
    return floor;
}

static pv_obj_t pv_builtin_round(size_t n_args, const pv_obj_t *args) {
    pv_obj_t x = args[0];
    // Integers are rounded with integer operations throughout, so a big value loses no digits by
    // passing through a float.
    if (pv_obj_is_small_int(x) || pv_obj_is_type(x, &pv_type_int) || pv_obj_is_type(x, &pv_type_bool)) {
        pv_int_t digits = n_args > 1 ? pv_obj_get_int(args[1]) : 0;
        // An integer has no digits after the point, so only a negative count can change it.
        if (digits >= 0) {
            return x;
        }
        // m = 10^-n, r = x % m: down when r < m/2, or r = m/2 and x // m even; else up.
        pv_obj_t m = pv_binary_op(PV_BINARY_OP_POWER, PV_OBJ_NEW_SMALL_INT(10), PV_OBJ_NEW_SMALL_INT(-digits));
        // Exact, because m is at least 10 here and every such power of ten is even.
        pv_obj_t half = pv_binary_op(PV_BINARY_OP_FLOOR_DIVIDE, m, PV_OBJ_NEW_SMALL_INT(2));
        // Python's modulo takes the sign of the divisor, so r lies between 0 and m - 1 for
        // negative x as well, and x - r is the multiple at or below x. For x = -150 and m = 100, r
        // is 50 and down is -200.
        pv_obj_t r = pv_binary_op(PV_BINARY_OP_MODULO, x, m);
        pv_obj_t down = pv_binary_op(PV_BINARY_OP_SUBTRACT, x, r);
        bool round_down = pv_obj_is_true(pv_binary_op(PV_BINARY_OP_LESS, r, half));
        if (!round_down && pv_obj_equal(r, half)) {
            pv_obj_t q = pv_binary_op(PV_BINARY_OP_FLOOR_DIVIDE, x, m);
            // Only an exact tie gets here, and the low bit of the quotient tells odd from even.
            // With two digits dropped, 1250 has quotient 12 and stays at 1200, while 1350 has
            // quotient 13 and goes up to 1400.
            round_down = !pv_obj_is_true(pv_binary_op(PV_BINARY_OP_AND, q, PV_OBJ_NEW_SMALL_INT(1)));
        }
        return round_down ? down : pv_binary_op(PV_BINARY_OP_ADD, down, m);
    }
    pv_float_t f = pv_obj_get_float(x);
    if (n_args == 1) {
        pv_float_t r = round_half_even(f);
        // The range is tested before the cast because converting a float that does not fit an
        // integer type is undefined. NaN is caught by r != r and the infinities by the range. Both
        // bounds are exclusive, so a result of exactly 1073741824 raises as well.
        if (r != r || !(r > -1073741824.0f && r < 1073741824.0f)) {
            pv_raise_OverflowError_varg(PV_ERROR_TEXT("overflow converting long int to machine word"));
        }
        return pv_obj_new_int((pv_int_t)r);
    }
    pv_int_t digits = pv_obj_get_int(args[1]);
    // With a digit count the result stays a float, so NaN and infinity can be returned, where the
    // one-argument form has to raise. It also keeps them out of the scaling below.
    if (!isfinite(f)) {
        return pv_obj_new_float(f);
    }
    if (digits < 0) {
        // A multiple of 10^-digits; beyond the float range every finite value rounds to 0.
        pv_float_t unit = powf(10.0f, -(pv_float_t)digits);
        if (!isfinite(unit)) {
            // Zero takes the sign of f, so a negative value rounds to -0.0.
            return pv_obj_new_float(copysignf(0, f));
        }
        // round(1250.0, -2) divides to 12.5, rounds to 12 and gives 1200.0. copysignf matters when
        // the result is zero: -4.0 with one digit dropped becomes -0.4, which round_half_even
        // turns into plain 0, and the sign is put back to give -0.0.
        return pv_obj_new_float(copysignf(round_half_even(f / unit) * unit, f));
    }
    // Digits finer than the float holds leave it as it is.
    pv_float_t scale = powf(10.0f, (pv_float_t)digits);
    // The product is tested and not the scale alone, since f * scale can overflow while scale is
    // still finite. Zero times an infinite scale is NaN, so 0.0 also leaves here unchanged.
    if (!isfinite(f * scale)) {
        return pv_obj_new_float(f);
    }
    // round(0.125, 2) scales to 12.5, a tie that goes to the even 12, and divides back to 0.12.
    return pv_obj_new_float(round_half_even(f * scale) / scale);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_round_obj, 1, 2, pv_builtin_round);

static pv_obj_t pv_builtin_sum(size_t n_args, const pv_obj_t *args) {
    // An empty iterable returns the start value itself, or 0 when none was given.
    pv_obj_t total = n_args > 1 ? args[1] : PV_OBJ_NEW_SMALL_INT(0);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(args[0], &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        // Uses plain addition and not the in-place form, so a list passed as the start value is
        // not extended under the caller's hands.
        total = pv_binary_op(PV_BINARY_OP_ADD, total, item);
    }
    return total;
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_sum_obj, 1, 2, pv_builtin_sum);

// ---- min, max, sorted, next ------------------------------------------------------------------

static pv_obj_t min_max(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs, pv_binary_op_t op) {
    // These values index both the table and vals, so they must stay in the order of the table
    // entries.
    enum { ARG_key, ARG_default };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_key, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_OBJ_NULL}},
        {PV_QSTR_default, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_OBJ_NULL}},
    };
    pv_arg_val_t vals[2];
    // No positional arguments are handed to the parser: they are the candidates themselves and are
    // walked below.
    pv_arg_parse_all(0, nullptr, kwargs, PV_ARRAY_SIZE(allowed), allowed, vals);
    pv_obj_t key_fn = vals[ARG_key].u_obj;
    // key=None means the same as no key. The null default is kept apart from None because
    // default=None is a real value to return.
    if (key_fn == pv_const_none) {
        key_fn = PV_OBJ_NULL;
    }

    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = PV_OBJ_NULL;
    // A single argument is an iterable to search; two or more are compared with each other. The
    // function objects demand at least one, so args[0] exists.
    if (n_args == 1) {
        iter = pv_getiter(args[0], &iter_buf);
    }
    pv_obj_t best = PV_OBJ_NULL, best_key = PV_OBJ_NULL;
    for (size_t i = 0;; i++) {
        pv_obj_t item;
        if (n_args == 1) {
            item = pv_iternext(iter);
            if (item == PV_OBJ_STOP_ITERATION) {
                break;
            }
        } else {
            if (i == n_args) {
                break;
            }
            item = args[i];
        }
        // Comparison uses the key but the item is what is returned. For max("a", "bbb", "cc",
        // key=len) the keys are 1, 3 and 2: "bbb" replaces "a", then 2 > 3 fails and "bbb" is the
        // result. The key function runs once for each item, as best_key keeps the winner's.
        pv_obj_t item_key = key_fn == PV_OBJ_NULL ? item : pv_call_function_1(key_fn, item);
        // Only a strictly better item replaces the best: the first of equals wins.
        if (best == PV_OBJ_NULL || pv_binary_op(op, item_key, best_key) == pv_const_true) {
            best = item;
            best_key = item_key;
        }
    }
    // best stays null only if there was no item at all, which takes a single empty iterable. With
    // several arguments the first one always fills it, so default then has no effect.
    if (best == PV_OBJ_NULL) {
        if (vals[ARG_default].u_obj != PV_OBJ_NULL) {
            return vals[ARG_default].u_obj;
        }
        pv_raise_ValueError(PV_ERROR_TEXT("arg is an empty sequence"));
    }
    return best;
}

static pv_obj_t pv_builtin_max(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    return min_max(n_args, args, kwargs, PV_BINARY_OP_MORE);
}
PV_DEFINE_CONST_FUN_OBJ_KW(pv_builtin_max_obj, 1, pv_builtin_max);

static pv_obj_t pv_builtin_min(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    return min_max(n_args, args, kwargs, PV_BINARY_OP_LESS);
}
PV_DEFINE_CONST_FUN_OBJ_KW(pv_builtin_min_obj, 1, pv_builtin_min);

static pv_obj_t pv_builtin_sorted(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    // Stops a key function passed by position, which would otherwise go unused.
    if (n_args > 1) {
        pv_raise_TypeError(PV_ERROR_TEXT("must use keyword argument for key function"));
    }
    // The items are collected in a new list that is sorted in place, so the argument keeps its
    // order and may be any iterable.
    pv_obj_t list = pv_obj_new_list(0, nullptr);
    pv_obj_iter_buf_t iter_buf;
    pv_obj_t iter = pv_getiter(args[0], &iter_buf);
    pv_obj_t item;
    while ((item = pv_iternext(iter)) != PV_OBJ_STOP_ITERATION) {
        pv_obj_list_append(list, item);
    }
    // list.sort(key=..., reverse=...) with the keywords passed on as they came.
    size_t n_kw = kwargs->used;
    // Laid out as the method call expects: two slots for the method and its self, then a name and
    // a value for each keyword. With key and reverse both given that makes 6 slots.
    pv_obj_t *call = m_new(pv_obj_t, 2 + 2 * n_kw);
    pv_load_method(list, PV_QSTR_sort, call);
    // Copies the table as a flat run of objects. This counts on each entry being a name followed
    // by its value, and on the used entries standing at the front without gaps.
    memcpy(call + 2, kwargs->table, 2 * n_kw * sizeof(pv_obj_t));
    pv_call_method_n_kw(0, n_kw, call);
    m_del(pv_obj_t, call, 2 + 2 * n_kw);
    return list;
}
PV_DEFINE_CONST_FUN_OBJ_KW(pv_builtin_sorted_obj, 1, pv_builtin_sorted);

static pv_obj_t pv_builtin_next(pv_obj_t o) {
    pv_obj_t item = pv_iternext(o);
    // Inside the runtime the end of iteration is a marker value, not an exception. It must not
    // reach Python code, so it is turned into StopIteration here, with the argument held in the
    // thread state.
    if (item == PV_OBJ_STOP_ITERATION) {
        pv_raise_StopIteration(PV_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin_next_obj, pv_builtin_next);

// ---- attributes ---------------------------------------------------------------------------

static pv_obj_t pv_builtin_getattr(size_t n_args, const pv_obj_t *args) {
    qstr attr = pv_obj_str_get_qstr(args[1]);
    // Without a default the lookup runs unprotected and its exception goes straight to the caller.
    if (n_args == 2) {
        return pv_load_attr(args[0], attr);
    }
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up and returns a second time, with a non-zero
    // value, if the lookup raises. That second return skips the block and goes on below it.
    if (nlr_push(&nlr) == 0) {
        pv_obj_t value = pv_load_attr(args[0], attr);
        // The handler lives in this frame, so it has to be taken off the chain before returning;
        // otherwise a later exception would jump into a dead frame.
        nlr_pop();
        return value;
    }
    // Only AttributeError, or a subclass, means that the attribute is missing. Any other
    // exception, raised by a property for instance, is passed on and not hidden behind the
    // default.
    if (!pv_obj_exception_match(PV_OBJ_FROM_PTR(nlr.ret_val), &pv_type_AttributeError)) {
        nlr_jump(nlr.ret_val);
    }
    return args[2];
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_getattr_obj, 2, 3, pv_builtin_getattr);

static pv_obj_t pv_builtin_hasattr(pv_obj_t obj, pv_obj_t name) {
    pv_obj_t dest[2];
    pv_load_method_protected(obj, pv_obj_str_get_qstr(name), dest, false);
    // The lookup reports a missing name by a null first slot, so there is no exception to handle
    // here.
    return PV_OBJ_NEW_BOOL(dest[0] != PV_OBJ_NULL);
}
PV_DEFINE_CONST_FUN_OBJ_2(pv_builtin_hasattr_obj, pv_builtin_hasattr);

static pv_obj_t pv_builtin_dir(size_t n_args, const pv_obj_t *args) {
    pv_obj_t list = pv_obj_new_list(0, nullptr);
    if (n_args == 0) {
        pv_map_t *map = &pv_locals_get()->map;
        for (size_t i = 0; i < map->alloc; i++) {
            // An ordered map keeps its entries packed in the first `used` slots. A hashed one has
            // them scattered over all of `alloc`, so each slot must be tested before its key is
            // read.
            if (map->is_ordered ? i < map->used : pv_map_slot_is_filled(map, i)) {
                pv_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    // Probe every interned name on the object, in qstr order.
    size_t n_qstr = qstr_total();
    // Starting at __dir__ means that an object's own __dir__ method is found before anything has
    // been added to the list. Names with a lower number are not probed.
    for (size_t q = PV_QSTR___dir__; q < n_qstr; q++) {
        pv_obj_t dest[2];
        pv_load_method_protected(args[0], q, dest, true);
        if (dest[0] == PV_OBJ_NULL) {
            continue;
        }
        // A filled second slot means the method came with its self and can be called as it stands;
        // its result replaces the whole probe. A __dir__ found without a self, as on a plain
        // value, is listed like other names.
        if (q == PV_QSTR___dir__ && dest[1] != PV_OBJ_NULL) {
            return pv_call_method_n_kw(0, 0, dest);
        }
        pv_obj_list_append(list, PV_OBJ_NEW_QSTR(q));
    }
    return list;
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_dir_obj, 0, 1, pv_builtin_dir);

// ---- printing ------------------------------------------------------------------------------

// A printer writing to a Python object's write() method.
static void write_to_file(void *data, const char *str, size_t len) {
    // data is the address of the `file` variable in pv_builtin_print, so this printer works only
    // while that call is running.
    pv_obj_t file = *(pv_obj_t *)data;
    pv_obj_t dest[3];
    pv_load_method_maybe(file, PV_QSTR_write, dest);
    if (dest[0] == PV_OBJ_NULL) {
        pv_raise_OSError_msg(PV_ERROR_TEXT("stream operation not supported"));
    }
    // Each piece becomes a string object and a write() call of its own: print(1, 2, file=f) calls
    // write at least four times, for 1, the separator, 2 and the ending.
    dest[2] = pv_obj_new_str(str, len);
    pv_call_method_n_kw(1, 0, dest);
}

static pv_obj_t pv_builtin_print(size_t n_args, const pv_obj_t *args, pv_map_t *kwargs) {
    enum { ARG_sep, ARG_end, ARG_file, ARG_flush };
    static const pv_arg_t allowed[] = {
        {PV_QSTR_sep, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_ROM_QSTR(PV_QSTR__space_)}},
        {PV_QSTR_end, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_ROM_QSTR(PV_QSTR__newline_)}},
        {PV_QSTR_file, PV_ARG_KW_ONLY | PV_ARG_OBJ, {.u_rom_obj = PV_ROM_NONE}},
        {PV_QSTR_flush, PV_ARG_KW_ONLY | PV_ARG_BOOL, {.u_bool = false}},
    };
    pv_arg_val_t vals[4];
    // As in min_max, only the keywords are parsed; the positional arguments are the values to
    // print.
    pv_arg_parse_all(0, nullptr, kwargs, PV_ARRAY_SIZE(allowed), allowed, vals);

    size_t sep_len, end_len;
    const char *sep = pv_obj_str_get_data(vals[ARG_sep].u_obj, &sep_len);
    const char *end = pv_obj_str_get_data(vals[ARG_end].u_obj, &end_len);
    pv_obj_t file = vals[ARG_file].u_obj;
    pv_print_t file_print = {&file, write_to_file};
    // None selects the standard output. In either case the loop below goes through the same
    // printer interface and need not know where the text ends up.
    const pv_print_t *print = file == pv_const_none ? &pv_sys_stdout_print : &file_print;
    for (size_t i = 0; i < n_args; i++) {
        // The separator is written before each value but the first, so none trails. With no values
        // only the ending is written.
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        pv_obj_print_helper(print, args[i], PRINT_STR);
    }
    print->print_strn(print->data, end, end_len);
    // flush concerns only an explicit file, and an object without a flush method is accepted
    // silently.
    if (vals[ARG_flush].u_bool && file != pv_const_none) {
        pv_obj_t dest[2];
        pv_load_method_maybe(file, PV_QSTR_flush, dest);
        if (dest[0] != PV_OBJ_NULL) {
            pv_call_method_n_kw(0, 0, dest);
        }
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_KW(pv_builtin_print_obj, 0, pv_builtin_print);

static pv_obj_t pv_builtin___repl_print__(pv_obj_t o) {
    // A statement that yields None shows nothing and leaves the earlier _ alone.
    if (o == pv_const_none) {
        return pv_const_none;
    }
    pv_obj_print_helper(&pv_sys_stdout_print, o, PRINT_REPR);
    pv_print_str(&pv_sys_stdout_print, "\n");
    // Done after printing, so a __repr__ that raises leaves the previous _ in place.
    pv_store_attr(PV_OBJ_FROM_PTR(&pv_module_builtins), PV_QSTR__, o);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_1(pv_builtin___repl_print___obj, pv_builtin___repl_print__);

// ---- input -----------------------------------------------------------------------------------

// Editor results that end input() without a line.
static constexpr int INPUT_CTRL_C = 3;
static constexpr int INPUT_CTRL_D = 4;

static pv_obj_t pv_builtin_input(size_t n_args, const pv_obj_t *args) {
    if (n_args == 1) {
        pv_obj_print_helper(&pv_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    // Ctrl-C gives up the line whatever was typed. Ctrl-D counts as end of input only on an empty
    // line; after some text, that text is returned as a normal line.
    if (ret == INPUT_CTRL_C) {
        pv_raise_obj(pv_obj_new_exception(&pv_type_KeyboardInterrupt));
    }
    if (ret == INPUT_CTRL_D && line.len == 0) {
        pv_raise_obj(pv_obj_new_exception(&pv_type_EOFError));
    }
    return pv_obj_new_str_from_vstr(&line);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_input_obj, 0, 1, pv_builtin_input);

// ---- help ------------------------------------------------------------------------------------

static void print_map_entries(const pv_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        // The same slot test as in dir(): packed entries for an ordered map, scattered ones for a
        // hashed map.
        if (map->is_ordered ? i < map->used : pv_map_slot_is_filled(map, i)) {
            pv_print_str(&pv_sys_stdout_print, "  ");
            pv_obj_print(map->table[i].key, PRINT_STR);
            pv_print_str(&pv_sys_stdout_print, " -- ");
            pv_obj_print(map->table[i].value, PRINT_STR);
            pv_print_str(&pv_sys_stdout_print, "\n");
        }
    }
}

// The built-in module names, sorted, in four columns filled top to bottom.
static void help_modules(void) {
    // Nothing sorts these at run time, so a new name has to be put in its alphabetical place here.
    static const uint16_t names[] = {PV_QSTR___main__, PV_QSTR_builtins, PV_QSTR_gc, PV_QSTR_plovi, PV_QSTR_sys};
    const size_t n = PV_ARRAY_SIZE(names);
    const size_t columns = 4;
    // Rounds up: 5 names in 4 columns need 2 rows. The names then run down each column, so row 0
    // shows entries 0, 2 and 4 and row 1 shows entries 1 and 3.
    const size_t rows = (n + columns - 1) / columns;
    for (size_t row = 0; row < rows; row++) {
        for (size_t col = 0; col < columns; col++) {
            size_t i = col * rows + row;
            if (i >= n) {
                break;
            }
            size_t len = qstr_len(names[i]);
            pv_print_str(&pv_sys_stdout_print, qstr_str(names[i]));
            // The last name in a row has no entry to its right, either because the columns are
            // used up or because the next index is past the end; it gets no trailing spaces.
            bool last = col + 1 == columns || (col + 1) * rows + row >= n;
            if (!last) {
                // Pads to the next multiple of 18 and always adds at least one space, so names
                // never touch. __main__ has 8 letters and gets 10 spaces; a name of 18 would get
                // 18 more.
                size_t pad = 18 - len % 18;
                for (size_t k = 0; k < pad; k++) {
                    pv_print_str(&pv_sys_stdout_print, " ");
                }
            }
        }
        pv_print_str(&pv_sys_stdout_print, "\n");
    }
    serial_write_compressed(PV_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

static pv_obj_t pv_builtin_help(size_t n_args, const pv_obj_t *args) {
    if (n_args == 0) {
        pv_cprintf(&pv_sys_stdout_print, PV_ERROR_TEXT(
            "Welcome to Zellum Tessaly %s!\r\n\r\n"
            "Please visit https://tessaly.zellum.dev for more information.\r\n\r\n"
            "To list built-in modules type `help(\"modules\")`.\r\n"), TESSALY_RELEASE_VERSION);
        return pv_const_none;
    }
    pv_obj_t obj = args[0];
    // Only this one string is a command. Any other string is described below like an ordinary
    // object.
    if (pv_obj_is_str(obj) && pv_obj_str_get_qstr(obj) == PV_QSTR_modules) {
        help_modules();
        return pv_const_none;
    }
    pv_print_str(&pv_sys_stdout_print, "object ");
    pv_obj_print(obj, PRINT_STR);
    pv_cprintf(&pv_sys_stdout_print, PV_ERROR_TEXT(" is of type %q\r\n"), pv_obj_get_type_name(obj));
    // A module is listed by its own globals, since its type would show nothing particular to it.
    if (pv_obj_is_type(obj, &pv_type_module)) {
        print_map_entries(&((const pv_obj_module_t *)PV_OBJ_TO_PTR(obj))->globals->map);
        return pv_const_none;
    }
    // A type is described by its own members and any other object by those of its type, so
    // help(int) and help(5) list the same entries under different headings. Only this one
    // dictionary is printed; base classes are not followed.
    const pv_obj_type_t *type = pv_obj_is_type(obj, &pv_type_type) ? (const pv_obj_type_t *)PV_OBJ_TO_PTR(obj)
                                                                     : pv_obj_get_type(obj);
    if (PV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        print_map_entries(&PV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    }
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_help_obj, 0, 1, pv_builtin_help);

// ---- import ------------------------------------------------------------------------------------

static pv_obj_t pv_builtin___import__(size_t n_args, const pv_obj_t *args) {
    return pv_builtin___import___default(n_args, args);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin___import___obj, 1, 5, pv_builtin___import__);

// ---- compile, eval, exec -------------------------------------------------------------------------

PV_DEFINE_CONST_OBJ_TYPE(pv_type_code, PV_QSTR_code, PV_TYPE_FLAG_NONE);

#ifdef PV_BUILTINS_HAVE_COMPILER

static pv_obj_t pv_builtin_compile(size_t n_args, const pv_obj_t *args) {
    (void)n_args;
    size_t len;
    const char *source = pv_obj_str_get_data(args[0], &len);
    qstr filename = pv_obj_str_get_qstr(args[1]);
    qstr mode = pv_obj_str_get_qstr(args[2]);
    pv_parse_input_kind_t kind;
    // The mode fixes the grammar now. eval() and exec() later run the code object as it was
    // compiled, whichever of the two is called.
    if (mode == PV_QSTR_exec) {
        kind = PV_PARSE_FILE_INPUT;
    } else if (mode == PV_QSTR_eval) {
        kind = PV_PARSE_EVAL_INPUT;
    } else if (mode == PV_QSTR_single) {
        kind = PV_PARSE_SINGLE_INPUT;
    } else {
        pv_raise_ValueError(PV_ERROR_TEXT("bad compile mode"));
    }
    pv_lexer_t *lex = pv_lexer_new_from_str_len(filename, source, len, 0);
    pv_obj_code_t *code = pv_obj_malloc(pv_obj_code_t, &pv_type_code);
    // Null name spaces ask for the compiled module function instead of running it. run_code
    // supplies the name spaces when the code is executed.
    code->module_fun = pv_parse_compile_execute(lex, kind, nullptr, nullptr);
    return PV_OBJ_FROM_PTR(code);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_compile_obj, 3, 6, pv_builtin_compile);

// The caller's name spaces, kept on the stack of run_code while other code runs. node must remain
// the first member, because the callback gets a pointer to it and casts that back to the whole
// structure.
struct restore_namespaces_t {
    nlr_jump_callback_node_t node;
    pv_obj_dict_t *globals;
    pv_obj_dict_t *locals;
};

static void restore_namespaces(nlr_jump_callback_node_t *node) {
    restore_namespaces_t *saved = (restore_namespaces_t *)node;
    pv_globals_set(saved->globals);
    pv_locals_set(saved->locals);
}

// Runs a code object in the given name spaces. Each run gets a module context of its
// own over the compiled constants, so functions an earlier run defined keep the
// globals they were defined in.
static pv_obj_t run_code(const pv_obj_code_t *code, pv_obj_dict_t *globals, pv_obj_dict_t *locals) {
    restore_namespaces_t saved;
    saved.globals = pv_globals_get();
    saved.locals = pv_locals_get();
    // Registered after the old name spaces are saved and before the new ones are set, so an
    // exception at any later point, even from the allocation below, still puts the caller's back.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    pv_globals_set(globals);
    pv_locals_set(locals);
    pv_obj_t fun = code->module_fun;
    // Only a bytecode function carries a context that can be replaced like this; a function of
    // another kind is called as it is.
    if (pv_obj_is_type(fun, &pv_type_fun_bc)) {
        const pv_obj_fun_bc_t *compiled = (const pv_obj_fun_bc_t *)PV_OBJ_TO_PTR(fun);
        // On the heap and not in this frame, because functions defined by the code can outlive the
        // run and go on using this context.
        pv_module_context_t *context = m_new_obj(pv_module_context_t);
        *context = *compiled->context;
        context->module.globals = globals;
        // The new function shares the bytecode and the child table with the compiled one; just the
        // context differs, so the code object itself is not modified and can be run again.
        fun = pv_obj_new_fun_bc(nullptr, compiled->bytecode, context, compiled->child_table);
    }
    pv_obj_t result = pv_call_function_0(fun);
    // Passing true also runs the callback, so normal return and exception restore the name spaces
    // by the same code.
    nlr_pop_jump_callback(true);
    return result;
}

static pv_obj_t eval_exec(size_t n_args, const pv_obj_t *args, pv_parse_input_kind_t kind) {
    // By default the code runs in the caller's own name spaces, so names it assigns appear there.
    pv_obj_dict_t *globals = pv_globals_get();
    pv_obj_dict_t *locals = pv_locals_get();
    if (n_args > 1 && args[1] != pv_const_none) {
        if (!pv_obj_is_type(args[1], &pv_type_dict)) {
            pv_raise_TypeError(nullptr);
        }
        // A globals dictionary given alone serves as locals too, so exec(source, d) leaves its
        // assignments in d. A third argument then replaces only the locals.
        globals = locals = (pv_obj_dict_t *)PV_OBJ_TO_PTR(args[1]);
        if (n_args > 2 && args[2] != pv_const_none) {
            if (!pv_obj_is_type(args[2], &pv_type_dict)) {
                pv_raise_TypeError(nullptr);
            }
            locals = (pv_obj_dict_t *)PV_OBJ_TO_PTR(args[2]);
        }
    }
    // A code object is already compiled, so `kind` plays no part and the lexer is skipped.
    if (pv_obj_is_type(args[0], &pv_type_code)) {
        return run_code((const pv_obj_code_t *)PV_OBJ_TO_PTR(args[0]), globals, locals);
    }
    pv_buffer_info_t bufinfo;
    size_t len;
    const char *source;
    // Source may be a string or any object with a readable buffer, such as bytes. Its text is used
    // in place, with the length passed along.
    if (pv_obj_is_str(args[0])) {
        source = pv_obj_str_get_data(args[0], &len);
    } else {
        pv_get_buffer_raise(args[0], &bufinfo, PV_BUFFER_READ);
        source = (const char *)bufinfo.buf;
        len = bufinfo.len;
    }
    pv_lexer_t *lex = pv_lexer_new_from_str_len(PV_QSTR__lt_string_gt_, source, len, 0);
    return pv_parse_compile_execute(lex, kind, globals, locals);
}

static pv_obj_t pv_builtin_eval(size_t n_args, const pv_obj_t *args) {
    // The expression's value is the result, whereas exec below runs whole statements, drops
    // whatever comes back and returns None.
    return eval_exec(n_args, args, PV_PARSE_EVAL_INPUT);
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_eval_obj, 1, 3, pv_builtin_eval);

static pv_obj_t pv_builtin_exec(size_t n_args, const pv_obj_t *args) {
    eval_exec(n_args, args, PV_PARSE_FILE_INPUT);
    return pv_const_none;
}
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(pv_builtin_exec_obj, 1, 3, pv_builtin_exec);

#endif

// ---- the module ------------------------------------------------------------------------------

static const pv_rom_map_elem_t pv_module_builtins_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_builtins)},
    {PV_ROM_QSTR(PV_QSTR___import__), PV_ROM_PTR(&pv_builtin___import___obj)},
    {PV_ROM_QSTR(PV_QSTR___repl_print__), PV_ROM_PTR(&pv_builtin___repl_print___obj)},
    {PV_ROM_QSTR(PV_QSTR___build_class__), PV_ROM_PTR(&pv_builtin___build_class___obj)},

    {PV_ROM_QSTR(PV_QSTR_bool), PV_ROM_PTR(&pv_type_bool)},
    {PV_ROM_QSTR(PV_QSTR_bytearray), PV_ROM_PTR(&pv_type_bytearray)},
    {PV_ROM_QSTR(PV_QSTR_bytes), PV_ROM_PTR(&pv_type_bytes)},
    {PV_ROM_QSTR(PV_QSTR_complex), PV_ROM_PTR(&pv_type_complex)},
    {PV_ROM_QSTR(PV_QSTR_dict), PV_ROM_PTR(&pv_type_dict)},
    {PV_ROM_QSTR(PV_QSTR_enumerate), PV_ROM_PTR(&pv_type_enumerate)},
    {PV_ROM_QSTR(PV_QSTR_filter), PV_ROM_PTR(&pv_type_filter)},
    {PV_ROM_QSTR(PV_QSTR_float), PV_ROM_PTR(&pv_type_float)},
    {PV_ROM_QSTR(PV_QSTR_frozenset), PV_ROM_PTR(&pv_type_frozenset)},
    {PV_ROM_QSTR(PV_QSTR_int), PV_ROM_PTR(&pv_type_int)},
    {PV_ROM_QSTR(PV_QSTR_list), PV_ROM_PTR(&pv_type_list)},
    {PV_ROM_QSTR(PV_QSTR_memoryview), PV_ROM_PTR(&pv_type_memoryview)},
    {PV_ROM_QSTR(PV_QSTR_map), PV_ROM_PTR(&pv_type_map)},
    {PV_ROM_QSTR(PV_QSTR_object), PV_ROM_PTR(&pv_type_object)},
    {PV_ROM_QSTR(PV_QSTR_range), PV_ROM_PTR(&pv_type_range)},
    {PV_ROM_QSTR(PV_QSTR_reversed), PV_ROM_PTR(&pv_type_reversed)},
    {PV_ROM_QSTR(PV_QSTR_set), PV_ROM_PTR(&pv_type_set)},
    {PV_ROM_QSTR(PV_QSTR_slice), PV_ROM_PTR(&pv_type_slice)},
    {PV_ROM_QSTR(PV_QSTR_str), PV_ROM_PTR(&pv_type_str)},
    {PV_ROM_QSTR(PV_QSTR_tuple), PV_ROM_PTR(&pv_type_tuple)},
    {PV_ROM_QSTR(PV_QSTR_type), PV_ROM_PTR(&pv_type_type)},
    {PV_ROM_QSTR(PV_QSTR_zip), PV_ROM_PTR(&pv_type_zip)},
    {PV_ROM_QSTR(PV_QSTR_classmethod), PV_ROM_PTR(&pv_type_classmethod)},
    {PV_ROM_QSTR(PV_QSTR_staticmethod), PV_ROM_PTR(&pv_type_staticmethod)},
    {PV_ROM_QSTR(PV_QSTR_property), PV_ROM_PTR(&pv_type_property)},
    {PV_ROM_QSTR(PV_QSTR_super), PV_ROM_PTR(&pv_type_super)},

    {PV_ROM_QSTR(PV_QSTR_Ellipsis), PV_ROM_PTR(&pv_const_ellipsis_obj)},
    {PV_ROM_QSTR(PV_QSTR_NotImplemented), PV_ROM_PTR(&pv_const_notimplemented_obj)},

    {PV_ROM_QSTR(PV_QSTR_abs), PV_ROM_PTR(&pv_builtin_abs_obj)},
    {PV_ROM_QSTR(PV_QSTR_all), PV_ROM_PTR(&pv_builtin_all_obj)},
    {PV_ROM_QSTR(PV_QSTR_any), PV_ROM_PTR(&pv_builtin_any_obj)},
    {PV_ROM_QSTR(PV_QSTR_bin), PV_ROM_PTR(&pv_builtin_bin_obj)},
    {PV_ROM_QSTR(PV_QSTR_callable), PV_ROM_PTR(&pv_builtin_callable_obj)},
#ifdef PV_BUILTINS_HAVE_COMPILER
    {PV_ROM_QSTR(PV_QSTR_compile), PV_ROM_PTR(&pv_builtin_compile_obj)},
#endif
    {PV_ROM_QSTR(PV_QSTR_chr), PV_ROM_PTR(&pv_builtin_chr_obj)},
    {PV_ROM_QSTR(PV_QSTR_delattr), PV_ROM_PTR(&pv_builtin_delattr_obj)},
    {PV_ROM_QSTR(PV_QSTR_dir), PV_ROM_PTR(&pv_builtin_dir_obj)},
    {PV_ROM_QSTR(PV_QSTR_divmod), PV_ROM_PTR(&pv_builtin_divmod_obj)},
#ifdef PV_BUILTINS_HAVE_COMPILER
    {PV_ROM_QSTR(PV_QSTR_eval), PV_ROM_PTR(&pv_builtin_eval_obj)},
    {PV_ROM_QSTR(PV_QSTR_exec), PV_ROM_PTR(&pv_builtin_exec_obj)},
#endif
    {PV_ROM_QSTR(PV_QSTR_getattr), PV_ROM_PTR(&pv_builtin_getattr_obj)},
    {PV_ROM_QSTR(PV_QSTR_setattr), PV_ROM_PTR(&pv_builtin_setattr_obj)},
    {PV_ROM_QSTR(PV_QSTR_globals), PV_ROM_PTR(&pv_builtin_globals_obj)},
    {PV_ROM_QSTR(PV_QSTR_hasattr), PV_ROM_PTR(&pv_builtin_hasattr_obj)},
    {PV_ROM_QSTR(PV_QSTR_hash), PV_ROM_PTR(&pv_builtin_hash_obj)},
    {PV_ROM_QSTR(PV_QSTR_help), PV_ROM_PTR(&pv_builtin_help_obj)},
    {PV_ROM_QSTR(PV_QSTR_hex), PV_ROM_PTR(&pv_builtin_hex_obj)},
    {PV_ROM_QSTR(PV_QSTR_id), PV_ROM_PTR(&pv_builtin_id_obj)},
    {PV_ROM_QSTR(PV_QSTR_input), PV_ROM_PTR(&pv_builtin_input_obj)},
    {PV_ROM_QSTR(PV_QSTR_isinstance), PV_ROM_PTR(&pv_builtin_isinstance_obj)},
    {PV_ROM_QSTR(PV_QSTR_issubclass), PV_ROM_PTR(&pv_builtin_issubclass_obj)},
    {PV_ROM_QSTR(PV_QSTR_iter), PV_ROM_PTR(&pv_builtin_iter_obj)},
    {PV_ROM_QSTR(PV_QSTR_len), PV_ROM_PTR(&pv_builtin_len_obj)},
    {PV_ROM_QSTR(PV_QSTR_locals), PV_ROM_PTR(&pv_builtin_locals_obj)},
    {PV_ROM_QSTR(PV_QSTR_max), PV_ROM_PTR(&pv_builtin_max_obj)},
    {PV_ROM_QSTR(PV_QSTR_min), PV_ROM_PTR(&pv_builtin_min_obj)},
    {PV_ROM_QSTR(PV_QSTR_next), PV_ROM_PTR(&pv_builtin_next_obj)},
    {PV_ROM_QSTR(PV_QSTR_oct), PV_ROM_PTR(&pv_builtin_oct_obj)},
    {PV_ROM_QSTR(PV_QSTR_open), PV_ROM_PTR(&pv_builtin_open_obj)},
    {PV_ROM_QSTR(PV_QSTR_ord), PV_ROM_PTR(&pv_builtin_ord_obj)},
    {PV_ROM_QSTR(PV_QSTR_pow), PV_ROM_PTR(&pv_builtin_pow_obj)},
    {PV_ROM_QSTR(PV_QSTR_print), PV_ROM_PTR(&pv_builtin_print_obj)},
    {PV_ROM_QSTR(PV_QSTR_repr), PV_ROM_PTR(&pv_builtin_repr_obj)},
    {PV_ROM_QSTR(PV_QSTR_round), PV_ROM_PTR(&pv_builtin_round_obj)},
    {PV_ROM_QSTR(PV_QSTR_sorted), PV_ROM_PTR(&pv_builtin_sorted_obj)},
    {PV_ROM_QSTR(PV_QSTR_sum), PV_ROM_PTR(&pv_builtin_sum_obj)},

    {PV_ROM_QSTR(PV_QSTR_BaseException), PV_ROM_PTR(&pv_type_BaseException)},
    {PV_ROM_QSTR(PV_QSTR_ArithmeticError), PV_ROM_PTR(&pv_type_ArithmeticError)},
    {PV_ROM_QSTR(PV_QSTR_AssertionError), PV_ROM_PTR(&pv_type_AssertionError)},
    {PV_ROM_QSTR(PV_QSTR_AttributeError), PV_ROM_PTR(&pv_type_AttributeError)},
    {PV_ROM_QSTR(PV_QSTR_EOFError), PV_ROM_PTR(&pv_type_EOFError)},
    {PV_ROM_QSTR(PV_QSTR_Exception), PV_ROM_PTR(&pv_type_Exception)},
    {PV_ROM_QSTR(PV_QSTR_GeneratorExit), PV_ROM_PTR(&pv_type_GeneratorExit)},
    {PV_ROM_QSTR(PV_QSTR_ImportError), PV_ROM_PTR(&pv_type_ImportError)},
    {PV_ROM_QSTR(PV_QSTR_IndentationError), PV_ROM_PTR(&pv_type_IndentationError)},
    {PV_ROM_QSTR(PV_QSTR_IndexError), PV_ROM_PTR(&pv_type_IndexError)},
    {PV_ROM_QSTR(PV_QSTR_KeyboardInterrupt), PV_ROM_PTR(&pv_type_KeyboardInterrupt)},
    {PV_ROM_QSTR(PV_QSTR_ReloadException), PV_ROM_PTR(&pv_type_ReloadException)},
    {PV_ROM_QSTR(PV_QSTR_KeyError), PV_ROM_PTR(&pv_type_KeyError)},
    {PV_ROM_QSTR(PV_QSTR_LookupError), PV_ROM_PTR(&pv_type_LookupError)},
    {PV_ROM_QSTR(PV_QSTR_MemoryError), PV_ROM_PTR(&pv_type_MemoryError)},
    {PV_ROM_QSTR(PV_QSTR_NameError), PV_ROM_PTR(&pv_type_NameError)},
    {PV_ROM_QSTR(PV_QSTR_NotImplementedError), PV_ROM_PTR(&pv_type_NotImplementedError)},
    {PV_ROM_QSTR(PV_QSTR_OSError), PV_ROM_PTR(&pv_type_OSError)},
    {PV_ROM_QSTR(PV_QSTR_TimeoutError), PV_ROM_PTR(&pv_type_TimeoutError)},
    {PV_ROM_QSTR(PV_QSTR_ConnectionError), PV_ROM_PTR(&pv_type_ConnectionError)},
    {PV_ROM_QSTR(PV_QSTR_BrokenPipeError), PV_ROM_PTR(&pv_type_BrokenPipeError)},
    {PV_ROM_QSTR(PV_QSTR_OverflowError), PV_ROM_PTR(&pv_type_OverflowError)},
    {PV_ROM_QSTR(PV_QSTR_RuntimeError), PV_ROM_PTR(&pv_type_RuntimeError)},
    {PV_ROM_QSTR(PV_QSTR_StopAsyncIteration), PV_ROM_PTR(&pv_type_StopAsyncIteration)},
    {PV_ROM_QSTR(PV_QSTR_StopIteration), PV_ROM_PTR(&pv_type_StopIteration)},
    {PV_ROM_QSTR(PV_QSTR_SyntaxError), PV_ROM_PTR(&pv_type_SyntaxError)},
    {PV_ROM_QSTR(PV_QSTR_SystemExit), PV_ROM_PTR(&pv_type_SystemExit)},
    {PV_ROM_QSTR(PV_QSTR_TypeError), PV_ROM_PTR(&pv_type_TypeError)},
    {PV_ROM_QSTR(PV_QSTR_UnicodeError), PV_ROM_PTR(&pv_type_UnicodeError)},
    {PV_ROM_QSTR(PV_QSTR_ValueError), PV_ROM_PTR(&pv_type_ValueError)},
    {PV_ROM_QSTR(PV_QSTR_ZeroDivisionError), PV_ROM_PTR(&pv_type_ZeroDivisionError)},
    {PV_ROM_QSTR(PV_QSTR_Warning), PV_ROM_PTR(&pv_type_Warning)},
    {PV_ROM_QSTR(PV_QSTR_FutureWarning), PV_ROM_PTR(&pv_type_FutureWarning)},
};
// A function object becomes a builtin only through its entry in this table, so a new function
// needs both.
PV_DEFINE_CONST_DICT(pv_module_builtins_globals, pv_module_builtins_globals_table);

// The module's field is a pointer to a non-const dictionary, hence the cast. The dictionary and
// its table are still constants and must not be written through that pointer.
const pv_obj_module_t pv_module_builtins = {{&pv_type_module}, (pv_obj_dict_t *)&pv_module_builtins_globals};
