// An SPI device's context: lock and configure the bus, select the chip, and undo it all on exit.
#include "shared-bindings/yarrowby_bus_device/SPIDevice.h"

#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/yarrowby_bus_device/bus_call.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

// Brackets a transfer on a shared bus. Construction only stores the settings; enter waits for the
// lock, configures the bus, selects the chip and returns the bus object, and exit deselects the
// chip, sends any extra clocks and unlocks.
void common_hal_yarrowby_bus_device_spidevice_construct(yarrowby_bus_device_spidevice_obj_t *self, ko_obj_t spi,
                                                        ko_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                        uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = cs;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
}

static void select_device(yarrowby_bus_device_spidevice_obj_t *self, bool selected) {
    if (self->chip_select != ko_const_none) {
        // With cs_active_value false, selecting drives the pin low and deselecting drives it high.
        common_hal_digitalio_digitalinout_set_value(
            static_cast<digitalio_digitalinout_obj_t *>(KO_OBJ_TO_PTR(self->chip_select)),
            selected ? self->cs_active_value : !self->cs_active_value);
    }
}

ko_obj_t common_hal_yarrowby_bus_device_spidevice_enter(yarrowby_bus_device_spidevice_obj_t *self) {
    ko_obj_t dest[2];
    ko_load_method(self->spi, KO_QSTR_try_lock, dest);
    while (!ko_obj_is_true(ko_call_method_n_kw(0, 0, dest))) {
        background_callback_run_all();
        if (ko_hal_is_interrupted()) {
            ko_handle_pending(true);
        }
    }
    // Names and values alternate, so these 8 entries are the 4 keywords passed below; they fill
    // the argument limit of bus_call_holding_lock, and a fifth would raise TypeError.
    const ko_obj_t settings[8] = {
        ko_obj_new_qstr(KO_QSTR_baudrate), ko_obj_new_int_from_uint(self->baudrate),
        ko_obj_new_qstr(KO_QSTR_polarity), ko_obj_new_small_int(self->polarity),
        ko_obj_new_qstr(KO_QSTR_phase),    ko_obj_new_small_int(self->phase),
        ko_obj_new_qstr(KO_QSTR_bits),     ko_obj_new_small_int(8),
    };
    bus_call_holding_lock(self->spi, KO_QSTR_configure, 0, 4, settings);
    // Selecting comes last, so the clock settings change while the chip is unselected, and a raise
    // in configure leaves only the lock to undo.
    select_device(self, true);
    return self->spi;
}

void common_hal_yarrowby_bus_device_spidevice_exit(yarrowby_bus_device_spidevice_obj_t *self) {
    // The chip is released before the extra clocks, which therefore run with it deselected but
    // with the lock still held.
    select_device(self, false);
    if (self->extra_clocks > 0) {
        // Each byte of ones clocks 8 cycles with the data line high.
        static const uint8_t ones = 0xFF;
        ko_obj_t clocks = ko_obj_new_bytearray(1, &ones);
        // Rounds up to whole bytes: 1 to 8 extra clocks send one byte, 9 send two, which is 16
        // cycles.
        for (int i = 0; i < (self->extra_clocks + 7) / 8; ++i) {
            bus_call_holding_lock(self->spi, KO_QSTR_write, 1, 0, &clocks);
        }
    }
    bus_call(self->spi, KO_QSTR_unlock);
}
