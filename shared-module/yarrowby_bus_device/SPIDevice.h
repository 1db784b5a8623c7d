// One device on a shared SPI bus: the bus, its chip select and the clock settings it needs.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The bus is any object with the methods of a busio.SPI; the chip select a DigitalInOut or None.
struct yarrowby_bus_device_spidevice_obj_t {
    ko_obj_base_t base;
    ko_obj_t spi;
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
    ko_obj_t chip_select;
    bool cs_active_value;
};
