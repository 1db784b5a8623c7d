// A display bus on SPI: the command line tells commands from data; chip select and reset are lines.
#include "shared-bindings/fourwire/FourWire.h"

#include <cstring>

#include "py/gc.h"
#include "py/state.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"

// Carries display commands and pixels over a shared SPI bus. A caller opens a transaction, which
// locks the bus and selects the panel, sends any number of command or data runs, then ends it to
// release both. Sending returns nothing, so failures collect in transfer_error until they are
// taken. The object is built in a fixed display slot, hence the size check, and at the end of a
// run it takes over a heap-based SPI object so that the display keeps working.
static_assert(sizeof(fourwire_fourwire_obj_t) <= sizeof(primary_display_bus_t), "a FourWire fits a bus slot");

static fourwire_fourwire_obj_t *native(ko_obj_t obj) {
    return static_cast<fourwire_fourwire_obj_t *>(KO_OBJ_TO_PTR(obj));
}

// A line the bus makes itself from a pin: a push-pull output, high.
static ko_obj_t make_line(ko_obj_t pin, qstr name, bool use_port_allocation, bool *owns) {
    ko_obj_t line = digitalinout_protocol_from_pin(pin, name, true, use_port_allocation, owns);
    if (line != ko_const_none) {
        // High is the idle level of chip select and reset, since this code drives them low to
        // select or reset the panel.
        digitalinout_switch_to_output(line, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(static_cast<digitalio_digitalinout_obj_t *>(KO_OBJ_TO_PTR(line))->pin);
    }
    return line;
}

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, ko_obj_t command,
                                            ko_obj_t chip_select, ko_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase) {
    self->bus = spi;
    // The display goes on using the SPI bus after a run ends, so the bus must be exempt from the
    // reset of peripherals.
    common_hal_busio_spi_never_reset(spi);
    self->frequency = baudrate;
    self->transfer_error = 0;
    self->polarity = polarity;
    self->phase = phase;
    // Until each line is made, deinit must find None there.
    self->command = ko_const_none;
    self->chip_select = ko_const_none;
    self->reset = ko_const_none;
    // A bus that is not on the collected heap, such as one in a display slot, needs line objects
    // from the port's allocator, as does one built while the heap cannot allocate.
    bool use_port_allocation = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    self->command = make_line(command, KO_QSTR_command, use_port_allocation, &self->own_command);
    self->reset = make_line(reset, KO_QSTR_reset, use_port_allocation, &self->own_reset);
    // The reset function works through self->reset, so the pulse can only come after that line is
    // stored.
    if (self->reset != ko_const_none) {
        common_hal_fourwire_fourwire_reset(KO_OBJ_FROM_PTR(self));
    }
    self->chip_select = make_line(chip_select, KO_QSTR_chip_select, use_port_allocation, &self->own_chip_select);
}

static void release_line(ko_obj_t *line, bool owned) {
    // Only a line this bus made from a pin is shut down and freed. One passed in ready-made
    // belongs to the caller and is merely forgotten. Storing None afterwards means a repeated call
    // finds no line to release.
    if (*line != ko_const_none && owned) {
        digitalinout_deinit(*line);
        tarnwick_free_obj(*line);
    }
    *line = ko_const_none;
}

void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self) {
    // The SPI bus is closed only when it is the copy held inside this object. While bus still
    // points to the program's own SPI object, that object stays open.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    release_line(&self->command, self->own_command);
    release_line(&self->chip_select, self->own_chip_select);
    release_line(&self->reset, self->own_reset);
}

// Holds the reset line low for 1 ms, then waits another 1 ms after raising it before anyone may
// talk to the panel. Returns false when there is no reset line or when setting it fails.
bool common_hal_fourwire_fourwire_reset(ko_obj_t obj) {
    fourwire_fourwire_obj_t *self = native(obj);
    if (self->reset == ko_const_none) {
        return false;
    }
    if (digitalinout_set_value(self->reset, false) != 0) {
        return false;
    }
    common_hal_mcu_delay_us(1000);
    if (digitalinout_set_value(self->reset, true) != 0) {
        return false;
    }
    common_hal_mcu_delay_us(1000);
    return true;
}

bool common_hal_fourwire_fourwire_bus_free(ko_obj_t obj) {
    fourwire_fourwire_obj_t *self = native(obj);
    // The lock is taken only as a probe and given back at once, so the answer holds for this
    // moment. A caller still has to check the result of begin_transaction.
    if (!common_hal_busio_spi_try_lock_exclusive(self->bus)) {
        return false;
    }
    common_hal_busio_spi_unlock(self->bus);
    return true;
}

bool common_hal_fourwire_fourwire_begin_transaction(ko_obj_t obj) {
    fourwire_fourwire_obj_t *self = native(obj);
    if (!common_hal_busio_spi_try_lock_exclusive(self->bus)) {
        return false;
    }
    // Other devices may have used the bus with different settings, so speed and mode are applied
    // again once the lock is held.
    common_hal_busio_spi_configure(self->bus, self->frequency, self->polarity, self->phase, 8);
    if (self->chip_select != ko_const_none && digitalinout_set_value(self->chip_select, false) != 0) {
        // On failure the lock is returned here, so a caller that gets false must not call
        // end_transaction.
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    return true;
}

// A failed transfer is kept for the caller of the send or refresh, which reports it.
static void note_error(fourwire_fourwire_obj_t *self, int err) {
    // A later error does not replace the first. If setting the command line fails and the
    // following write also fails, the code from the line is the one reported.
    if (err != 0 && self->transfer_error == 0) {
        self->transfer_error = err;
    }
}

static void write_bytes(fourwire_fourwire_obj_t *self, const uint8_t *data, size_t len) {
    if (!common_hal_busio_spi_write(self->bus, data, len)) {
        note_error(self, EIO);
    }
}

static void set_line(fourwire_fourwire_obj_t *self, ko_obj_t line, bool value) {
    note_error(self, digitalinout_set_value(line, value));
}

// Ends one selection and starts the next. The line is left low, so the panel is still selected for
// the rest of the transaction.
static void pulse_chip_select(fourwire_fourwire_obj_t *self) {
    if (self->chip_select != ko_const_none) {
        set_line(self, self->chip_select, true);
        common_hal_mcu_delay_us(1);
        set_line(self, self->chip_select, false);
    }
}

static void write_byte(fourwire_fourwire_obj_t *self, uint8_t byte) {
    write_bytes(self, &byte, 1);
}

// Without a data/command line every byte goes as a 9-bit word, its kind bit first, packed into
// SPI bytes; a partly filled last byte is padded with zeros and closed with a chip-select pulse.
static void send_9bit(fourwire_fourwire_obj_t *self, uint8_t dc, const uint8_t *data, uint32_t data_length) {
    uint8_t buffer = 0;
    uint8_t bits = 0;
    for (uint32_t i = 0; i < data_length; i++) {
        uint8_t b = data[i];
        // From here bits is the number of low bits of the current byte that stay unsent after this
        // step. Eight 9-bit words fill exactly nine SPI bytes, so the count returns to 0 on every
        // eighth byte, which therefore writes two bytes.
        bits = static_cast<uint8_t>((bits + 1) % 8);
        if (bits == 0) {
            write_byte(self, static_cast<uint8_t>(buffer * 2 + dc));
            write_byte(self, b);
        } else {
            // Joins the leftover bits of the previous byte, the kind bit and the top of the new
            // byte. For a single data byte 0x81, bits is 1 and this writes 0x80 | 0x40 = 0xC0; the
            // closing step then writes 0x81 << 7, cut to 0x80.
            write_byte(self, static_cast<uint8_t>((buffer << (9 - bits)) | (dc << (8 - bits)) | (b >> bits)));
        }
        buffer = b;
    }
    if (bits != 0) {
        write_byte(self, static_cast<uint8_t>(buffer << (8 - bits)));
        pulse_chip_select(self);
    }
}

void common_hal_fourwire_fourwire_send(ko_obj_t obj, display_byte_type_t data_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length) {
    fourwire_fourwire_obj_t *self = native(obj);
    if (data_length == 0) {
        return;
    }
    // In this mode the chip_select argument has no effect, since send_9bit does its own pulsing.
    if (self->command == ko_const_none) {
        send_9bit(self, data_type == DISPLAY_DATA ? 1 : 0, data, data_length);
        return;
    }
    // The line is high for data and low for commands, and must be set before the first byte goes
    // out.
    set_line(self, self->command, data_type == DISPLAY_DATA);
    if (chip_select == CHIP_SELECT_TOGGLE_EVERY_BYTE) {
        for (uint32_t i = 0; i < data_length; i++) {
            write_byte(self, data[i]);
            pulse_chip_select(self);
        }
    } else {
        write_bytes(self, data, data_length);
    }
}

int common_hal_fourwire_fourwire_take_error(ko_obj_t obj) {
    fourwire_fourwire_obj_t *self = native(obj);
    // Reading clears the stored error, so each failure is reported once and the next one can be
    // recorded.
    int err = self->transfer_error;
    self->transfer_error = 0;
    return err;
}

void common_hal_fourwire_fourwire_end_transaction(ko_obj_t obj) {
    fourwire_fourwire_obj_t *self = native(obj);
    if (self->chip_select != ko_const_none) {
        // The panel is deselected before the bus is unlocked; otherwise the next user's bytes
        // could reach it too.
        digitalinout_set_value(self->chip_select, true);
    }
    common_hal_busio_spi_unlock(self->bus);
}

void common_hal_fourwire_fourwire_collect_ptrs(ko_obj_t obj) {
    gc_collect_ptr(native(obj)->bus);
}

// At the end of a run a bus object on the heap is copied into the slot, its lock and transfer
// signal made anew there; later slots that used the same object use the copy.
static void fourwire_bus_reset(void *slot, size_t index) {
    fourwire_fourwire_obj_t *self = static_cast<fourwire_fourwire_obj_t *>(slot);
    busio_spi_obj_t *original = self->bus;
    // Nothing needs moving if the bus already uses its own copy or an object outside the heap. The
    // second case includes a slot that an earlier slot has pointed at its copy.
    if (original == &self->inline_bus || !gc_ptr_on_heap(original)) {
        return;
    }
    common_hal_busio_spi_copy_to(original, &self->inline_bus);
    self->bus = &self->inline_bus;
    for (size_t i = index + 1; i < TARNWICK_DISPLAY_LIMIT; i++) {
        if (display_buses[i].bus_base.type == &fourwire_fourwire_type) {
            fourwire_fourwire_obj_t *other = reinterpret_cast<fourwire_fourwire_obj_t *>(&display_buses[i]);
            if (other->bus == original) {
                other->bus = &self->inline_bus;
            }
        }
    }
    // The old object is retired only after every later slot has been pointed at the copy.
    common_hal_busio_spi_mark_deinit(original);
}

static void fourwire_release(void *slot) {
    common_hal_fourwire_fourwire_deinit(static_cast<fourwire_fourwire_obj_t *>(slot));
}

static void fourwire_slot_collect(void *slot) {
    common_hal_fourwire_fourwire_collect_ptrs(KO_OBJ_FROM_PTR(slot));
}

// The entries are matched by position, so their order must follow the fields of
// displayio_bus_kind_t.
extern const displayio_bus_kind_t fourwire_bus_kind = {
    &fourwire_fourwire_type,
    fourwire_release,
    fourwire_bus_reset,
    fourwire_slot_collect,
    common_hal_fourwire_fourwire_reset,
    common_hal_fourwire_fourwire_bus_free,
    common_hal_fourwire_fourwire_begin_transaction,
    common_hal_fourwire_fourwire_send,
    common_hal_fourwire_fourwire_end_transaction,
    common_hal_fourwire_fourwire_collect_ptrs,
    common_hal_fourwire_fourwire_take_error,
};
TW_REGISTER_DISPLAY_BUS_KIND(fourwire_bus_kind);
