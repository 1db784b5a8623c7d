// The I2C bus: what its users (the I2C display bus, bus devices) call. Transfers answer 0 or a
// negative errno: -5 EIO, -16 EBUSY or -95 EOPNOTSUPP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/I2C.h"
#include "common-hal/microcontroller/Pin.h"

extern const ko_obj_type_t busio_i2c_type;

// From pins: refused on this port, whose buses come from the device tree.
[[noreturn]] void common_hal_busio_i2c_construct(busio_i2c_obj_t *self, const mcu_pin_obj_t *scl,
                                                 const mcu_pin_obj_t *sda, uint32_t frequency, uint32_t timeout_ms);
// A bus over a controller of the board's device tree.
ko_obj_t common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *i2c_device);
// The lock made afresh, free: for a bus record copied to new storage, or a static bus that a
// finished program left locked.
void common_hal_busio_i2c_reset_lock(busio_i2c_obj_t *self);
// The whole record copied into to, its lock made anew there.
void common_hal_busio_i2c_copy_to(const busio_i2c_obj_t *from, busio_i2c_obj_t *to);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self);
void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self);
// An address-only write: true when the device acknowledges.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
// Refused also to the holder: for a display, which must not enter a transfer of its own caller.
bool common_hal_busio_i2c_try_lock_exclusive(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len);
// One write transfer made of the parts in turn, with a single start and stop (at most 255 parts).
int common_hal_busio_i2c_write_parts(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *const *parts,
                                     const size_t *lens, size_t count);
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len);
