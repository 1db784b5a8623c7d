// An SD card on an SPI bus.
#pragma once

#include <cstdint>

#include "shared-bindings/busio/SPI.h"

struct sdcardio_sdcard_obj_t {
    ko_obj_base_t base;
    busio_spi_obj_t *bus;  // null once deinitialised
    ko_obj_t cs;           // the chip-select line, low selects the card
    int cdv;               // 512 for byte addresses, 1 for block addresses
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;  // where the open multi-block write continues
    bool in_cmd25;
    bool persistent_mount;  // usable while no interpreter run is active
    bool own_cs;
};
