// The I2CDisplayBus class and the bus operations that bus-driven and e-paper displays call.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

// The most command bytes one send frames (a command and its data from a program).
#define I2CDISPLAYBUS_MAX_COMMAND_BYTES (2048)

extern const ko_obj_type_t i2cdisplaybus_i2cdisplaybus_type;

// ValueError "Unable to find I2C Display at %x" when nothing answers; the slot is then free.
void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, const mcu_pin_obj_t *reset);
void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(ko_obj_t obj);
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(ko_obj_t obj);
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(ko_obj_t obj);
void common_hal_i2cdisplaybus_i2cdisplaybus_send(ko_obj_t obj, display_byte_type_t data_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(ko_obj_t obj);
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(ko_obj_t obj);
int common_hal_i2cdisplaybus_i2cdisplaybus_take_error(ko_obj_t obj);
