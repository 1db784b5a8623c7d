// A Sharp or JDI memory LCD as a frame buffer: the panel's line format and its refresh over SPI.
#include "shared-bindings/sharpdisplay/SharpMemoryFramebuffer.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"

static_assert(sizeof(sharpdisplay_framebuffer_obj_t) <= sizeof(primary_display_bus_t),
              "a memory-LCD frame buffer fits a bus slot");

// Takes the bits from the lowest up and pushes each in at the bottom, so the first one ends on
// top: 0x01 becomes 0x80 and 0x06 becomes 0x60.
uint8_t bitrev(uint8_t n) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) {
        r = static_cast<uint8_t>(r << 1 | ((n >> i) & 1));
    }
    return r;
}

// One line record in bytes: an address byte, the pixels and a closing zero byte. JDI panels use
// four bits per pixel, others one, rounded up to whole bytes: 400 pixels give 50 + 2 = 52, and 176
// on a JDI panel give 88 + 2 = 90.
int common_hal_sharpdisplay_framebuffer_get_row_stride(sharpdisplay_framebuffer_obj_t *self) {
    return self->jdi_display ? (self->width + 1) / 2 + 2 : (self->width + 7) / 8 + 2;
}

void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, ko_buffer_info_t *bufinfo) {
    if (self->base.type != &sharpdisplay_framebuffer_type) {
        if (bufinfo != nullptr) {
            *bufinfo = {};
        }
        return;
    }
    // The buffer is made at the first request and kept until deinit. It comes from the port's
    // heap, so the collector neither moves nor frees it.
    if (self->bufinfo.buf == nullptr) {
        uint32_t stride = common_hal_sharpdisplay_framebuffer_get_row_stride(self);
        // One command byte comes before the records and one spare byte after them: 240 lines of 52
        // bytes take 12482.
        uint32_t len = stride * self->height + 2;
        uint8_t *buf = static_cast<uint8_t *>(port_malloc(len, false));
        if (buf == nullptr) {
            m_malloc_fail(len);
        }
        std::memset(buf, 0, len);
        buf[0] = self->jdi_display ? 0x90 : 0x80;
        for (uint32_t r = 0; r < self->height; r++) {
            uint8_t address = static_cast<uint8_t>(r + 1);
            buf[1 + r * stride] = self->jdi_display ? address : bitrev(address);
        }
        self->bufinfo.buf = buf;
        self->bufinfo.len = len;
        // A new buffer has nothing in common with what the panel shows, so the next refresh sends
        // all lines.
        self->full_refresh = true;
    }
    if (bufinfo != nullptr) {
        *bufinfo = self->bufinfo;
    }
}

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, uint16_t width,
                                                   uint16_t height, bool jdi_display) {
    common_hal_digitalio_digitalinout_construct(&self->chip_select, chip_select);
    common_hal_digitalio_digitalinout_switch_to_output(&self->chip_select, true, DRIVE_MODE_PUSH_PULL);
    common_hal_never_reset_pin(chip_select);
    self->bus = spi;
    common_hal_busio_spi_never_reset(spi);
    self->width = width;
    self->height = height;
    self->baudrate = baudrate;
    self->jdi_display = jdi_display;
    // Must come last, as the buffer's size and header bytes depend on width, height and
    // jdi_display. The object's type must already be set, or no buffer is made.
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, nullptr);
}

void common_hal_sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, uint8_t *dirty_row_bitmask) {
    // If the bus is in use the refresh is skipped without an error, and full_refresh keeps its
    // value for the next call.
    if (self->base.type != &sharpdisplay_framebuffer_type || self->bufinfo.buf == nullptr ||
        !common_hal_busio_spi_try_lock_exclusive(self->bus)) {
        return;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, true);
    uint8_t *data = static_cast<uint8_t *>(self->bufinfo.buf);
    // Flips the panel's common-voltage polarity bit on each refresh (0x80, 0xC0, 0x80), since a
    // memory LCD must not be driven with one polarity for long. It is sent even when no line has
    // changed.
    data[0] ^= 0x40;
    common_hal_busio_spi_write(self->bus, data, 1);
    uint32_t stride = common_hal_sharpdisplay_framebuffer_get_row_stride(self);
    for (uint32_t r = 0; r < self->height; r++) {
        if (self->full_refresh || (dirty_row_bitmask[r / 8] & (1 << (r & 7)))) {
            common_hal_busio_spi_write(self->bus, data + 1 + r * stride, stride);
        }
    }
    static const uint8_t trailer[2] = {0, 0};
    common_hal_busio_spi_write(self->bus, trailer, self->jdi_display ? 2 : 1);
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, false);
    common_hal_busio_spi_unlock(self->bus);
    self->full_refresh = false;
}

void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self) {
    if (self->base.type != &sharpdisplay_framebuffer_type) {
        return;
    }
    // Just the object's own copy of a bus is shut down here; a bus that belongs to the program
    // stays usable.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    common_hal_digitalio_digitalinout_deinit(&self->chip_select);
    port_free(self->bufinfo.buf);
    std::memset(static_cast<void *>(self), 0, sizeof(*self));
    // Typed None rather than null: the slot is free, and a program that kept the object gets
    // errors from it, not a crash.
    self->base.type = &ko_type_NoneType;
}

// At the end of a run the program's bus object is copied into the object, which then drives the
// panel through its copy.
static void sharpdisplay_bus_reset(void *slot, size_t index) {
    (void)index;
    sharpdisplay_framebuffer_obj_t *self = static_cast<sharpdisplay_framebuffer_obj_t *>(slot);
    // A bus outside the collected heap outlasts the run and needs no copy. After the switch to
    // inline_bus the test is false, so a repeated reset does nothing.
    if (self->bus != &self->inline_bus && gc_ptr_on_heap(self->bus)) {
        common_hal_busio_spi_copy_to(self->bus, &self->inline_bus);
        self->bus = &self->inline_bus;
    }
}

static void sharpdisplay_release(void *slot) {
    common_hal_sharpdisplay_framebuffer_deinit(static_cast<sharpdisplay_framebuffer_obj_t *>(slot));
}

// Reports the bus to the collector, since a bus object on the heap may have no other reference
// while the panel still uses it.
static void sharpdisplay_collect_ptrs(void *slot) {
    gc_collect_ptr(static_cast<sharpdisplay_framebuffer_obj_t *>(slot)->bus);
}

// The entries go by position: the type, then release, reset and collect. The hooks left null are
// ones this kind does not provide.
extern const displayio_bus_kind_t sharpdisplay_bus_kind = {
    &sharpdisplay_framebuffer_type,
    sharpdisplay_release,
    sharpdisplay_bus_reset,
    sharpdisplay_collect_ptrs,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
TW_REGISTER_DISPLAY_BUS_KIND(sharpdisplay_bus_kind);
