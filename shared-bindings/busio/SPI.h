// The SPI bus: what its users (SD cards, display buses, bus devices) call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "common-hal/microcontroller/Pin.h"

extern const ko_obj_type_t busio_spi_type;

// obj as a bus when its type is exactly SPI, else TypeError naming arg_name.
busio_spi_obj_t *validate_obj_is_spi_bus(ko_obj_t obj, qstr arg_name);

// From pins: refused on this port, whose buses come from the device tree.
[[noreturn]] void common_hal_busio_spi_construct(busio_spi_obj_t *self, const mcu_pin_obj_t *clock,
                                                 const mcu_pin_obj_t *mosi, const mcu_pin_obj_t *miso,
                                                 bool half_duplex);
// A bus over a controller of the board's device tree.
ko_obj_t common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *spi_device);
// The lock and the transfer signal made afresh, free: for a bus record copied to new storage, or a
// static bus that a finished program left locked.
void common_hal_busio_spi_reset_lock(busio_spi_obj_t *self);
// The whole record copied into to, its lock and transfer signal made anew there: the copy locks,
// configures and writes like the original.
void common_hal_busio_spi_copy_to(const busio_spi_obj_t *from, busio_spi_obj_t *to);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
// Refused also to the holder: for a display, which must not enter a transfer of its own caller.
bool common_hal_busio_spi_try_lock_exclusive(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Waits up to timeout_ms for the lock, running background callbacks.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
// Transfers: false when the transfer did not start, failed, or a pending exception ended the wait.
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
