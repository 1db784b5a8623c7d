// What every display bus shares: transactions and the column and row window commands.
#include "shared-module/displayio/bus_core.h"

#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"

// Ties a panel's addressing settings to the operations of one bus kind, copied as function
// pointers, so the functions below need no knowledge of the bus itself. Data goes out in
// transactions: begin, send, end, with nothing sent when begin returns false. For a region, the
// pixel area becomes controller addresses, then the column window is sent and after it the row
// window. The bus field is set last, so a refused bus type leaves it as it was, although the
// settings are already overwritten.
void displayio_display_bus_construct(displayio_display_bus_t *self, ko_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart, uint16_t column_command,
                                     uint16_t row_command, uint16_t set_current_column_command,
                                     uint16_t set_current_row_command, bool data_as_commands,
                                     bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian) {
    self->ram_width = ram_width;
    self->ram_height = ram_height;
    self->colstart = colstart;
    self->rowstart = rowstart;
    self->column_command = column_command;
    self->row_command = row_command;
    self->set_current_column_command = set_current_column_command;
    self->set_current_row_command = set_current_row_command;
    self->data_as_commands = data_as_commands;
    self->always_toggle_chip_select = always_toggle_chip_select;
    self->SH1107_addressing = SH1107_addressing;
    self->address_little_endian = address_little_endian;
    // displayio_display_bus_flush does nothing while this is null; a bus that needs flushing gets
    // its function after construction.
    self->flush = nullptr;
    const displayio_bus_kind_t *kind = displayio_panel_bus_kind(ko_obj_get_type(bus));
    if (kind == nullptr) {
        ko_raise_ValueError(KO_ERROR_TEXT("Unsupported display bus type"));
    }
    self->bus_reset = kind->bus_reset;
    self->bus_free = kind->bus_free;
    self->begin_transaction = kind->begin_transaction;
    self->send = kind->send;
    self->end_transaction = kind->end_transaction;
    self->collect_ptrs = kind->bus_collect_ptrs;
    self->take_error = kind->take_error;
    self->bus = bus;
}

int displayio_display_bus_take_error(displayio_display_bus_t *self) {
    if (self->bus == nullptr || self->take_error == nullptr || ko_obj_get_type(self->bus) == &ko_type_NoneType) {
        return 0;
    }
    return self->take_error(self->bus);
}

// Taking the error also clears it, so one failed transfer is raised once; a later call returns
// normally unless another transfer has failed.
void displayio_display_bus_raise_error(displayio_display_bus_t *self) {
    int err = displayio_display_bus_take_error(self);
    if (err != 0) {
        ko_raise_OSError(err);
    }
}

bool displayio_display_bus_is_free(displayio_display_bus_t *self) {
    return self->bus == nullptr || self->bus_free(self->bus);
}

// On false no transaction is open, so the caller must neither send nor end. The null test comes
// first because the type test reads the bus object.
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self) {
    if (self->bus == nullptr || ko_obj_get_type(self->bus) == &ko_type_NoneType) {
        return false;
    }
    return self->begin_transaction(self->bus);
}

// Needs a begin that returned true; the bus is not tested again here.
void displayio_display_bus_end_transaction(displayio_display_bus_t *self) {
    self->end_transaction(self->bus);
}

void displayio_display_bus_flush(displayio_display_bus_t *self) {
    if (self->flush != nullptr) {
        self->flush(self->bus);
    }
}

void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self) {
    self->collect_ptrs(self->bus);
}

namespace {

// One axis of the window, the start and inclusive end addresses, in one transaction, then the
// set-current command with the start when the panel has one. False when a transaction did not begin.
bool send_window(displayio_display_bus_t *self, uint16_t command, uint16_t set_current_command, uint16_t start,
                 uint16_t end, bool two_byte_addresses, bool sh1107_column, bool sh1107_row) {
    // data_as_commands is enough by itself to toggle chip select at every byte.
    display_chip_select_behavior_t cs = self->always_toggle_chip_select || self->data_as_commands
                                            ? CHIP_SELECT_TOGGLE_EVERY_BYTE
                                            : CHIP_SELECT_UNTOUCHED;
    if (!displayio_display_bus_begin_transaction(self)) {
        return false;
    }
    // Five bytes hold the largest case: the command byte kept in front of two two-byte addresses.
    uint8_t buffer[5];
    uint8_t len = 0;
    buffer[len++] = static_cast<uint8_t>(command);
    display_byte_type_t kind = DISPLAY_COMMAND;
    // With data_as_commands the command byte stays in the buffer and goes out with the addresses
    // in one command send. Otherwise it is sent alone, len starts again at 0 and the addresses
    // follow as data.
    if (!self->data_as_commands) {
        self->send(self->bus, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, buffer, 1);
        len = 0;
        kind = DISPLAY_DATA;
    }
    if (!two_byte_addresses) {
        buffer[len++] = static_cast<uint8_t>(start);
        buffer[len++] = static_cast<uint8_t>(end);
    } else {
        // Start 0x0012 and end 0x013F become 00 12 01 3F, or 12 00 3F 01 with
        // address_little_endian.
        for (uint16_t address : {start, end}) {
            uint8_t hi = static_cast<uint8_t>(address >> 8);
            uint8_t lo = static_cast<uint8_t>(address);
            buffer[len++] = self->address_little_endian ? lo : hi;
            buffer[len++] = self->address_little_endian ? hi : lo;
        }
    }
    // SH1107 panels take the column as two nibble commands and the row as a page command alone.
    if (sh1107_column) {
        // Resetting len discards the bytes packed above. A start of 0x25 gives 0x12 for the high
        // nibble and 0x05 for the low one; the end address is not sent.
        len = 0;
        buffer[len++] = static_cast<uint8_t>(0x10 | ((start >> 4) & 0x0F));
        buffer[len++] = static_cast<uint8_t>(start & 0x0F);
    } else if (sh1107_row) {
        // Page 3 gives 0xB3. The start must be below 16 to leave the upper nibble intact.
        len = 0;
        buffer[len++] = static_cast<uint8_t>(start | 0xB0);
    }
    self->send(self->bus, kind, cs, buffer, len);
    displayio_display_bus_end_transaction(self);
    // 0x100 does not fit in a command byte, so it cannot clash with a real command.
    if (set_current_command == DISPLAY_NO_COMMAND) {
        return true;
    }
    if (!displayio_display_bus_begin_transaction(self)) {
        return false;
    }
    uint8_t set_current = static_cast<uint8_t>(set_current_command);
    self->send(self->bus, DISPLAY_COMMAND, cs, &set_current, 1);
    self->send(self->bus, DISPLAY_DATA, cs, buffer, len / 2);
    displayio_display_bus_end_transaction(self);
    return true;
}

}  // namespace

void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *display,
                                                displayio_area_t *area) {
    // The start offsets are in pixels, so they are added before the division into cells below.
    uint16_t x1 = static_cast<uint16_t>(area->x1 + self->colstart);
    uint16_t x2 = static_cast<uint16_t>(area->x2 + self->colstart);
    uint16_t y1 = static_cast<uint16_t>(area->y1 + self->rowstart);
    uint16_t y2 = static_cast<uint16_t>(area->y2 + self->rowstart);
    const _displayio_colorspace_t *cs = &display->colorspace;
    // Below 8 bits the packed axis is addressed in bytes.
    if (cs->depth < 8 && cs->depth > 0) {
        uint16_t pixels_per_cell = static_cast<uint16_t>((8 / cs->depth) * cs->bytes_per_cell);
        // Reached when bytes_per_cell is 0; without it the divisions below would be by zero.
        if (pixels_per_cell == 0) {
            pixels_per_cell = 1;
        }
        if (cs->pixels_in_byte_share_row) {
            x1 /= pixels_per_cell;
            x2 /= pixels_per_cell;
        } else {
            y1 /= pixels_per_cell;
            y2 /= pixels_per_cell;
        }
    }
    // Area ends are exclusive and window ends inclusive. The 1 comes off after the division so
    // that it means one cell: at 8 pixels per cell, rows 16 to 32 become cells 2 to 4, sent as 2
    // and 3.
    x2 = static_cast<uint16_t>(x2 - 1);
    y2 = static_cast<uint16_t>(y2 - 1);
    // Sizes up to 255 use one-byte addresses. If the column window fails, the row window is not
    // attempted.
    if (!send_window(self, self->column_command, self->set_current_column_command, x1, x2, self->ram_width >= 256,
                     self->SH1107_addressing, false)) {
        return;
    }
    send_window(self, self->row_command, self->set_current_row_command, y1, y2, self->ram_height >= 256, false,
                self->SH1107_addressing);
}
