// fourwire.FourWire(): a display bus on SPI with command, chip-select and reset lines.
#include "shared-bindings/fourwire/FourWire.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

// Builds an SPI display bus in a fixed slot and lets scripts reset it or send it a command with
// data. Construction checks the SPI object first, takes a slot, and does the rest under an
// exception handler that returns the slot on failure. A send waits for the bus, clears the old
// error record, transmits inside one transaction and raises a recorded error only after the bus is
// released.
static ko_obj_t fourwire_fourwire_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_spi_bus, ARG_command, ARG_chip_select, ARG_reset, ARG_baudrate, ARG_polarity, ARG_phase };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_spi_bus, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_command, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_chip_select, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_reset, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_baudrate, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 24000000}},
        {KO_QSTR_polarity, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_phase, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, std::size(allowed_args), allowed_args, args);
    // Checked before a slot is taken, so a wrong object needs no cleanup.
    busio_spi_obj_t *spi = static_cast<busio_spi_obj_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(args[ARG_spi_bus].u_obj, &busio_spi_type, KO_QSTR_spi_bus)));
    fourwire_fourwire_obj_t *self = reinterpret_cast<fourwire_fourwire_obj_t *>(allocate_display_bus_or_raise());
    self->base.type = &fourwire_fourwire_type;
    // A refusal past this point gives the slot back, with whatever lines were made.
    self->command = self->chip_select = self->reset = ko_const_none;
    nlr_buf_t nlr;
    // The range checks raise too, so they sit inside the protected block with the construction:
    // polarity 2 must also give the slot back.
    if (nlr_push(&nlr) == 0) {
        uint8_t polarity =
            static_cast<uint8_t>(ko_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, KO_QSTR_polarity));
        uint8_t phase = static_cast<uint8_t>(ko_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, KO_QSTR_phase));
        common_hal_fourwire_fourwire_construct(
            self, spi, args[ARG_command].u_obj, args[ARG_chip_select].u_obj, args[ARG_reset].u_obj,
            tw_validate_baudrate(args[ARG_baudrate].u_int), polarity,
            phase);
        // The handler has to be removed on success, as it lives in this function's stack frame.
        nlr_pop();
    } else {
        // May run before construction has started, for instance after a bad phase; the lines are
        // then still the None set above.
        common_hal_fourwire_fourwire_deinit(self);
        // Marks the slot as free again. It comes after the deinit, which still works on the bus,
        // and before the exception is passed on.
        self->base.type = &ko_type_NoneType;
        nlr_jump(nlr.ret_val);
    }
    return KO_OBJ_FROM_PTR(self);
}

static fourwire_fourwire_obj_t *native_bus(ko_obj_t obj) {
    return static_cast<fourwire_fourwire_obj_t *>(tw_native_obj(obj, &fourwire_fourwire_type));
}

static ko_obj_t fourwire_fourwire_obj_reset(ko_obj_t self_in) {
    // False means the bus was made without a reset line, which becomes the error "No reset pin".
    if (!common_hal_fourwire_fourwire_reset(KO_OBJ_FROM_PTR(native_bus(self_in)))) {
        ko_raise_RuntimeError_varg(KO_ERROR_TEXT("No %q pin"), KO_QSTR_reset);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(fourwire_fourwire_reset_obj, fourwire_fourwire_obj_reset);

static ko_obj_t fourwire_fourwire_obj_send(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_command, ARG_data, ARG_toggle_every_byte };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_command, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_data, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_toggle_every_byte, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);
    ko_obj_t self = KO_OBJ_FROM_PTR(native_bus(pos_args[0]));
    // The command is sent as a single byte, so 256 raises instead of being cut to 0.
    uint8_t command = static_cast<uint8_t>(ko_arg_validate_int_range(args[ARG_command].u_int, 0, 255, KO_QSTR_command));
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[ARG_data].u_obj, &bufinfo, KO_BUFFER_READ);
    // A bus the program holds itself never comes free: an interrupt ends the wait.
    while (!common_hal_fourwire_fourwire_begin_transaction(self)) {
        // Background work goes on during the wait, so a holder that runs there can finish and
        // release the bus.
        background_callback_run_all();
        if (ko_hal_is_interrupted()) {
            // Raises the pending interrupt. The transaction has not begun, so there is nothing to
            // end.
            ko_handle_pending(true);
        }
    }
    display_chip_select_behavior_t cs =
        args[ARG_toggle_every_byte].u_bool ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // Only this send's failures are reported: the record starts clear once the bus is held.
    common_hal_fourwire_fourwire_take_error(self);
    // The command byte and the data go out in one transaction, so no other user of the bus can
    // come between them.
    common_hal_fourwire_fourwire_send(self, DISPLAY_COMMAND, cs, &command, 1);
    common_hal_fourwire_fourwire_send(self, DISPLAY_DATA, cs, static_cast<const uint8_t *>(bufinfo.buf),
                                      static_cast<uint32_t>(bufinfo.len));
    // The bus is released before the error is examined; raising first would leave it held.
    common_hal_fourwire_fourwire_end_transaction(self);
    int err = common_hal_fourwire_fourwire_take_error(self);
    if (err != 0) {
        ko_raise_OSError(err);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(fourwire_fourwire_send_obj, 1, fourwire_fourwire_obj_send);

static const ko_rom_map_elem_t fourwire_fourwire_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_reset), KO_ROM_PTR(&fourwire_fourwire_reset_obj)},
    {KO_ROM_QSTR(KO_QSTR_send), KO_ROM_PTR(&fourwire_fourwire_send_obj)},
};
static KO_DEFINE_CONST_DICT(fourwire_fourwire_locals_dict, fourwire_fourwire_locals_dict_table);

// This class has methods but no properties, so it needs no accessors flag.
KO_DEFINE_CONST_OBJ_TYPE(fourwire_fourwire_type, KO_QSTR_FourWire, KO_TYPEFLAG_NONE, make_new,
                         fourwire_fourwire_make_new, locals_dict, &fourwire_fourwire_locals_dict);
