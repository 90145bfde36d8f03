// The math module: single-precision functions over the C library, with the domain
// checks Python programs rely on (sqrt and log) and int results for ceil, floor and
// trunc.
#include <math.h>

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Converts each Python argument to a float, calls a single-precision C function and wraps the
// answer as a Python float, bool, int or tuple. Macros generate the plain wrappers with their
// function objects; the functions that need a domain check or return a pair are written out by
// hand. A function becomes reachable from Python only through its entry in the globals table,
// which the module record at the end points to. Only sqrt and log raise the domain error here;
// acos(2), for example, returns the C library's NaN.
[[noreturn]] void math_domain_error() {
    pv_raise_ValueError(PV_ERROR_TEXT("math domain error"));
}

pv_obj_t float_result(pv_float_t f) {
    return pv_obj_new_float(f);
}

// One-argument functions that map a float to a float.
#define MATH_FUN_1(name, expr)                     \
    pv_obj_t math_##name(pv_obj_t x_in) {          \
        pv_float_t x = pv_obj_get_float(x_in);     \
        return float_result(expr);                 \
    }                                              \
    PV_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Two-argument functions that map two floats to a float.
#define MATH_FUN_2(name, expr)                               \
    pv_obj_t math_##name(pv_obj_t x_in, pv_obj_t y_in) {     \
        pv_float_t x = pv_obj_get_float(x_in);               \
        pv_float_t y = pv_obj_get_float(y_in);               \
        return float_result(expr);                           \
    }                                                        \
    PV_DEFINE_CONST_FUN_OBJ_2(math_##name##_obj, math_##name)

// Tests of a float's class.
#define MATH_TEST(name, expr)                      \
    pv_obj_t math_##name(pv_obj_t x_in) {          \
        pv_float_t x = pv_obj_get_float(x_in);     \
        return PV_OBJ_NEW_BOOL(expr);              \
    }                                              \
    PV_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Rounding functions with an int result (NaN and infinities raise in the conversion).
#define MATH_FUN_INT(name, expr)                           \
    pv_obj_t math_##name(pv_obj_t x_in) {                  \
        pv_float_t x = pv_obj_get_float(x_in);             \
        return pv_obj_new_int_from_float(expr);            \
    }                                                      \
    PV_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

MATH_FUN_1(exp, expf(x));
MATH_FUN_1(cos, cosf(x));
MATH_FUN_1(sin, sinf(x));
MATH_FUN_1(tan, tanf(x));
MATH_FUN_1(acos, acosf(x));
MATH_FUN_1(asin, asinf(x));
MATH_FUN_1(atan, atanf(x));
MATH_FUN_1(fabs, fabsf(x));
// The factor is 180/pi, and the next line uses its inverse, pi/180.
MATH_FUN_1(degrees, x * 57.295776f);
MATH_FUN_1(radians, x * 0.017453292f);
MATH_FUN_2(pow, powf(x, y));
// Here x is just the first argument, so Python's atan2(y, x) order reaches atan2f unchanged.
MATH_FUN_2(atan2, atan2f(x, y));
MATH_FUN_2(copysign, copysignf(x, y));
MATH_FUN_2(fmod, fmodf(x, y));
// The macro only pastes the name, so it is not expanded even where the C library defines isfinite
// as a macro.
MATH_TEST(isfinite, isfinite(x));
MATH_TEST(isinf, isinf(x));
MATH_TEST(isnan, isnan(x));
// Rounding happens before the int conversion, so -1.5 gives -1 from ceil, -2 from floor and -1
// from trunc.
MATH_FUN_INT(ceil, ceilf(x));
MATH_FUN_INT(floor, floorf(x));
MATH_FUN_INT(trunc, truncf(x));

pv_obj_t math_sqrt(pv_obj_t x_in) {
    pv_float_t x = pv_obj_get_float(x_in);
    // False for NaN and for -0.0, so both go on to sqrtf, which returns them as they are.
    if (x < 0) {
        math_domain_error();
    }
    return float_result(sqrtf(x));
}
PV_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// log(x) or log(x, base).
pv_obj_t math_log(size_t n_args, const pv_obj_t *args) {
    pv_float_t x = pv_obj_get_float(args[0]);
    // Zero is rejected too, as logf would give minus infinity; NaN compares false and passes
    // through.
    if (x <= 0) {
        math_domain_error();
    }
    pv_float_t result = logf(x);
    if (n_args == 2) {
        pv_float_t base = pv_obj_get_float(args[1]);
        // Base 1 has logarithm 0 and would divide by zero. Bases between 0 and 1 are accepted and
        // flip the sign of the result.
        if (base <= 0 || base == 1) {
            math_domain_error();
        }
        // Change of base: log(8, 2) is about 2.079 / 0.693, or 3.
        result /= logf(base);
    }
    return float_result(result);
}
// The 1 to 2 argument bounds are what let math_log read args[0] unchecked and treat any count but
// 2 as no base.
PV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

pv_obj_t math_frexp(pv_obj_t x_in) {
    int exponent = 0;
    pv_float_t mantissa = frexpf(pv_obj_get_float(x_in), &exponent);
    pv_obj_t pair[2] = {float_result(mantissa), PV_OBJ_NEW_SMALL_INT(exponent)};
    return pv_obj_new_tuple(2, pair);
}
PV_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// Undoes frexp: ldexp(0.5, 4) is 8.0. A result too large for a float leaves ldexpf as an infinity,
// with no error raised here.
pv_obj_t math_ldexp(pv_obj_t x_in, pv_obj_t n_in) {
    return float_result(ldexpf(pv_obj_get_float(x_in), (int)pv_obj_get_int(n_in)));
}
PV_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

pv_obj_t math_modf(pv_obj_t x_in) {
    pv_float_t integral = 0;
    pv_float_t fraction = modff(pv_obj_get_float(x_in), &integral);
    // The fraction comes first and both parts carry the sign of x, the whole part staying a float:
    // -2.5 gives (-0.5, -2.0).
    pv_obj_t pair[2] = {float_result(fraction), float_result(integral)};
    return pv_obj_new_tuple(2, pair);
}
PV_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// The constants are float words, fixed at compile time.
constexpr pv_rom_obj_t rom_float(pv_float_t f) {
    // Takes the float's bits and encodes them as an object word, so the constants sit directly in
    // the table with no object to point to.
    return pv_float_bits_to_word(__builtin_bit_cast(uint32_t, f));
}

const pv_rom_map_elem_t math_globals_table[] = {
    {PV_ROM_QSTR(PV_QSTR___name__), PV_ROM_QSTR(PV_QSTR_math)},
    {PV_ROM_QSTR(PV_QSTR_e), rom_float(2.7182818f)},
    {PV_ROM_QSTR(PV_QSTR_pi), rom_float(3.1415927f)},
    {PV_ROM_QSTR(PV_QSTR_sqrt), PV_ROM_PTR(&math_sqrt_obj)},
    {PV_ROM_QSTR(PV_QSTR_pow), PV_ROM_PTR(&math_pow_obj)},
    {PV_ROM_QSTR(PV_QSTR_exp), PV_ROM_PTR(&math_exp_obj)},
    {PV_ROM_QSTR(PV_QSTR_log), PV_ROM_PTR(&math_log_obj)},
    {PV_ROM_QSTR(PV_QSTR_cos), PV_ROM_PTR(&math_cos_obj)},
    {PV_ROM_QSTR(PV_QSTR_sin), PV_ROM_PTR(&math_sin_obj)},
    {PV_ROM_QSTR(PV_QSTR_tan), PV_ROM_PTR(&math_tan_obj)},
    {PV_ROM_QSTR(PV_QSTR_acos), PV_ROM_PTR(&math_acos_obj)},
    {PV_ROM_QSTR(PV_QSTR_asin), PV_ROM_PTR(&math_asin_obj)},
    {PV_ROM_QSTR(PV_QSTR_atan), PV_ROM_PTR(&math_atan_obj)},
    {PV_ROM_QSTR(PV_QSTR_atan2), PV_ROM_PTR(&math_atan2_obj)},
    {PV_ROM_QSTR(PV_QSTR_ceil), PV_ROM_PTR(&math_ceil_obj)},
    {PV_ROM_QSTR(PV_QSTR_copysign), PV_ROM_PTR(&math_copysign_obj)},
    {PV_ROM_QSTR(PV_QSTR_fabs), PV_ROM_PTR(&math_fabs_obj)},
    {PV_ROM_QSTR(PV_QSTR_floor), PV_ROM_PTR(&math_floor_obj)},
    {PV_ROM_QSTR(PV_QSTR_fmod), PV_ROM_PTR(&math_fmod_obj)},
    {PV_ROM_QSTR(PV_QSTR_frexp), PV_ROM_PTR(&math_frexp_obj)},
    {PV_ROM_QSTR(PV_QSTR_ldexp), PV_ROM_PTR(&math_ldexp_obj)},
    {PV_ROM_QSTR(PV_QSTR_modf), PV_ROM_PTR(&math_modf_obj)},
    {PV_ROM_QSTR(PV_QSTR_isfinite), PV_ROM_PTR(&math_isfinite_obj)},
    {PV_ROM_QSTR(PV_QSTR_isinf), PV_ROM_PTR(&math_isinf_obj)},
    {PV_ROM_QSTR(PV_QSTR_isnan), PV_ROM_PTR(&math_isnan_obj)},
    {PV_ROM_QSTR(PV_QSTR_trunc), PV_ROM_PTR(&math_trunc_obj)},
    {PV_ROM_QSTR(PV_QSTR_radians), PV_ROM_PTR(&math_radians_obj)},
    {PV_ROM_QSTR(PV_QSTR_degrees), PV_ROM_PTR(&math_degrees_obj)},
};
PV_DEFINE_CONST_DICT(math_globals, math_globals_table);

}  // namespace

const pv_obj_module_t pv_module_math = {{&pv_type_module}, (pv_obj_dict_t *)&math_globals};
