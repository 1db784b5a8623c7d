// A Sharp or JDI memory LCD: the whole picture in a frame buffer laid out as the panel's line
// records, sent over SPI one changed line after another.
#pragma once

#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct sharpdisplay_framebuffer_obj_t {
    ko_obj_base_t base;  // None once deinitialised
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;
    digitalio_digitalinout_obj_t chip_select;
    ko_buffer_info_t bufinfo;
    uint16_t width;
    uint16_t height;
    uint32_t baudrate;
    bool full_refresh;
    bool jdi_display;
};
