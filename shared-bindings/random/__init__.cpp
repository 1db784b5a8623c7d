// The random module: a small, fast generator, seeded lazily from the RTOS random source.
#include "shared-bindings/random/__init__.h"

#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// Wraps the shared generator for Python: each function converts its arguments, refuses ranges that
// hold no value, and leaves the drawing of numbers to the shared_modules_random functions, which
// rely on those checks. randrange, randint and choice all end in the same shared randrange call.
// The generator's state lives behind those functions, so a seed given here affects what every
// later call draws. A seed too large for a machine word is truncated, not refused.
static ko_obj_t random_seed(ko_obj_t seed_in) {
    shared_modules_random_seed(static_cast<ko_uint_t>(ko_obj_get_int_truncated(seed_in)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

static ko_obj_t random_getrandbits(ko_obj_t num_in) {
    ko_int_t n = ko_obj_get_int(num_in);
    // The range is tested before the cast to uint8_t below; without that order 256 would wrap to 0
    // and pass as a valid width. Both 0 and 32 are accepted.
    if (n < 0 || n > 32) {
        ko_raise_ValueError(nullptr);
    }
    // The unsigned constructor keeps a 32-bit draw with its top bit set from turning negative.
    return ko_obj_new_int_from_uint(shared_modules_random_getrandbits(static_cast<uint8_t>(n)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

[[noreturn]] static void unreachable_stop(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("stop not reachable from start"));
}

// One argument is the stop, two are start and stop, three add a step. Each branch must prove that
// the range holds a value, since the shared function requires it.
static ko_obj_t random_randrange(size_t n_args, const ko_obj_t *args) {
    ko_int_t start = 0;
    ko_int_t stop;
    ko_int_t step = 1;
    ko_int_t first = ko_obj_get_int(args[0]);
    if (n_args == 1) {
        stop = first;
        if (stop <= 0) {
            unreachable_stop();
        }
    } else {
        start = first;
        stop = ko_obj_get_int(args[1]);
        if (n_args == 2) {
            if (start >= stop) {
                unreachable_stop();
            }
        } else {
            step = ko_obj_get_int(args[2]);
            if (step == 0) {
                ko_raise_ValueError_varg(KO_ERROR_TEXT("%q step cannot be zero"), KO_QSTR_randrange);
            }
            // The count handles both directions: range(0, 10, 3) gives (10 + 2) / 3 = 4 values,
            // while range(0, 5, -1) gives 5 / -1 = -5 and is refused. An empty range gives 0.
            if (random_range_count(start, stop, step) <= 0) {
                ko_raise_ValueError(KO_ERROR_TEXT("invalid step"));
            }
        }
    }
    return ko_obj_new_int(shared_modules_random_randrange(start, stop, step));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static ko_obj_t random_randint(ko_obj_t a_in, ko_obj_t b_in) {
    ko_int_t a = ko_obj_get_int(a_in);
    ko_int_t b = ko_obj_get_int(b_in);
    if (a > b) {
        ko_raise_ValueError(nullptr);
    }
    // The upper end is inclusive, so randint(1, 6) draws from range(1, 7). The cast must stay
    // inside the addition, on b itself, to widen before adding.
    return ko_obj_new_int(shared_modules_random_randrange(a, static_cast<int64_t>(b) + 1, 1));
}
static KO_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static ko_obj_t random_choice(ko_obj_t seq) {
    ko_int_t len = ko_obj_get_int(ko_obj_len(seq));
    // An empty sequence has to stop here, because range(0, 0) has no index to draw.
    if (len == 0) {
        ko_raise_IndexError(KO_ERROR_TEXT("empty sequence"));
    }
    ko_int_t i = shared_modules_random_randrange(0, len, 1);
    return ko_obj_subscr(seq, ko_obj_new_int(i), KO_OBJ_SENTINEL);
}
static KO_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static ko_obj_t random_random(void) {
    return ko_obj_new_float(shared_modules_random_random());
}
static KO_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

static ko_obj_t random_uniform(ko_obj_t a_in, ko_obj_t b_in) {
    ko_float_t a = ko_obj_get_float(a_in);
    ko_float_t b = ko_obj_get_float(b_in);
    return ko_obj_new_float(shared_modules_random_uniform(a, b));
}
static KO_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const ko_rom_map_elem_t ko_module_random_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_random)},
    {KO_ROM_QSTR(KO_QSTR_seed), KO_ROM_PTR(&random_seed_obj)},
    {KO_ROM_QSTR(KO_QSTR_getrandbits), KO_ROM_PTR(&random_getrandbits_obj)},
    {KO_ROM_QSTR(KO_QSTR_randrange), KO_ROM_PTR(&random_randrange_obj)},
    {KO_ROM_QSTR(KO_QSTR_randint), KO_ROM_PTR(&random_randint_obj)},
    {KO_ROM_QSTR(KO_QSTR_choice), KO_ROM_PTR(&random_choice_obj)},
    {KO_ROM_QSTR(KO_QSTR_random), KO_ROM_PTR(&random_random_obj)},
    {KO_ROM_QSTR(KO_QSTR_uniform), KO_ROM_PTR(&random_uniform_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_random_globals, ko_module_random_globals_table);

extern const ko_obj_module_t random_module = {{&ko_type_module},
                                              const_cast<ko_obj_dict_t *>(&ko_module_random_globals)};
KO_REGISTER_MODULE(KO_QSTR_random, random_module);
