// yarrowby_bus_device.spi_device.SPIDevice: one device, with its chip select and clock settings,
// on a shared SPI bus.
#pragma once

#include "shared-module/yarrowby_bus_device/SPIDevice.h"

extern const ko_obj_type_t yarrowby_bus_device_spidevice_type;

void common_hal_yarrowby_bus_device_spidevice_construct(yarrowby_bus_device_spidevice_obj_t *self, ko_obj_t spi,
                                                        ko_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                        uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
// Locks and configures the bus and selects the device; returns the bus.
ko_obj_t common_hal_yarrowby_bus_device_spidevice_enter(yarrowby_bus_device_spidevice_obj_t *self);
// Deselects the device, sends the extra clocks and unlocks the bus.
void common_hal_yarrowby_bus_device_spidevice_exit(yarrowby_bus_device_spidevice_obj_t *self);
