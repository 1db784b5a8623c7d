// yarrowby_bus_device.i2c_device.I2CDevice: one device on a shared I2C bus.
#pragma once

#include "shared-module/yarrowby_bus_device/I2CDevice.h"

extern const ko_obj_type_t yarrowby_bus_device_i2cdevice_type;

void common_hal_yarrowby_bus_device_i2cdevice_construct(yarrowby_bus_device_i2cdevice_obj_t *self, ko_obj_t i2c,
                                                        uint8_t device_address);
// Waits for the bus's lock, running background callbacks; returns without it once an exception is
// pending, leaving that to the interpreter's next check.
void common_hal_yarrowby_bus_device_i2cdevice_lock(yarrowby_bus_device_i2cdevice_obj_t *self);
void common_hal_yarrowby_bus_device_i2cdevice_unlock(yarrowby_bus_device_i2cdevice_obj_t *self);
// ValueError when nothing answers at the address.
void common_hal_yarrowby_bus_device_i2cdevice_probe_for_device(yarrowby_bus_device_i2cdevice_obj_t *self);
