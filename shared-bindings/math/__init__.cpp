// The math module: single-precision constants and functions over the host library's float
// functions. Only sqrt and log test their arguments; NaN and infinities pass through otherwise.
#include <bit>
#include <cmath>

#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// A float word for a constant table: the boxed form of a single-precision value.
#define MATH_FLOAT_WORD(w) (reinterpret_cast<ko_rom_obj_t>(static_cast<uintptr_t>(w)))

// Builds the math module from thin wrappers that convert their arguments to single-precision
// floats, call a C function or a helper, and box the result. Most wrappers come from the MATH_FUN
// macros, which also make the function objects that the globals table refers to. The log, ldexp,
// frexp and modf wrappers are written out, as they take an optional argument, adjust the exponent
// or return a pair. Domain errors reach the program as ValueError through math_error, which does
// not return.
[[noreturn]] static void math_error(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("math domain error"));
}

// One float to a float (box = ko_obj_new_float) or to an int (box = ko_obj_new_int_from_float).
#define MATH_FUN_1_AS(py_name, c_name, box)                                                                            \
    static ko_obj_t ko_math_##py_name(ko_obj_t x_obj) {                                                                \
        return box(c_name(ko_obj_get_float(x_obj)));                                                                   \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_1(ko_math_##py_name##_obj, ko_math_##py_name)
#define MATH_FUN_1(py_name, c_name) MATH_FUN_1_AS(py_name, c_name, ko_obj_new_float)
#define MATH_FUN_1_TO_INT(py_name, c_name) MATH_FUN_1_AS(py_name, c_name, ko_obj_new_int_from_float)

// The second argument is converted before the first.
#define MATH_FUN_2(py_name, c_name)                                                                                    \
    static ko_obj_t ko_math_##py_name(ko_obj_t x_obj, ko_obj_t y_obj) {                                                \
        ko_float_t y = ko_obj_get_float(y_obj);                                                                        \
        ko_float_t x = ko_obj_get_float(x_obj);                                                                        \
        return ko_obj_new_float(c_name(x, y));                                                                         \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_2(ko_math_##py_name##_obj, ko_math_##py_name)

// The test parameter is an expression over the local x, not a function name.
#define MATH_FUN_1_TO_BOOL(py_name, test)                                                                              \
    static ko_obj_t ko_math_##py_name(ko_obj_t x_obj) {                                                                \
        ko_float_t x = ko_obj_get_float(x_obj);                                                                        \
        return ko_obj_new_bool(test);                                                                                  \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_1(ko_math_##py_name##_obj, ko_math_##py_name)

// NaN and -0.0 are not below 0, so both go on to sqrtf, which returns them as they are; -1 and
// minus infinity raise.
static ko_float_t sqrt_checked(ko_float_t x) {
    if (x < 0) {
        math_error();
    }
    return sqrtf(x);
}

// Clears the sign bit and keeps the other 31, so -2.5 becomes 2.5 and a NaN stays a NaN. The
// bit_cast compiles only while ko_float_t is 32 bits wide.
static ko_float_t fabs_bits(ko_float_t x) {
    return std::bit_cast<ko_float_t>(std::bit_cast<uint32_t>(x) & 0x7fffffffu);
}

// The next bit pattern up, 0x7f800000, is infinity, so a magnitude above this value is infinite.
static const ko_float_t largest_finite = std::bit_cast<ko_float_t>(0x7f7fffffu);

// The single-precision value nearest pi/180, and 180 divided by single-precision pi.
static ko_float_t radians(ko_float_t x) {
    return x * std::bit_cast<ko_float_t>(0x3c8efa35u);
}
static ko_float_t degrees(ko_float_t x) {
    // About 57.295776. The float nearest the exact 180/pi is one step higher, 0x42652ee1, so a
    // literal of the exact quotient would change the last digits of results.
    return x * std::bit_cast<ko_float_t>(0x42652ee0u);
}

MATH_FUN_1(sqrt, sqrt_checked);
// Arguments are not tested: pow(0, -1) gives infinity and pow(-8, 0.5) gives NaN, without an
// exception.
MATH_FUN_2(pow, powf);
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
// The macro's x is merely the first argument, which for atan2 is the vertical coordinate: atan2(1,
// 0) is about 1.5708.
MATH_FUN_2(atan2, atan2f);
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_2(copysign, copysignf);
MATH_FUN_1(fabs, fabs_bits);
// Rounds down, so -1.5 gives -2, where ceil and trunc both give -1.
MATH_FUN_1_TO_INT(floor, floorf);
// The result takes the sign of the first argument: fmod(-7, 3) is -1, where Python's % gives 2.
MATH_FUN_2(fmod, fmodf);
// Comparisons with NaN are false, so NaN is neither finite here nor infinite in the next test.
MATH_FUN_1_TO_BOOL(isfinite, fabs_bits(x) <= largest_finite);
MATH_FUN_1_TO_BOOL(isinf, fabs_bits(x) > largest_finite);
MATH_FUN_1_TO_BOOL(isnan, x != x);
MATH_FUN_1_TO_INT(trunc, truncf);
MATH_FUN_1(radians, radians);
MATH_FUN_1(degrees, degrees);

static ko_obj_t ko_math_log(size_t n_args, const ko_obj_t *args) {
    ko_float_t x = ko_obj_get_float(args[0]);
    // Zero raises as well as negative values; a NaN fails the comparison and goes through to logf.
    if (x <= 0) {
        math_error();
    }
    ko_float_t l = logf(x);
    if (n_args == 1) {
        return ko_obj_new_float(l);
    }
    ko_float_t base = ko_obj_get_float(args[1]);
    // Base 1 has logarithm 0 and would make the quotient below a division by zero. Bases between 0
    // and 1 are allowed.
    if (base <= 0 || base == 1.0f) {
        math_error();
    }
    return ko_obj_new_float(l / logf(base));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_math_log_obj, 1, 2, ko_math_log);

// The exponent is truncated toward zero and held to the 32-bit range; a NaN exponent gives NaN.
static ko_obj_t ko_math_ldexp(ko_obj_t x_obj, ko_obj_t y_obj) {
    ko_float_t y = ko_obj_get_float(y_obj);
    ko_float_t x = ko_obj_get_float(x_obj);
    // Catches NaN before the cast below, since converting a NaN to int is undefined in C++.
    if (y != y) {
        return ko_obj_new_float(NAN);
    }
    // 2147483648.0f is the first float above INT32_MAX, so >= keeps it away from the cast, which
    // would be undefined; -2147483648 itself fits, hence the plain < on the low side. An exponent
    // of 3.9 becomes 3, so ldexp(1, 3.9) is 8.
    int n = y >= 2147483648.0f ? INT32_MAX : y < -2147483648.0f ? INT32_MIN : static_cast<int>(y);
    return ko_obj_new_float(ldexpf(x, n));
}
static KO_DEFINE_CONST_FUN_OBJ_2(ko_math_ldexp_obj, ko_math_ldexp);

// For finite non-zero x the significand's magnitude is at least 0.5 and below 1: 8 gives (0.5, 4),
// since 0.5 times 2 to the 4 is 8.
static ko_obj_t ko_math_frexp(ko_obj_t x_obj) {
    int exponent = 0;
    ko_float_t significand = frexpf(ko_obj_get_float(x_obj), &exponent);
    ko_obj_t tuple[2] = {ko_obj_new_float(significand), ko_obj_new_int(exponent)};
    return ko_obj_new_tuple(2, tuple);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_math_frexp_obj, ko_math_frexp);

// The fraction comes first and both parts carry the sign of x: -2.75 gives (-0.75, -2.0).
static ko_obj_t ko_math_modf(ko_obj_t x_obj) {
    ko_float_t int_part = 0.0f;
    ko_float_t fractional = modff(ko_obj_get_float(x_obj), &int_part);
    ko_obj_t tuple[2] = {ko_obj_new_float(fractional), ko_obj_new_float(int_part)};
    return ko_obj_new_tuple(2, tuple);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_math_modf_obj, ko_math_modf);

// The entries for e and pi are ready-made boxed words, not plain float patterns (pi's would be
// 0x40490fdb), so a new constant needs the same encoding.
static const ko_rom_map_elem_t ko_module_math_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_math)},
    {KO_ROM_QSTR(KO_QSTR_e), MATH_FLOAT_WORD(0xc0adf856u)},
    {KO_ROM_QSTR(KO_QSTR_pi), MATH_FLOAT_WORD(0xc0c90fdau)},
    {KO_ROM_QSTR(KO_QSTR_sqrt), KO_ROM_PTR(&ko_math_sqrt_obj)},
    {KO_ROM_QSTR(KO_QSTR_pow), KO_ROM_PTR(&ko_math_pow_obj)},
    {KO_ROM_QSTR(KO_QSTR_exp), KO_ROM_PTR(&ko_math_exp_obj)},
    {KO_ROM_QSTR(KO_QSTR_log), KO_ROM_PTR(&ko_math_log_obj)},
    {KO_ROM_QSTR(KO_QSTR_cos), KO_ROM_PTR(&ko_math_cos_obj)},
    {KO_ROM_QSTR(KO_QSTR_sin), KO_ROM_PTR(&ko_math_sin_obj)},
    {KO_ROM_QSTR(KO_QSTR_tan), KO_ROM_PTR(&ko_math_tan_obj)},
    {KO_ROM_QSTR(KO_QSTR_acos), KO_ROM_PTR(&ko_math_acos_obj)},
    {KO_ROM_QSTR(KO_QSTR_asin), KO_ROM_PTR(&ko_math_asin_obj)},
    {KO_ROM_QSTR(KO_QSTR_atan), KO_ROM_PTR(&ko_math_atan_obj)},
    {KO_ROM_QSTR(KO_QSTR_atan2), KO_ROM_PTR(&ko_math_atan2_obj)},
    {KO_ROM_QSTR(KO_QSTR_ceil), KO_ROM_PTR(&ko_math_ceil_obj)},
    {KO_ROM_QSTR(KO_QSTR_copysign), KO_ROM_PTR(&ko_math_copysign_obj)},
    {KO_ROM_QSTR(KO_QSTR_fabs), KO_ROM_PTR(&ko_math_fabs_obj)},
    {KO_ROM_QSTR(KO_QSTR_floor), KO_ROM_PTR(&ko_math_floor_obj)},
    {KO_ROM_QSTR(KO_QSTR_fmod), KO_ROM_PTR(&ko_math_fmod_obj)},
    {KO_ROM_QSTR(KO_QSTR_frexp), KO_ROM_PTR(&ko_math_frexp_obj)},
    {KO_ROM_QSTR(KO_QSTR_ldexp), KO_ROM_PTR(&ko_math_ldexp_obj)},
    {KO_ROM_QSTR(KO_QSTR_modf), KO_ROM_PTR(&ko_math_modf_obj)},
    {KO_ROM_QSTR(KO_QSTR_isfinite), KO_ROM_PTR(&ko_math_isfinite_obj)},
    {KO_ROM_QSTR(KO_QSTR_isinf), KO_ROM_PTR(&ko_math_isinf_obj)},
    {KO_ROM_QSTR(KO_QSTR_isnan), KO_ROM_PTR(&ko_math_isnan_obj)},
    {KO_ROM_QSTR(KO_QSTR_trunc), KO_ROM_PTR(&ko_math_trunc_obj)},
    {KO_ROM_QSTR(KO_QSTR_radians), KO_ROM_PTR(&ko_math_radians_obj)},
    {KO_ROM_QSTR(KO_QSTR_degrees), KO_ROM_PTR(&ko_math_degrees_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_math_globals, ko_module_math_globals_table);

extern const ko_obj_module_t math_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_math_globals)};
KO_REGISTER_MODULE(KO_QSTR_math, math_module);
