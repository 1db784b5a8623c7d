// i2cdisplaybus.I2CDisplayBus(): a display bus on an I2C device address, with an optional reset pin.
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

// Lets a program create an I2C display bus, reset the display and send it a command with data. The
// constructor checks its arguments, takes a display bus slot and hands over to the common_hal
// construct call; reset and send first turn self into the native bus object through native_bus.
// For a send, command and data are framed in one buffer after the transaction has begun, and the
// error record is cleared before the transfer and read once the transaction has ended.
static ko_obj_t i2cdisplaybus_i2cdisplaybus_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_i2c_bus, ARG_device_address, ARG_reset };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_i2c_bus, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_device_address, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_reset, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, std::size(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *reset = validate_obj_is_free_pin_or_none(args[ARG_reset].u_obj, KO_QSTR_reset);
    busio_i2c_obj_t *i2c = static_cast<busio_i2c_obj_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(args[ARG_i2c_bus].u_obj, &busio_i2c_type, KO_QSTR_i2c_bus)));
    // A 7-bit address: the probe sees only the low byte, the transfers all 16 bits.
    ko_arg_validate_int_range(args[ARG_device_address].u_int, 0, 0x7F, KO_QSTR_device_address);
    // The slot is taken only after the arguments have passed their checks, so a rejected argument
    // uses up no display bus.
    auto *self = reinterpret_cast<i2cdisplaybus_i2cdisplaybus_obj_t *>(allocate_display_bus_or_raise());
    self->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    common_hal_i2cdisplaybus_i2cdisplaybus_construct(self, i2c, static_cast<uint16_t>(args[ARG_device_address].u_int),
                                                     reset);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t native_bus(ko_obj_t obj) {
    return KO_OBJ_FROM_PTR(tw_native_obj(obj, &i2cdisplaybus_i2cdisplaybus_type));
}

static ko_obj_t i2cdisplaybus_i2cdisplaybus_obj_reset(ko_obj_t self_in) {
    // False means that the bus has no reset pin, which the program sees as RuntimeError.
    if (!common_hal_i2cdisplaybus_i2cdisplaybus_reset(native_bus(self_in))) {
        ko_raise_RuntimeError_varg(KO_ERROR_TEXT("No %q pin"), KO_QSTR_reset);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(i2cdisplaybus_i2cdisplaybus_reset_obj, i2cdisplaybus_i2cdisplaybus_obj_reset);

static ko_obj_t i2cdisplaybus_i2cdisplaybus_obj_send(ko_obj_t self_in, ko_obj_t command_obj, ko_obj_t data_obj) {
    ko_obj_t self = native_bus(self_in);
    uint8_t command =
        static_cast<uint8_t>(ko_arg_validate_int_range(ko_obj_get_int(command_obj), 0, 255, KO_QSTR_command));
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data_obj, &bufinfo, KO_BUFFER_READ);
    // One byte of the frame belongs to the command, so data may hold at most 2048 - 1 = 2047
    // bytes. This bound also keeps the memcpy below inside full_command.
    ko_arg_validate_length_max(bufinfo.len, I2CDISPLAYBUS_MAX_COMMAND_BYTES - 1, KO_QSTR_data);
    // A bus the program holds itself never comes free: an interrupt ends the wait.
    while (!common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(self)) {
        // Background work keeps running for as long as the bus is busy.
        background_callback_run_all();
        if (ko_hal_is_interrupted()) {
            // Raises the pending interrupt. No transaction has begun yet, so there is none to end
            // first.
            ko_handle_pending(true);
        }
    }
    uint8_t full_command[I2CDISPLAYBUS_MAX_COMMAND_BYTES];
    // The command byte leads and the data follows in the same send: command 0x20 with data 01 02
    // gives 20 01 02, length 3. Empty data sends the command alone.
    full_command[0] = command;
    std::memcpy(full_command + 1, bufinfo.buf, bufinfo.len);
    // Only this send's failures are reported: the record starts clear once the bus is held.
    common_hal_i2cdisplaybus_i2cdisplaybus_take_error(self);
    common_hal_i2cdisplaybus_i2cdisplaybus_send(self, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, full_command,
                                                static_cast<uint32_t>(bufinfo.len + 1));
    // The transaction ends before the error is looked at, so raising OSError does not leave the
    // bus held.
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(self);
    int err = common_hal_i2cdisplaybus_i2cdisplaybus_take_error(self);
    if (err != 0) {
        ko_raise_OSError(err);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(i2cdisplaybus_i2cdisplaybus_send_obj, i2cdisplaybus_i2cdisplaybus_obj_send);

static const ko_rom_map_elem_t i2cdisplaybus_i2cdisplaybus_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_reset), KO_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_reset_obj)},
    {KO_ROM_QSTR(KO_QSTR_send), KO_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_send_obj)},
};
static KO_DEFINE_CONST_DICT(i2cdisplaybus_i2cdisplaybus_locals_dict, i2cdisplaybus_i2cdisplaybus_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(i2cdisplaybus_i2cdisplaybus_type, KO_QSTR_I2CDisplayBus, KO_TYPEFLAG_NONE, make_new,
                         i2cdisplaybus_i2cdisplaybus_make_new, locals_dict, &i2cdisplaybus_i2cdisplaybus_locals_dict);
