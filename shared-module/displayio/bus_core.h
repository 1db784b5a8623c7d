// The display-bus record: a bus-driven panel's bus object, the bus's operations and the panel's
// addressing settings, with the transaction wrappers and the address window every such panel takes.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/display_core.h"

enum display_byte_type_t { DISPLAY_COMMAND = 0, DISPLAY_DATA = 1 };

enum display_chip_select_behavior_t { CHIP_SELECT_UNTOUCHED = 0, CHIP_SELECT_TOGGLE_EVERY_BYTE = 1 };

typedef bool (*display_bus_bus_reset)(ko_obj_t bus);
typedef bool (*display_bus_bus_free)(ko_obj_t bus);
typedef bool (*display_bus_begin_transaction)(ko_obj_t bus);
typedef void (*display_bus_send)(ko_obj_t bus, display_byte_type_t byte_type,
                                 display_chip_select_behavior_t chip_select, const uint8_t *data, uint32_t data_length);
typedef void (*display_bus_end_transaction)(ko_obj_t bus);
typedef void (*display_bus_flush)(ko_obj_t bus);
typedef void (*display_bus_collect_ptrs)(ko_obj_t bus);
// The errno of the first transfer that failed since the last call, 0 when none did; the record is
// cleared by the call.
typedef int (*display_bus_take_error)(ko_obj_t bus);

// A command field of 0x100: the panel has no such command.
constexpr uint16_t DISPLAY_NO_COMMAND = 0x100;

struct displayio_display_bus_t {
    ko_obj_t bus;  // null when the record has none
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_flush flush;
    display_bus_collect_ptrs collect_ptrs;
    display_bus_take_error take_error;  // null for a bus kind whose transfers cannot fail
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t column_command;
    uint16_t row_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    bool data_as_commands;
    bool always_toggle_chip_select;
    bool SH1107_addressing;
    bool address_little_endian;
};

// ValueError "Unsupported display bus type" unless bus is exactly of a display bus kind; the
// settings are stored first.
void displayio_display_bus_construct(displayio_display_bus_t *self, ko_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart, uint16_t column_command,
                                     uint16_t row_command, uint16_t set_current_column_command,
                                     uint16_t set_current_row_command, bool data_as_commands,
                                     bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian);
bool displayio_display_bus_is_free(displayio_display_bus_t *self);
// False without a bus, when its slot was released (typed None) or when the bus is busy.
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self);
void displayio_display_bus_end_transaction(displayio_display_bus_t *self);
// Sends the window that the next pixel data fills; area is native, clipped and byte-aligned.
void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *display,
                                                displayio_area_t *area);
void displayio_display_bus_flush(displayio_display_bus_t *self);
// The bus's failed-transfer record (display_bus_take_error), 0 without a bus or for a kind that keeps
// none.
int displayio_display_bus_take_error(displayio_display_bus_t *self);
// A refresh's end for its Python caller: a transfer that failed while it ran is raised as OSError
// with its errno, so that the refresh is not reported as done.
void displayio_display_bus_raise_error(displayio_display_bus_t *self);
void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self);
