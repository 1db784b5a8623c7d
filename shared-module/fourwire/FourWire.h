// The four-wire display bus: an SPI bus with data/command, chip-select and reset lines.
#pragma once

#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "py/obj.h"

struct fourwire_fourwire_obj_t {
    ko_obj_base_t base;
    busio_spi_obj_t *bus;  // the program's SPI object, or inline_bus once the bus owns a copy
    busio_spi_obj_t inline_bus;
    ko_obj_t command;  // None: 9-bit words carry the data/command bit
    ko_obj_t chip_select;
    ko_obj_t reset;
    uint32_t frequency;
    uint8_t polarity;
    uint8_t phase;
    bool own_command;
    bool own_chip_select;
    bool own_reset;
    int transfer_error;  // errno of the first failed transfer since it was last taken, 0 when none
};
