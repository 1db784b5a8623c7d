// An e-paper display: a panel that keeps its picture in RAM planes and shows it on a refresh
// command, driven by the program's start, refresh and stop command sequences.
#pragma once

#include <cstdint>

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

struct epaperdisplay_epaperdisplay_obj_t {
    ko_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    digitalio_digitalinout_obj_t busy;  // typed None without a busy pin
    uint32_t milliseconds_per_frame;
    // Copies on the outer heap, freed at release: the display outlives the run's heap.
    uint8_t *start_sequence;
    uint8_t *stop_sequence;
    uint8_t *refresh_sequence;
    uint16_t start_sequence_len;
    uint16_t stop_sequence_len;
    uint16_t refresh_sequence_len;
    uint16_t start_up_time_ms;
    uint16_t refresh_time;
    uint16_t write_black_ram_command;
    uint16_t write_color_ram_command;
    bool busy_state;
    bool black_bits_inverted;
    bool color_bits_inverted;
    bool refreshing;
    bool grayscale;
    bool acep;
    bool two_byte_sequence_length;
    uint8_t chip_select;  // display_chip_select_behavior_t
};

struct epaperdisplay_construct_args_t {
    ko_obj_t bus;
    const uint8_t *start_sequence;
    uint16_t start_sequence_len;
    ko_float_t start_up_time;
    const uint8_t *stop_sequence;
    uint16_t stop_sequence_len;
    uint16_t width;
    uint16_t height;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t rotation;
    uint16_t set_column_window_command;
    uint16_t set_row_window_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    uint16_t write_black_ram_command;
    bool black_bits_inverted;
    uint16_t write_color_ram_command;
    bool color_bits_inverted;
    uint32_t highlight_color;
    uint32_t highlight_color2;
    const uint8_t *refresh_sequence;
    uint16_t refresh_sequence_len;
    ko_float_t refresh_time;
    const mcu_pin_obj_t *busy_pin;
    bool busy_state;
    ko_float_t seconds_per_frame;
    bool always_toggle_chip_select;
    bool grayscale;
    bool acep;
    bool spectra6;
    bool two_byte_sequence_length;
    bool address_little_endian;
};
