// digitalio.DigitalInOut: one pin as an input or an output. Each operation checks, in this order,
// that the object is live, that the direction allows it, then its argument.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/constants.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// Carries Python calls and attribute accesses on a digital line to the port's common_hal_digitalio
// functions. Self is unwrapped here, then passes through live_dio, and through output_dio or
// input_dio where an attribute makes sense in one direction only. Constant objects become port
// enums in validate_pull and drive_mode_of, and the getters turn enums back into the same objects.
// Result codes from the port become Python exceptions in check_result, so a call that can fail
// should be wrapped in it. The state of the line is kept by the port layer, not here.
static digitalio_digitalinout_obj_t *native_dio(ko_obj_t self_in) {
    return static_cast<digitalio_digitalinout_obj_t *>(tw_native_obj(self_in, &digitalio_digitalinout_type));
}

// The common entry for operations that need a working line; it raises when the port reports the
// object as deinited, so callers can use the result at once. Only deinit goes through native_dio
// directly.
static digitalio_digitalinout_obj_t *live_dio(ko_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = native_dio(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Turns a port result into an exception, or returns quietly. Just these two codes raise: a code
// newly added to digitalinout_result_t would pass as success until it gets its own branch here.
static void check_result(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q in use"), KO_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        ko_arg_error_invalid(KO_QSTR_pull);
    }
}

const mcu_pin_obj_t *common_hal_digitalio_validate_pin(ko_obj_t obj) {
    return validate_obj_is_free_pin(obj, KO_QSTR_pin);
}

// Maps the argument by identity: Pull.UP, Pull.DOWN or None, the last meaning no pull. Anything
// else raises a TypeError that names the argument and the object's type, so True for pull reads
// "pull must be of type Pull or None, not bool".
static digitalio_pull_t validate_pull(ko_obj_t obj, qstr arg_name) {
    if (obj == KO_OBJ_FROM_PTR(&digitalio_pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == KO_OBJ_FROM_PTR(&digitalio_pull_down_obj)) {
        return PULL_DOWN;
    }
    if (obj != ko_const_none) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, KO_QSTR_Pull,
                                KO_QSTR_None, static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    // Only None gets this far, since the two members returned above and other objects raised.
    return PULL_NONE;
}

// Every object other than the OPEN_DRAIN constant selects push-pull, so this conversion itself
// never raises; None, for instance, gives push-pull.
static digitalio_drive_mode_t drive_mode_of(ko_obj_t obj) {
    return obj == KO_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj) ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
}

// Takes exactly one positional argument and no keywords. The pin is validated before the
// allocation, so a bad argument costs no heap. The type passed in is ignored: the new object
// carries digitalio_digitalinout_type.
static ko_obj_t digitalio_digitalinout_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    const mcu_pin_obj_t *pin = common_hal_digitalio_validate_pin(args[0]);
    digitalio_digitalinout_obj_t *self = ko_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    // A failed construct raises here, before the object is returned, so the program never gets
    // hold of a line that was not set up.
    check_result(common_hal_digitalio_digitalinout_construct(self, pin));
    return KO_OBJ_FROM_PTR(self);
}

// Uses native_dio rather than live_dio, so calling it on an object that is already deinited
// reaches the port function instead of raising the deinited error here.
static ko_obj_t digitalio_digitalinout_obj_deinit(ko_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(native_dio(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_obj_deinit);

static ko_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // These indices must follow the order of allowed_args, because the parser fills args by
    // position in that table.
    enum { ARG_value, ARG_drive_mode };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_value, KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_drive_mode, KO_ARG_OBJ, {.u_rom_obj = &digitalio_drive_mode_push_pull_obj}},
    };
    // Checked before parsing, so a deinited line reports that, even when the other arguments are
    // wrong too.
    digitalio_digitalinout_obj_t *self = live_dio(pos_args[0]);
    ko_arg_val_t args[2];
    // pos_args[0] is self, hence the skip of one. With no further arguments the line is driven low
    // in push-pull mode; the 2 must match the lengths of both allowed_args and args.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool,
                                                                    drive_mode_of(args[ARG_drive_mode].u_obj)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1,
                                  digitalio_digitalinout_switch_to_output);

static ko_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_pull, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    digitalio_digitalinout_obj_t *self = live_dio(pos_args[0]);
    ko_arg_val_t args[1];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed_args, args);
    // validate_pull runs while the arguments are evaluated, so a wrong pull raises before the port
    // touches the pin. With pull left out, the default None gives PULL_NONE.
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, validate_pull(args[0].u_obj, KO_QSTR_pull)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1,
                                  digitalio_digitalinout_switch_to_input);

static ko_obj_t digitalio_digitalinout_obj_get_direction(ko_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    // Anything the port reports other than DIRECTION_INPUT reads as OUTPUT.
    bool output = common_hal_digitalio_digitalinout_get_direction(self) != DIRECTION_INPUT;
    return KO_OBJ_FROM_PTR(output ? &digitalio_direction_output_obj : &digitalio_direction_input_obj);
}
static KO_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_direction_obj, digitalio_digitalinout_obj_get_direction);

// Assigning a direction always applies the defaults of that direction: no pull for input, low and
// push-pull for output. Setting OUTPUT again on a line that is high therefore asks the port for
// low; switch_to_output lets the caller choose the level.
static ko_obj_t digitalio_digitalinout_obj_set_direction(ko_obj_t self_in, ko_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    if (value == KO_OBJ_FROM_PTR(&digitalio_direction_input_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == KO_OBJ_FROM_PTR(&digitalio_direction_output_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        // Members are recognised by identity, so strings, numbers and None all end here.
        ko_arg_error_invalid(KO_QSTR_direction);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_direction_obj, digitalio_digitalinout_obj_set_direction);
static TW_DEFINE_PROPERTY_GETSET(digitalio_digitalinout_direction_obj, digitalio_digitalinout_get_direction_obj,
                                 digitalio_digitalinout_set_direction_obj);

// Needs a live object but no particular direction, so an output can be read back as well.
static ko_obj_t digitalio_digitalinout_obj_get_value(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_digitalio_digitalinout_get_value(live_dio(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_value_obj, digitalio_digitalinout_obj_get_value);

static ko_obj_t digitalio_digitalinout_obj_set_value(ko_obj_t self_in, ko_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        ko_raise_AttributeError(KO_ERROR_TEXT("Cannot set value when direction is input."));
    }
    // The value is judged by Python truth after the direction check, so 1 or a non-empty list
    // means high, and 0, None or an empty list means low.
    common_hal_digitalio_digitalinout_set_value(self, ko_obj_is_true(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_value_obj, digitalio_digitalinout_obj_set_value);
static TW_DEFINE_PROPERTY_GETSET(digitalio_digitalinout_value_obj, digitalio_digitalinout_get_value_obj,
                                 digitalio_digitalinout_set_value_obj);

// Shared by the drive_mode getter and setter, so that reading the mode of an input raises just as
// writing it does.
static digitalio_digitalinout_obj_t *output_dio(ko_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        ko_raise_AttributeError(KO_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

static ko_obj_t digitalio_digitalinout_obj_get_drive_mode(ko_obj_t self_in) {
    // As with the direction, every mode but push-pull reads as OPEN_DRAIN.
    bool open_drain = common_hal_digitalio_digitalinout_get_drive_mode(output_dio(self_in)) != DRIVE_MODE_PUSH_PULL;
    return KO_OBJ_FROM_PTR(open_drain ? &digitalio_drive_mode_open_drain_obj : &digitalio_drive_mode_push_pull_obj);
}
static KO_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_drive_mode_obj, digitalio_digitalinout_obj_get_drive_mode);

static ko_obj_t digitalio_digitalinout_obj_set_drive_mode(ko_obj_t self_in, ko_obj_t value) {
    digitalio_digitalinout_obj_t *self = output_dio(self_in);
    check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(value)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_drive_mode_obj, digitalio_digitalinout_obj_set_drive_mode);
static TW_DEFINE_PROPERTY_GETSET(digitalio_digitalinout_drive_mode_obj, digitalio_digitalinout_get_drive_mode_obj,
                                 digitalio_digitalinout_set_drive_mode_obj);

// The counterpart of output_dio for the pull getter and setter: a line reported as an output
// raises AttributeError.
static digitalio_digitalinout_obj_t *input_dio(ko_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        ko_raise_AttributeError(KO_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

static ko_obj_t digitalio_digitalinout_obj_get_pull(ko_obj_t self_in) {
    // The reverse of validate_pull: PULL_NONE falls to the default and becomes None, so a value
    // read from pull can be assigned back unchanged.
    switch (common_hal_digitalio_digitalinout_get_pull(input_dio(self_in))) {
        case PULL_UP: return KO_OBJ_FROM_PTR(&digitalio_pull_up_obj);
        case PULL_DOWN: return KO_OBJ_FROM_PTR(&digitalio_pull_down_obj);
        default: return ko_const_none;
    }
}
static KO_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_pull_obj, digitalio_digitalinout_obj_get_pull);

static ko_obj_t digitalio_digitalinout_obj_set_pull(ko_obj_t self_in, ko_obj_t value) {
    digitalio_digitalinout_obj_t *self = input_dio(self_in);
    // An object of the wrong type raises in validate_pull before the port call; a pull the port
    // itself refuses comes back as DIGITALINOUT_INVALID_PULL and raises in check_result.
    check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, KO_QSTR_pull)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_pull_obj, digitalio_digitalinout_obj_set_pull);
static TW_DEFINE_PROPERTY_GETSET(digitalio_digitalinout_pull_obj, digitalio_digitalinout_get_pull_obj,
                                 digitalio_digitalinout_set_pull_obj);

// __enter__ is the identity function, so "with DigitalInOut(pin) as line" binds the object itself.
static const ko_rom_map_elem_t digitalio_digitalinout_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&default___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_switch_to_output), KO_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {KO_ROM_QSTR(KO_QSTR_switch_to_input), KO_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
    {KO_ROM_QSTR(KO_QSTR_direction), KO_ROM_PTR(&digitalio_digitalinout_direction_obj)},
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_PTR(&digitalio_digitalinout_value_obj)},
    {KO_ROM_QSTR(KO_QSTR_drive_mode), KO_ROM_PTR(&digitalio_digitalinout_drive_mode_obj)},
    {KO_ROM_QSTR(KO_QSTR_pull), KO_ROM_PTR(&digitalio_digitalinout_pull_obj)},
};
static KO_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, digitalio_digitalinout_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, KO_QSTR_DigitalInOut, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         digitalio_digitalinout_make_new, locals_dict, &digitalio_digitalinout_locals_dict);
