// An e-paper display: start and stop sequences, RAM planes written per refresh, and the busy wait.
#include "shared-bindings/epaperdisplay/EPaperDisplay.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/korinport.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/time/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

// Drives an e-paper panel through whole refresh cycles. A cycle resets the bus and sends the start
// sequence, writes the changed areas into one or two RAM planes, then sends the refresh sequence
// and leaves the panel to work by itself. The refreshing flag spans that last stage: the
// background step, or the next refresh call, sees the busy pin or the refresh time run out and
// sends the stop sequence. The three sequences are private copies that live until the display is
// released, because the display goes on showing the splash after a program ends.
static_assert(sizeof(epaperdisplay_epaperdisplay_obj_t) <= sizeof(primary_display_t),
              "an EPaperDisplay fits a display slot");

namespace {

// One entry of a sequence: where its data starts, how many bytes, its delay in ms (0 for none)
// and the next entry's offset.
struct entry_t {
    // Both data and next are offsets from the start of the whole sequence, not from the entry.
    uint32_t data;
    uint32_t data_size;
    uint32_t delay_ms;
    uint32_t next;
};

// False when the entry at i runs past len.
bool read_entry(const uint8_t *seq, uint32_t len, uint32_t i, bool two_byte, entry_t *e) {
    uint32_t header = two_byte ? 3 : 2;
    // The header is checked before any of its bytes is read, since the size and the delay flag
    // come from it.
    if (i + header > len) {
        return false;
    }
    // The top bit of the second byte announces a delay byte after the data. In the one-byte form,
    // 12 80 14 (hex) at offset 0 is command 12 with no data: data is 2, the delay byte 14 gives 20
    // ms, and next is 3.
    bool delay = (seq[i + 1] & 0x80) != 0;
    e->data_size = two_byte ? seq[i + 2] : (seq[i + 1] & 0x7Fu);
    e->data = i + header;
    e->next = e->data + e->data_size + (delay ? 1 : 0);
    if (e->next > len) {
        return false;
    }
    e->delay_ms = 0;
    if (delay) {
        e->delay_ms = seq[e->data + e->data_size];
        // One byte cannot hold more than 255, so 255 stands for 500 ms; 254 is still 254 ms.
        if (e->delay_ms == 255) {
            e->delay_ms = 500;
        }
    }
    return true;
}

// Returns a copy the display owns and frees with port_free. An empty sequence still takes one
// byte, so that null from the allocator can only mean failure.
uint8_t *copy_sequence(const uint8_t *seq, uint16_t len) {
    uint8_t *copy = static_cast<uint8_t *>(port_malloc(len == 0 ? 1 : len, false));
    if (copy == nullptr) {
        m_malloc_fail(len);
    }
    std::memcpy(copy, seq, len);
    return copy;
}

// Truncates to whole milliseconds and keeps 16 bits, so 0.5 s becomes 500 and the argument has to
// stay below 65.536 s.
uint16_t seconds_to_ms16(ko_float_t seconds) {
    return static_cast<uint16_t>(static_cast<int32_t>(seconds * 1000.0f));
}

display_chip_select_behavior_t chip_select(const epaperdisplay_epaperdisplay_obj_t *self) {
    return static_cast<display_chip_select_behavior_t>(self->chip_select);
}

// The type of the embedded pin object doubles as the flag for having a busy pin. The constructor
// sets it to NoneType first, so the flag can be read before the pin exists.
bool busy_pin(const epaperdisplay_epaperdisplay_obj_t *self) {
    return self->busy.base.type == &digitalio_digitalinout_type;
}

bool panel_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    return common_hal_digitalio_digitalinout_get_value(&self->busy) == self->busy_state;
}

// Blocks until the pin leaves its busy level, running background work meanwhile; an interrupt from
// the user ends the wait early. Without a busy pin it returns at once and only the delays in the
// sequence space the commands.
void wait_for_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!busy_pin(self)) {
        return;
    }
    while (panel_busy(self) && !ko_hal_is_interrupted()) {
        background_callback_run_all();
    }
}

// Sends the entries one by one, each in its own bus transaction, and sleeps and waits only after
// the transaction ends, so the bus is free during the delays. It stops without an error at an
// entry that runs past len, and after an interrupt, so a caller can't assume the whole sequence
// went out.
void send_command_sequence(epaperdisplay_epaperdisplay_obj_t *self, bool should_wait_for_busy, const uint8_t *seq,
                           uint32_t len) {
    entry_t e;
    for (uint32_t i = 0; i < len && read_entry(seq, len, i, self->two_byte_sequence_length, &e); i = e.next) {
        while (!displayio_display_bus_begin_transaction(&self->bus)) {
            background_callback_run_all();
            if (ko_hal_is_interrupted()) {
                return;
            }
        }
        // The command byte is the first byte of the entry and goes out as a command; the bytes
        // after the header follow as data, a separate send even when there are none.
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, chip_select(self), seq + i, 1);
        self->bus.send(self->bus.bus, DISPLAY_DATA, chip_select(self), seq + e.data, e.data_size);
        displayio_display_bus_end_transaction(&self->bus);
        common_hal_time_delay_ms(e.delay_ms);
        if (should_wait_for_busy) {
            wait_for_busy(self);
        }
        if (ko_hal_is_interrupted()) {
            return;
        }
    }
}

void start_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!displayio_display_bus_is_free(&self->bus) || !displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    // The start sequence is sent to a freshly reset panel, after the start-up time, and waits for
    // the busy pin after each command, so that the RAM writes that follow meet a panel that is
    // ready.
    self->bus.bus_reset(self->bus.bus);
    common_hal_time_delay_ms(self->start_up_time_ms);
    send_command_sequence(self, true, self->start_sequence, self->start_sequence_len);
}

// Does not wait for the busy pin: the refresh sequence starts the slow part, which is followed by
// polling while refreshing is set.
void finish_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    send_command_sequence(self, false, self->refresh_sequence, self->refresh_sequence_len);
    // One tick user however many refreshes overlap: only an idle panel takes it.
    if (!self->refreshing) {
        supervisor_enable_tick();
    }
    self->refreshing = true;
    displayio_display_core_finish_refresh(&self->core);
}

// Clears refreshing before the stop sequence, because sending can run background callbacks. The
// background step then finds nothing in progress, where it would otherwise end the same refresh
// again and release the tick twice.
void end_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    supervisor_disable_tick();
    self->refreshing = false;
    send_command_sequence(self, false, self->stop_sequence, self->stop_sequence_len);
}

// A panel without a row command has no window to set, so any change means writing the full screen.
// Null still means that nothing changed.
displayio_area_t *get_refresh_areas(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
    if (areas != nullptr && self->bus.row_command == DISPLAY_NO_COMMAND) {
        // The full-screen area stands alone here; a link left in next would make the refresh loop
        // go on to further areas.
        self->core.area.next = nullptr;
        return &self->core.area;
    }
    return areas;
}

// The context handed through the core's piece sender: which display gets the pixels, and whether
// this plane wants its bits flipped.
struct plane_t {
    epaperdisplay_epaperdisplay_obj_t *self;
    bool invert;
};

// Sends one rendered piece in its own transaction. False, when the bus can't be had, makes the
// core abandon the rest of the area. Background work runs between pieces, after the bus is
// released.
bool send_plane_piece(void *ctx, const displayio_area_t *piece, const uint8_t *pixels, uint32_t length) {
    (void)piece;
    plane_t *plane = static_cast<plane_t *>(ctx);
    epaperdisplay_epaperdisplay_obj_t *self = plane->self;
    if (!displayio_display_bus_begin_transaction(&self->bus)) {
        return false;
    }
    if (plane->invert) {
        // The pixels are const, so the flipped bytes go through a small stack buffer: a piece of
        // 600 bytes leaves as 256, 256 and 88.
        uint8_t inverted[256];
        for (uint32_t done = 0; done < length;) {
            uint32_t n = length - done < sizeof inverted ? length - done : sizeof inverted;
            for (uint32_t k = 0; k < n; k++) {
                inverted[k] = static_cast<uint8_t>(~pixels[done + k]);
            }
            self->bus.send(self->bus.bus, DISPLAY_DATA, chip_select(self), inverted, n);
            done += n;
        }
    } else {
        self->bus.send(self->bus.bus, DISPLAY_DATA, chip_select(self), pixels, length);
    }
    displayio_display_bus_end_transaction(&self->bus);
    background_callback_run_all();
    return true;
}

// Writes one area into the black plane and, when there is a colour RAM command, renders it a
// second time for the colour plane, with the colorspace changed in between to pick what that plane
// shows. True also when the area lies off the screen; false when the bus was refused.
bool refresh_area(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return true;
    }
    _displayio_colorspace_t *cs = &self->core.colorspace;
    uint8_t passes = self->write_color_ram_command != DISPLAY_NO_COMMAND ? 2 : 1;
    for (uint8_t pass = 0; pass < passes; pass++) {
        if (self->bus.row_command != DISPLAY_NO_COMMAND) {
            // Set anew for each pass, since writing the first plane has used up the window and the
            // second must start from the same corner.
            displayio_display_bus_set_region_to_update(&self->bus, &self->core, &clipped);
        }
        uint8_t write_command =
            static_cast<uint8_t>(pass == 0 ? self->write_black_ram_command : self->write_color_ram_command);
        if (!displayio_display_bus_begin_transaction(&self->bus)) {
            return false;
        }
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, chip_select(self), &write_command, 1);
        displayio_display_bus_end_transaction(&self->bus);
        // Has to be restored each time: the colour pass of the previous area leaves grayscale
        // false or the bit at 6. An advanced-colour panel keeps the colorspace it was constructed
        // with.
        if (!self->acep) {
            cs->grayscale = true;
            cs->grayscale_bit = 7;
        }
        bool render = true;
        if (pass == 1) {
            // With grayscale the two planes carry one bit each of the grey value, bit 7 in the
            // first and bit 6 in the second, so together they give four levels.
            if (self->grayscale) {
                cs->grayscale_bit = 6;
            } else if (cs->tricolor) {
                // With grayscale off, the pixel conversion takes the tricolor path and the plane
                // gets the highlight colour instead of brightness.
                cs->grayscale = false;
            } else if (!cs->sixcolor && !cs->sevencolor) {
                render = false;
            }
        }
        plane_t plane = {self, pass == 0 ? self->black_bits_inverted : self->color_bits_inverted};
        // A plane with nothing to show goes as cleared pixels: the pieces render no group.
        displayio_group_t *root = self->core.current_group;
        if (!render) {
            self->core.current_group = nullptr;
        }
        bool sent = displayio_display_core_refresh_area(&self->core, &clipped, false, send_plane_piece, &plane);
        // Put back before the result is looked at, so a refused piece can't leave the display
        // without its root group.
        self->core.current_group = root;
        if (!sent) {
            return false;
        }
    }
    return true;
}

// An advanced-colour panel's clean pass: colour 7 everywhere in the black plane.
bool clean_area(epaperdisplay_epaperdisplay_obj_t *self) {
    uint16_t width = displayio_display_core_get_width(&self->core);
    uint16_t height = displayio_display_core_get_height(&self->core);
    uint8_t row[65535 / 2];
    // Two 4-bit pixels share a byte, so 0x77 is colour 7 twice, and a row 600 pixels wide takes
    // 300 bytes.
    std::memset(row, 0x77, width / 2);
    uint8_t command = static_cast<uint8_t>(self->write_black_ram_command);
    if (!displayio_display_bus_begin_transaction(&self->bus)) {
        return false;
    }
    self->bus.send(self->bus.bus, DISPLAY_COMMAND, chip_select(self), &command, 1);
    displayio_display_bus_end_transaction(&self->bus);
    // Each row is a transaction of its own; all of them continue the one RAM write command sent
    // above.
    for (uint16_t y = 0; y < height; y++) {
        if (!displayio_display_bus_begin_transaction(&self->bus)) {
            return false;
        }
        self->bus.send(self->bus.bus, DISPLAY_DATA, chip_select(self), row, width / 2u);
        displayio_display_bus_end_transaction(&self->bus);
    }
    return true;
}

// Fills the slot from the arguments and may raise at several points; the caller catches that and
// releases what was built.
void construct_in_slot(epaperdisplay_epaperdisplay_obj_t *self, const epaperdisplay_construct_args_t *a) {
    _displayio_colorspace_t *cs = &self->core.colorspace;
    cs->tricolor = a->highlight_color != 0;
    if (cs->tricolor) {
        cs->tricolor_hue = displayio_colorconverter_compute_hue(a->highlight_color);
    }
    // Two highlight colours make the panel fourcolor and take tricolor back, so at most one of the
    // two flags is set. A single highlight colour leaves tricolor alone.
    cs->fourcolor = a->highlight_color != 0 && a->highlight_color2 != 0;
    if (cs->fourcolor) {
        cs->tricolor = false;
        cs->fourcolor_hue = displayio_colorconverter_compute_hue(a->highlight_color2);
    }
    self->acep = a->acep || a->spectra6;
    cs->sixcolor = a->spectra6;
    cs->sevencolor = a->acep;
    // One bit per pixel in grey is the base case. Advanced-colour panels use 4 bits; highlight
    // colours without a separate colour RAM use 2, packed into the one plane, and this test comes
    // last so it wins.
    uint16_t depth = 1;
    bool core_grayscale = true;
    self->grayscale = a->grayscale;
    if (self->acep) {
        depth = 4;
        core_grayscale = false;
        self->grayscale = false;
    }
    if ((a->highlight_color != 0 || a->highlight_color2 != 0) && a->write_color_ram_command == DISPLAY_NO_COMMAND) {
        depth = 2;
        core_grayscale = false;
        self->grayscale = false;
    }
    // The pixels of a byte lie along the row with the first in the high bits: at 4 bits, colours 5
    // and 2 side by side make 0x52.
    displayio_display_core_construct(&self->core, a->width, a->height, a->rotation, depth, core_grayscale, true, 1,
                                     true, true);
    displayio_display_bus_construct(&self->bus, a->bus, a->ram_width, a->ram_height, a->colstart, a->rowstart,
                                    a->set_column_window_command, a->set_row_window_command,
                                    a->set_current_column_command, a->set_current_row_command, false,
                                    a->always_toggle_chip_select, false, a->address_little_endian);
    self->write_black_ram_command = a->write_black_ram_command;
    self->black_bits_inverted = a->black_bits_inverted;
    self->write_color_ram_command = a->write_color_ram_command;
    self->color_bits_inverted = a->color_bits_inverted;
    self->busy_state = a->busy_state;
    self->two_byte_sequence_length = a->two_byte_sequence_length;
    self->start_sequence = copy_sequence(a->start_sequence, a->start_sequence_len);
    self->start_sequence_len = a->start_sequence_len;
    self->stop_sequence = copy_sequence(a->stop_sequence, a->stop_sequence_len);
    self->stop_sequence_len = a->stop_sequence_len;
    self->refresh_sequence = copy_sequence(a->refresh_sequence, a->refresh_sequence_len);
    self->refresh_sequence_len = a->refresh_sequence_len;
    self->refresh_time = seconds_to_ms16(a->refresh_time);
    self->start_up_time_ms = seconds_to_ms16(a->start_up_time);
    // Kept in 32 bits, unlike the other times: 180 s between frames is 180000 ms.
    self->milliseconds_per_frame = static_cast<uint32_t>(a->seconds_per_frame * 1000.0f);
    self->refreshing = false;
    self->chip_select = a->always_toggle_chip_select ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    if (a->busy_pin != nullptr) {
        self->busy.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->busy, a->busy_pin);
        // The display outlives the program that made it, so its busy pin must survive the pin
        // reset at the end of the run.
        common_hal_never_reset_pin(a->busy_pin);
    }
    common_hal_epaperdisplay_epaperdisplay_set_root_group(self, &tarnwick_splash);
}

// Clears pointers and lengths too, so a second call frees nothing and a sequence sent afterwards
// is empty.
void free_sequences(epaperdisplay_epaperdisplay_obj_t *self) {
    for (uint8_t **seq : {&self->start_sequence, &self->stop_sequence, &self->refresh_sequence}) {
        if (*seq != nullptr) {
            port_free(*seq);
        }
        *seq = nullptr;
    }
    self->start_sequence_len = self->stop_sequence_len = self->refresh_sequence_len = 0;
}

}  // namespace

// Raises unless every entry fits. It walks with the same reader that sending uses, so a sequence
// that passes here is not cut short there. The length is cut to 16 bits just as the stored length
// is, so the bytes checked are the bytes kept.
void epaperdisplay_check_sequence(const uint8_t *sequence, size_t len, bool two_byte_sequence_length, qstr name) {
    entry_t e;
    uint32_t n = static_cast<uint16_t>(len);
    for (uint32_t i = 0; i < n; i = e.next) {
        if (!read_entry(sequence, n, i, two_byte_sequence_length, &e)) {
            ko_arg_error_invalid(name);
        }
    }
}

static void release_epaperdisplay(void *display);

// Builds the display in its slot, or undoes the work and raises the error again. The release reads
// refreshing and the sequence pointers, which are set late in the build, so the slot must arrive
// with them cleared.
void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args) {
    // Set before anything can raise, so that the release does not deinit a busy pin that was never
    // constructed.
    self->busy.base.type = &ko_type_NoneType;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        construct_in_slot(self, args);
        nlr_pop();
        return;
    }
    // No half-built display may stay for the background step, the reset and the release to find.
    release_epaperdisplay(self);
    // Marks the slot as empty once its contents are released; the pending exception goes on to the
    // caller afterwards.
    self->base.type = &ko_type_NoneType;
    nlr_jump(nlr.ret_val);
}

uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // Zero means the display has not been refreshed yet, so there is nothing to wait for.
    if (self->core.last_refresh == 0) {
        return 0;
    }
    // Unsigned 32-bit subtraction stays right when the low word of the clock wraps: from
    // 0xFFFFFF00 to 0x100 is 512 ms. With 180000 ms per frame, 60000 elapsed leave 120000.
    uint32_t elapsed = static_cast<uint32_t>(supervisor_ticks_ms64()) - static_cast<uint32_t>(self->core.last_refresh);
    return elapsed <= self->milliseconds_per_frame ? self->milliseconds_per_frame - elapsed : 0;
}

// True means there is nothing left to ask for: the refresh was started, or there is no root group
// or no change. False means try later, because the panel is busy, the frame time has not passed,
// the bus is taken or the user interrupted. True does not mean the picture is finished; refreshing
// tells that.
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->refreshing && busy_pin(self)) {
        if (panel_busy(self)) {
            return false;
        }
        // The panel is done but the background step has not noticed yet, so the old refresh is
        // closed here before a new one starts.
        end_refresh(self);
    }
    if (self->core.current_group == nullptr) {
        return true;
    }
    if (common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self) != 0 ||
        !displayio_display_bus_is_free(&self->bus)) {
        return false;
    }
    displayio_area_t *areas = get_refresh_areas(self);
    if (areas == nullptr) {
        return true;
    }
    // Advanced-colour panels go through two whole cycles, first the clean colour and then the
    // picture. The loop relies on the background callbacks to end the first cycle and clear
    // refreshing.
    if (self->acep) {
        start_refresh(self);
        clean_area(self);
        finish_refresh(self);
        while (self->refreshing && !ko_hal_is_interrupted()) {
            background_callback_run_all();
        }
    }
    if (ko_hal_is_interrupted()) {
        return false;
    }
    start_refresh(self);
    for (displayio_area_t *area = areas; area != nullptr; area = area->next) {
        refresh_area(self, area);
    }
    finish_refresh(self);
    return true;
}

// Polls and never waits for the panel. Without a busy pin the refresh counts as done once more
// than refresh_time ms have passed since last_refresh.
static void epaperdisplay_background(void *display) {
    epaperdisplay_epaperdisplay_obj_t *self = static_cast<epaperdisplay_epaperdisplay_obj_t *>(display);
    if (!self->refreshing) {
        return;
    }
    bool done =
        busy_pin(self) ? !panel_busy(self) : supervisor_ticks_ms64() - self->core.last_refresh > self->refresh_time;
    if (done) {
        end_refresh(self);
    }
}

// Runs the background step first, so the answer is current; the call may therefore send the stop
// sequence itself.
bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    epaperdisplay_background(self);
    return self->refreshing;
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_width(epaperdisplay_epaperdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_height(epaperdisplay_epaperdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_rotation(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation) {
    displayio_display_core_turn(&self->core, self, rotation);
}

ko_obj_t common_hal_epaperdisplay_epaperdisplay_get_bus(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->bus.bus;
}

ko_obj_t common_hal_epaperdisplay_epaperdisplay_get_root_group(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->core.current_group == nullptr ? ko_const_none : KO_OBJ_FROM_PTR(self->core.current_group);
}

bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

// Swaps the start sequence and the frame time; both take effect from the next refresh. The
// sequence should have been through the check, as nothing is checked here.
void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence,
                                                                size_t start_sequence_len,
                                                                ko_float_t seconds_per_frame) {
    uint16_t len = static_cast<uint16_t>(start_sequence_len);
    // Copied before the old one is freed: if the allocation raises, the display keeps a usable
    // sequence, and the new bytes may even come from the old buffer.
    uint8_t *copy = copy_sequence(start_sequence, len);
    port_free(self->start_sequence);
    self->start_sequence = copy;
    self->start_sequence_len = len;
    self->milliseconds_per_frame = static_cast<uint32_t>(seconds_per_frame * 1000.0f);
}

// The order matters: a running refresh is ended first, which needs both the busy pin and the stop
// sequence, and only then are the pin and the sequences given up.
static void release_epaperdisplay(void *display) {
    epaperdisplay_epaperdisplay_obj_t *self = static_cast<epaperdisplay_epaperdisplay_obj_t *>(display);
    if (self->refreshing) {
        wait_for_busy(self);
        end_refresh(self);
    }
    release_display_core(&self->core);
    if (busy_pin(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->busy);
    }
    free_sequences(self);
}

static void epaperdisplay_reset(void *display) {
    epaperdisplay_epaperdisplay_obj_t *self = static_cast<epaperdisplay_epaperdisplay_obj_t *>(display);
    if (self->core.current_group != &tarnwick_splash) {
        displayio_display_core_show_splash(&self->core);
    }
    // Also set when the splash was already the root, so the next refresh redraws the whole screen
    // in any case.
    self->core.full_refresh = true;
}

static void epaperdisplay_collect_ptrs(void *display) {
    epaperdisplay_epaperdisplay_obj_t *self = static_cast<epaperdisplay_epaperdisplay_obj_t *>(display);
    displayio_display_core_collect_ptrs(&self->core);
    // A slot whose construction has not reached the bus has no bus object to mark.
    if (self->bus.bus != nullptr) {
        displayio_display_bus_collect_ptrs(&self->bus);
    }
}

static displayio_display_core_t *epaperdisplay_core(void *display) {
    return &static_cast<epaperdisplay_epaperdisplay_obj_t *>(display)->core;
}

// The console goes onto the panel once after a run, as soon as the panel allows a refresh.
static size_t epaperdisplay_after_run(void *display) {
    epaperdisplay_epaperdisplay_obj_t *self = static_cast<epaperdisplay_epaperdisplay_obj_t *>(display);
    if (self->core.current_group != &tarnwick_splash) {
        return 0;
    }
    uint32_t t = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self);
    if (t != 0) {
        return t;
    }
    return common_hal_epaperdisplay_epaperdisplay_refresh(self) ? 0 : 1;
}

// The entries are positional, and the background, release, reset and collect functions share one
// signature, so the compiler would not notice two of them swapped.
extern const displayio_display_kind_t epaperdisplay_display_kind = {
    &epaperdisplay_epaperdisplay_type, epaperdisplay_background, release_epaperdisplay,   epaperdisplay_reset,
    epaperdisplay_collect_ptrs,        epaperdisplay_core,       epaperdisplay_after_run,
};
TW_REGISTER_DISPLAY_KIND(epaperdisplay_display_kind);
