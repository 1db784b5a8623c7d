// rotaryio.IncrementalEncoder: the position of a quadrature encoder on two pins.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// Binds the encoder class to the port's driver. The constructor checks two pins, builds the driver
// object and sets its divisor; position and divisor are then properties whose getters and setters
// forward to the common_hal functions. Those accessors go through live_encoder, which refuses a
// released encoder, while deinit uses this plain lookup. No decoding happens here: the position is
// whatever the driver holds when asked.
static rotaryio_incrementalencoder_obj_t *native_encoder(ko_obj_t self_in) {
    return static_cast<rotaryio_incrementalencoder_obj_t *>(tw_native_obj(self_in, &rotaryio_incrementalencoder_type));
}

// Used by the property accessors, so that reading or setting a released encoder raises an error
// instead of reaching the driver.
static rotaryio_incrementalencoder_obj_t *live_encoder(ko_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = native_encoder(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Arguments may be given by position or keyword; divisor may be left out and is then 4.
static ko_obj_t rotaryio_incrementalencoder_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ko_obj_t *all_args) {
    (void)type;
    // These names index args, so their order has to match the rows of allowed_args, and the 3 used
    // below has to match the number of rows.
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_pin_a, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_pin_b, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_divisor, KO_ARG_INT, {.u_int = 4}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 3, allowed_args, args);
    // Both pins are checked before anything is allocated, so a wrong or busy pin raises with no
    // encoder object left behind.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, KO_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, KO_QSTR_pin_b);
    // The finaliser lets the collector run __del__, which is deinit here, so an encoder that is
    // dropped without deinit still gives up its hardware.
    rotaryio_incrementalencoder_obj_t *self =
        ko_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t, &rotaryio_incrementalencoder_type);
    // Construction comes first because the divisor is stored through the constructed object. If
    // the driver refuses a step, this call raises and the divisor is not set.
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, args[ARG_divisor].u_int);
    return KO_OBJ_FROM_PTR(self);
}

// Skips the live check on purpose of its callers: __del__ can run on an encoder that was already
// released explicitly, and must not raise the deinited error for it.
static ko_obj_t rotaryio_incrementalencoder_deinit(ko_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit(native_encoder(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

static ko_obj_t rotaryio_incrementalencoder_obj_get_position(ko_obj_t self_in) {
    return ko_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(live_encoder(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_position_obj,
                                 rotaryio_incrementalencoder_obj_get_position);

// Lets Python move the count, for example back to 0, without rebuilding the encoder.
static ko_obj_t rotaryio_incrementalencoder_obj_set_position(ko_obj_t self_in, ko_obj_t value) {
    rotaryio_incrementalencoder_obj_t *self = live_encoder(self_in);
    common_hal_rotaryio_incrementalencoder_set_position(self, ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_position_obj,
                                 rotaryio_incrementalencoder_obj_set_position);
// Pairs getter and setter under one attribute, so encoder.position = 0 calls the setter above with
// the value 0.
static TW_DEFINE_PROPERTY_GETSET(rotaryio_incrementalencoder_position_obj, rotaryio_incrementalencoder_get_position_obj,
                                 rotaryio_incrementalencoder_set_position_obj);

static ko_obj_t rotaryio_incrementalencoder_obj_get_divisor(ko_obj_t self_in) {
    return ko_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(live_encoder(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_divisor_obj,
                                 rotaryio_incrementalencoder_obj_get_divisor);

// Takes the same route as the constructor's divisor argument, so the divisor can change while the
// encoder is running.
static ko_obj_t rotaryio_incrementalencoder_obj_set_divisor(ko_obj_t self_in, ko_obj_t value) {
    rotaryio_incrementalencoder_obj_t *self = live_encoder(self_in);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_divisor_obj,
                                 rotaryio_incrementalencoder_obj_set_divisor);
static TW_DEFINE_PROPERTY_GETSET(rotaryio_incrementalencoder_divisor_obj, rotaryio_incrementalencoder_get_divisor_obj,
                                 rotaryio_incrementalencoder_set_divisor_obj);

// deinit and __del__ share one function object. __enter__ returns the encoder itself, which
// together with __exit__ allows its use in a with statement.
static const ko_rom_map_elem_t rotaryio_incrementalencoder_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&default___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_position), KO_ROM_PTR(&rotaryio_incrementalencoder_position_obj)},
    {KO_ROM_QSTR(KO_QSTR_divisor), KO_ROM_PTR(&rotaryio_incrementalencoder_divisor_obj)},
};
static KO_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals_dict, rotaryio_incrementalencoder_locals_dict_table);

// The special accessors flag goes with the two properties in the dictionary; a property added to a
// type needs it as well.
KO_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, KO_QSTR_IncrementalEncoder, KO_TYPEFLAG_SPECIAL_ACCESSORS,
                         make_new, rotaryio_incrementalencoder_make_new, locals_dict,
                         &rotaryio_incrementalencoder_locals_dict);
