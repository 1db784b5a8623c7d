// A display bus on an I2C device: commands and data as writes with a control byte first.
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

#include <algorithm>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-module/displayio/__init__.h"

// Drives a display over I2C for the display core, which calls in through the table of functions
// registered at the end. A transaction takes the bus lock, sends commands or data as multi-part
// writes, and gives the lock back; a failed write is remembered until take_error collects it. The
// bus normally belongs to the program, but at the end of a run it is copied into the object so
// that the display can go on. The size check matters because display slots are viewed as this
// type.
static_assert(sizeof(i2cdisplaybus_i2cdisplaybus_obj_t) <= sizeof(primary_display_bus_t),
              "an I2CDisplayBus fits a bus slot");

static i2cdisplaybus_i2cdisplaybus_obj_t *native(ko_obj_t obj) {
    return static_cast<i2cdisplaybus_i2cdisplaybus_obj_t *>(KO_OBJ_TO_PTR(obj));
}

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, const mcu_pin_obj_t *reset) {
    // The None type stands for no reset line. It is set before anything can fail, because reset
    // and deinit both test it.
    self->reset.base.type = &ko_type_NoneType;
    if (reset != nullptr) {
        self->reset.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->reset, reset);
        // The line starts high, its idle level, and the pulse comes before the probe so that the
        // device is reset by the time it is addressed.
        common_hal_digitalio_digitalinout_switch_to_output(&self->reset, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(reset);
        common_hal_i2cdisplaybus_i2cdisplaybus_reset(KO_OBJ_FROM_PTR(self));
    }
    if (!common_hal_busio_i2c_probe(i2c, static_cast<uint8_t>(device_address))) {
        // Typed None before the raise, so code that goes by a slot's type, as the loop in
        // i2cdisplaybus_bus_reset does, passes over this one.
        self->base.type = &ko_type_NoneType;
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(self);
        ko_raise_ValueError_varg(KO_ERROR_TEXT("Unable to find I2C Display at %x"), device_address);
    }
    self->bus = i2c;
    common_hal_busio_i2c_never_reset(i2c);
    self->address = device_address;
    self->transfer_error = 0;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    // Closes the bus just when it is the object's own copy; a bus belonging to the program, or a
    // copy held by another slot, stays open.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_i2c_deinit(self->bus);
    }
    // With no bus, bus_free and begin_transaction answer false, which keeps later sends from
    // starting.
    self->bus = nullptr;
    if (self->reset.base.type == &digitalio_digitalinout_type) {
        common_hal_digitalio_digitalinout_deinit(&self->reset);
    }
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(ko_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = native(obj);
    if (self->reset.base.type == &ko_type_NoneType) {
        return false;
    }
    // The line is active low: 4 microseconds down, then back up.
    common_hal_digitalio_digitalinout_set_value(&self->reset, false);
    common_hal_mcu_delay_us(4);
    common_hal_digitalio_digitalinout_set_value(&self->reset, true);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(ko_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = native(obj);
    // The lock is taken and given back at once, so the answer holds for this moment alone;
    // begin_transaction has to try again for itself.
    if (self->bus == nullptr || !common_hal_busio_i2c_try_lock_exclusive(self->bus)) {
        return false;
    }
    common_hal_busio_i2c_unlock(self->bus);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(ko_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = native(obj);
    // On true the lock stays held until end_transaction. On false nothing is held, and neither
    // send nor end_transaction may follow.
    return self->bus != nullptr && common_hal_busio_i2c_try_lock_exclusive(self->bus);
}

namespace {

// Command bytes go behind a 0x80 each, framed in pieces so that no send needs a buffer of its own
// length: the pieces are the parts of one write.
constexpr size_t PAIRS_PER_PART = 64;
// The division drops any remainder, so the command limit has to be a multiple of 64 for the parts
// to hold that many bytes.
constexpr size_t MAX_PARTS = I2CDISPLAYBUS_MAX_COMMAND_BYTES / PAIRS_PER_PART;

// A failed transfer is kept for the caller of the send or refresh, which reports it.
void note_error(i2cdisplaybus_i2cdisplaybus_obj_t *self, int result) {
    // Results below 0 are negated error numbers: -5 is stored as 5. The first one is kept, since
    // later failures often follow from it, and a later success does not clear it.
    if (result < 0 && self->transfer_error == 0) {
        self->transfer_error = -result;
    }
}

void send_commands(i2cdisplaybus_i2cdisplaybus_obj_t *self, const uint8_t *data, uint32_t n) {
    uint8_t pairs[MAX_PARTS][PAIRS_PER_PART * 2];
    const uint8_t *parts[MAX_PARTS];
    size_t lens[MAX_PARTS];
    size_t count = 0;
    // 100 command bytes become two parts, 64 bytes framed as 128 and 36 framed as 72. The framed
    // bytes live on this stack frame, so they have to last until the write below returns.
    for (uint32_t done = 0; done < n && count < MAX_PARTS; count++) {
        size_t take = std::min<size_t>(PAIRS_PER_PART, n - done);
        for (size_t i = 0; i < take; i++) {
            pairs[count][2 * i] = 0x80;
            pairs[count][2 * i + 1] = data[done + i];
        }
        parts[count] = pairs[count];
        lens[count] = 2 * take;
        done += static_cast<uint32_t>(take);
    }
    // An empty command still makes one write, with a single part of length 0.
    if (count == 0) {
        parts[count] = pairs[0];
        lens[count++] = 0;
    }
    note_error(self, common_hal_busio_i2c_write_parts(self->bus, self->address, parts, lens, count));
}

}  // namespace

void common_hal_i2cdisplaybus_i2cdisplaybus_send(ko_obj_t obj, display_byte_type_t data_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length) {
    (void)chip_select;
    i2cdisplaybus_i2cdisplaybus_obj_t *self = native(obj);
    if (data_type == DISPLAY_COMMAND) {
        // Commands beyond the limit are cut off, because send_commands has room for no more.
        send_commands(self, data, std::min<uint32_t>(data_length, I2CDISPLAYBUS_MAX_COMMAND_BYTES));
        return;
    }
    // One control byte covers the whole data run, unlike commands, which need one each. Passing it
    // as a part of its own avoids copying the pixels.
    static const uint8_t data_control = 0x40;
    const uint8_t *parts[2] = {&data_control, data};
    size_t lens[2] = {1, data_length};
    // Without data the control byte goes alone and the data pointer is not passed on.
    note_error(self, common_hal_busio_i2c_write_parts(self->bus, self->address, parts, lens, data_length == 0 ? 1 : 2));
}

int common_hal_i2cdisplaybus_i2cdisplaybus_take_error(ko_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = native(obj);
    int err = self->transfer_error;
    // Reading clears the error, which lets note_error record the next one.
    self->transfer_error = 0;
    return err;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(ko_obj_t obj) {
    common_hal_busio_i2c_unlock(native(obj)->bus);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(ko_obj_t obj) {
    // Reports the bus to the collector, so an I2C object that the program has dropped stays alive
    // while the display uses it.
    gc_collect_ptr(native(obj)->bus);
}

// At the end of a run a bus object on the heap is copied into the slot, its lock made anew there;
// later slots that used the same object use the copy.
static void i2cdisplaybus_bus_reset(void *slot, size_t index) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = static_cast<i2cdisplaybus_i2cdisplaybus_obj_t *>(slot);
    busio_i2c_obj_t *original = self->bus;
    // Nothing to do without a bus, with a copy already made, or with a bus object that does not
    // live on the heap.
    if (original == nullptr || original == &self->inline_bus || !gc_ptr_on_heap(original)) {
        return;
    }
    common_hal_busio_i2c_copy_to(original, &self->inline_bus);
    self->bus = &self->inline_bus;
    // Without this, later slots sharing the object would keep pointing at the heap original, which
    // is marked deinitialised below. They borrow the copy, and deinit leaves it open for them
    // because it is not their own inline_bus.
    for (size_t i = index + 1; i < TARNWICK_DISPLAY_LIMIT; i++) {
        if (display_buses[i].bus_base.type == &i2cdisplaybus_i2cdisplaybus_type) {
            auto *other = reinterpret_cast<i2cdisplaybus_i2cdisplaybus_obj_t *>(&display_buses[i]);
            if (other->bus == original) {
                other->bus = &self->inline_bus;
            }
        }
    }
    // Comes last, once the copy is complete and the slots point to it.
    common_hal_busio_i2c_mark_deinit(original);
}

static void i2cdisplaybus_release(void *slot) {
    // The object starts at the slot's first byte, so the slot address serves as the object
    // pointer.
    common_hal_i2cdisplaybus_i2cdisplaybus_deinit(static_cast<i2cdisplaybus_i2cdisplaybus_obj_t *>(slot));
}

static void i2cdisplaybus_slot_collect(void *slot) {
    common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(KO_OBJ_FROM_PTR(slot));
}

// Entries are matched by position, so their order has to follow the fields of
// displayio_bus_kind_t. The extern gives the constant external linkage, which a const at this
// level would otherwise lack.
extern const displayio_bus_kind_t i2cdisplaybus_bus_kind = {
    &i2cdisplaybus_i2cdisplaybus_type,
    i2cdisplaybus_release,
    i2cdisplaybus_bus_reset,
    i2cdisplaybus_slot_collect,
    common_hal_i2cdisplaybus_i2cdisplaybus_reset,
    common_hal_i2cdisplaybus_i2cdisplaybus_bus_free,
    common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction,
    common_hal_i2cdisplaybus_i2cdisplaybus_send,
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction,
    common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs,
    common_hal_i2cdisplaybus_i2cdisplaybus_take_error,
};
TW_REGISTER_DISPLAY_BUS_KIND(i2cdisplaybus_bus_kind);
