// An I2C device's reads and writes, with the address filled in, while its bus is locked.
#include "shared-bindings/yarrowby_bus_device/I2CDevice.h"

#include "py/runtime.h"
#include "shared-module/yarrowby_bus_device/bus_call.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

// Keeps a bus object and one device address, and reaches the bus through methods looked up by name
// at run time. Construction only stores the two values; a probe takes the lock, asks the bus about
// the address, releases the lock and only then reports a missing device.
void common_hal_yarrowby_bus_device_i2cdevice_construct(yarrowby_bus_device_i2cdevice_obj_t *self, ko_obj_t i2c,
                                                        uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

void common_hal_yarrowby_bus_device_i2cdevice_lock(yarrowby_bus_device_i2cdevice_obj_t *self) {
    ko_obj_t dest[2];
    ko_load_method(self->i2c, KO_QSTR_try_lock, dest);
    // Polls until try_lock answers true; background tasks run between attempts, so they are not
    // held up while another user has the bus.
    while (!ko_obj_is_true(ko_call_method_n_kw(0, 0, dest))) {
        background_callback_run_all();
        if (ko_hal_is_interrupted()) {
            return;
        }
    }
}

void common_hal_yarrowby_bus_device_i2cdevice_unlock(yarrowby_bus_device_i2cdevice_obj_t *self) {
    bus_call(self->i2c, KO_QSTR_unlock);
}

void common_hal_yarrowby_bus_device_i2cdevice_probe_for_device(yarrowby_bus_device_i2cdevice_obj_t *self) {
    common_hal_yarrowby_bus_device_i2cdevice_lock(self);
    ko_obj_t address = ko_obj_new_small_int(self->device_address);
    bool found = ko_obj_is_true(bus_call_holding_lock(self->i2c, KO_QSTR_probe, 1, 0, &address));
    common_hal_yarrowby_bus_device_i2cdevice_unlock(self);
    // The bus is already unlocked here, so the ValueError leaves it free for others.
    if (!found) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("No I2C device at address: 0x%x"), self->device_address);
    }
}
