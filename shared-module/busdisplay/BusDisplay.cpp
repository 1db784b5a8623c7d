// A display with its own frame memory: the init sequence, then each refresh's areas sent over the bus.
#include "shared-bindings/busdisplay/BusDisplay.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/korinport.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/time/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

// Runs a display that keeps its own frame memory: a command list is sent once at construction, and
// after that only the areas a refresh asks for. The core holds size, rotation and the root group,
// and the bus carries commands and pixels inside transactions. A refresh comes either from an
// explicit, paced call or from the background step while auto_refresh is on; both end in
// refresh_display, where the core renders each area and hands the pieces to send_piece. The table
// at the end gives the shared display code its entry points.
static_assert(sizeof(busdisplay_busdisplay_obj_t) <= sizeof(primary_display_t), "a BusDisplay fits a display slot");

// Walks the records without sending them: a command byte, a byte with the data length in its low
// seven bits and a delay flag in the top one, the data, then a delay byte if flagged. The bytes 01
// 82 AA BB 96 form one record: two data bytes, a delay of 150, next = 0 + 2 + 2 + 1 = 5.
// send_init_sequence checks no bounds, so a sequence has to pass here first.
void busdisplay_check_init_sequence(const uint8_t *sequence, size_t len, qstr name) {
    size_t i = 0;
    while (i < len) {
        // A lone last byte has no length byte, and reading one would run past the end.
        if (i + 1 >= len) {
            ko_arg_error_invalid(name);
        }
        uint8_t data_size = sequence[i + 1] & 0x7F;
        size_t next = i + 2 + data_size + ((sequence[i + 1] & 0x80) ? 1 : 0);
        // A record may end exactly at len; only one reaching beyond it is refused.
        if (next > len) {
            ko_arg_error_invalid(name);
        }
        i = next;
    }
}

static void begin_transaction_or_raise(busdisplay_busdisplay_obj_t *self) {
    // Another user may hold the bus, so background work keeps running while this waits. An
    // interrupt ends the wait with a raise, which the constructor catches to clean up.
    while (!displayio_display_bus_begin_transaction(&self->bus)) {
        background_callback_run_all();
        if (ko_hal_is_interrupted()) {
            ko_raise_RuntimeError_varg(KO_ERROR_TEXT("%q init failed"), KO_QSTR_display);
        }
    }
}

static void send_init_sequence(busdisplay_busdisplay_obj_t *self, const uint8_t *sequence, uint16_t len) {
    // The index is wider than len, so the step past the last record cannot wrap around to the
    // start.
    for (uint32_t i = 0; i < len;) {
        const uint8_t *cmd = sequence + i;
        uint8_t data_size = cmd[1] & 0x7F;
        bool delay = (cmd[1] & 0x80) != 0;
        const uint8_t *data = cmd + 2;
        begin_transaction_or_raise(self);
        if (self->bus.data_as_commands) {
            // One command byte plus at most 127 data bytes, the most a seven-bit length can give.
            uint8_t full_command[128];
            full_command[0] = cmd[0];
            std::memcpy(full_command + 1, data, data_size);
            self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, full_command, data_size + 1u);
        } else {
            self->bus.send(self->bus.bus, DISPLAY_COMMAND,
                           data_size > 0 ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED, cmd, 1);
            self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, data, data_size);
        }
        // Ended before the delay, so the bus is not held while the display settles.
        displayio_display_bus_end_transaction(&self->bus);
        uint32_t delay_length_ms = 10;
        if (delay) {
            // The delay byte follows the data directly. 255 stands for 500 ms, other values are
            // milliseconds as they are, and a record without the flag waits 10 ms.
            delay_length_ms = data[data_size];
            if (delay_length_ms == 255) {
                delay_length_ms = 500;
            }
        }
        common_hal_time_delay_ms(delay_length_ms);
        i += 2u + data_size + (delay ? 1u : 0u);
    }
}

static void release_busdisplay(void *display);

static void construct_in_slot(busdisplay_busdisplay_obj_t *self, const busdisplay_construct_args_t *args) {
    uint16_t ram_size = args->single_byte_bounds ? 255 : 256;
    displayio_display_core_construct(&self->core, args->width, args->height, args->rotation, args->color_depth,
                                     args->grayscale, args->pixels_in_byte_share_row, args->bytes_per_cell,
                                     args->reverse_pixels_in_byte, args->reverse_bytes_in_word);
    displayio_display_bus_construct(&self->bus, args->bus, ram_size, ram_size, args->colstart, args->rowstart,
                                    args->set_column_command, args->set_row_command, DISPLAY_NO_COMMAND,
                                    DISPLAY_NO_COMMAND, args->data_as_commands, false,
                                    args->SH1107_addressing && args->color_depth == 1, false);
    self->write_ram_command = args->write_ram_command;
    self->brightness_command = args->brightness_command;
    self->first_manual_refresh = !args->auto_refresh;
    self->backlight_on_high = args->backlight_on_high;
    self->native_frames_per_second = args->native_frames_per_second;
    // Whole milliseconds, rounded down: 60 frames per second gives 16. The rate must not be zero.
    self->native_ms_per_frame = static_cast<uint16_t>(1000 / args->native_frames_per_second);
    // Needs the core and bus built above, and comes before the backlight pin is driven.
    send_init_sequence(self, args->init_sequence, args->init_sequence_len);
    // If the pin is taken, the backlight object keeps its None type and brightness falls back to
    // the command, where there is one.
    if (args->backlight_pin != nullptr && common_hal_mcu_pin_is_free(args->backlight_pin)) {
        // This type is the sign by which the brightness and release code know that a pin is held.
        self->backlight_inout.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->backlight_inout, args->backlight_pin);
        common_hal_digitalio_digitalinout_switch_to_output(&self->backlight_inout, true, DRIVE_MODE_PUSH_PULL);
        // The display stays in use across a reset, so its backlight pin must not be given back
        // there.
        common_hal_never_reset_pin(args->backlight_pin);
    }
    common_hal_busdisplay_busdisplay_set_brightness(self, args->brightness);
    // Setting a group that is already in use raises, so the splash is taken only while nothing
    // else holds it.
    if (!tarnwick_splash.in_group) {
        common_hal_busdisplay_busdisplay_set_root_group(self, &tarnwick_splash);
    }
    // Comes last: the background step draws once this flag is on, and by now everything it uses is
    // ready.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, args->auto_refresh);
}

void common_hal_busdisplay_busdisplay_construct(busdisplay_busdisplay_obj_t *self,
                                                const busdisplay_construct_args_t *args) {
    // Both fields are set before anything can raise, because the clean-up reads them. With the
    // flag off, background work run during the init sequence does not refresh a half-built
    // display.
    self->auto_refresh = false;
    self->backlight_inout.base.type = &ko_type_NoneType;
    nlr_buf_t nlr;
    // nlr_push gives 0 on the first pass and returns again, non-zero, when something below raises.
    // On success nlr_pop must unlink the record before this frame is gone.
    if (nlr_push(&nlr) == 0) {
        construct_in_slot(self, args);
        nlr_pop();
        return;
    }
    // No half-built display may stay for the background step, the reset and the release to find.
    release_busdisplay(self);
    self->base.type = &ko_type_NoneType;
    // Passes the original exception on, once the slot has been cleared.
    nlr_jump(nlr.ret_val);
}

uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation) {
    displayio_display_core_turn(&self->core, self, rotation);
}

ko_float_t common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self) {
    return self->current_brightness;
}

bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, ko_float_t brightness) {
    if (!self->backlight_on_high) {
        brightness = 1.0f - brightness;
    }
    bool applied = false;
    if (self->backlight_inout.base.type == &digitalio_digitalinout_type) {
        // A plain output has only two levels, so anything up to 0.99 drives it low: 0.5 gives low,
        // 1.0 gives high.
        common_hal_digitalio_digitalinout_set_value(&self->backlight_inout, static_cast<double>(brightness) > 0.99);
        applied = true;
    } else if (self->brightness_command != NO_BRIGHTNESS_COMMAND) {
        // Unlike the init sequence this does not wait: a busy bus leaves the stored brightness
        // alone and returns false, as does having neither pin nor command.
        applied = displayio_display_bus_begin_transaction(&self->bus);
        if (applied) {
            uint8_t command = static_cast<uint8_t>(self->brightness_command);
            // Scales 0..1 to one byte, dropping the fraction: 0.5 becomes 127. Values outside that
            // range would not fit the byte.
            uint8_t hex_brightness = static_cast<uint8_t>(static_cast<int>(255.0f * brightness));
            if (self->bus.data_as_commands) {
                uint8_t set_brightness[2] = {command, hex_brightness};
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, set_brightness, 2);
            } else {
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &command, 1);
                self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, &hex_brightness, 1);
            }
            displayio_display_bus_end_transaction(&self->bus);
        }
    }
    if (applied) {
        self->current_brightness = brightness;
    }
    return applied;
}

bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self) {
    return self->auto_refresh;
}

void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh) {
    displayio_display_core_set_auto_refresh(&self->auto_refresh, &self->first_manual_refresh, auto_refresh);
}

// The caller holds the transaction. When data travels as commands, the memory-write command is
// left out and only the pixels go.
static void send_pixels(busdisplay_busdisplay_obj_t *self, const uint8_t *pixels, uint32_t length) {
    if (!self->bus.data_as_commands) {
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &self->write_ram_command, 1);
    }
    self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, pixels, length);
}

// One rendered piece: its window, then its pixels in a transaction of their own.
static bool send_piece(void *ctx, const displayio_area_t *piece, const uint8_t *pixels, uint32_t length) {
    busdisplay_busdisplay_obj_t *self = static_cast<busdisplay_busdisplay_obj_t *>(ctx);
    // The piece is const and the call below takes a pointer it may write through, hence a copy.
    displayio_area_t window = *piece;
    displayio_display_bus_set_region_to_update(&self->bus, &self->core, &window);
    if (!displayio_display_bus_begin_transaction(&self->bus)) {
        // Tells the core that the piece was not sent, and refresh_display then skips the flush for
        // that area.
        return false;
    }
    send_pixels(self, pixels, length);
    displayio_display_bus_end_transaction(&self->bus);
    // Run with the transaction closed, so that callbacks can use the same bus between pieces.
    background_callback_run_all();
    return true;
}

static void refresh_display(void *display) {
    busdisplay_busdisplay_obj_t *self = static_cast<busdisplay_busdisplay_obj_t *>(display);
    // The bus is tested first, so a refresh is not started that could not send. Callbacks run
    // between pieces may lead back here, so a refusal by the core has to end the call quietly.
    if (!displayio_display_bus_is_free(&self->bus) || !displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    for (displayio_area_t *area = displayio_display_core_get_refresh_areas(&self->core); area != nullptr;
         area = area->next) {
        if (displayio_display_core_refresh_area(&self->core, area, self->bus.SH1107_addressing, send_piece, self)) {
            displayio_display_bus_flush(&self->bus);
        }
    }
    // Reached even after a failed area, so a started refresh is closed.
    displayio_display_core_finish_refresh(&self->core);
}

bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame) {
    // A transfer that failed is this refresh's error, not a refresh done; failures of the
    // background's own refreshes before it are not.
    displayio_display_bus_take_error(&self->bus);
    bool done = displayio_display_core_paced_refresh(&self->core, self->auto_refresh, &self->first_manual_refresh,
                                                     &self->last_refresh_call, target_ms_per_frame,
                                                     maximum_ms_per_real_frame, refresh_display, self);
    displayio_display_bus_raise_error(&self->bus);
    return done;
}

ko_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self) {
    return self->bus.bus;
}

ko_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self) {
    return self->core.current_group == nullptr ? ko_const_none : KO_OBJ_FROM_PTR(self->core.current_group);
}

ko_obj_t common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self, displayio_group_t *group) {
    if (!displayio_display_core_set_root_group(&self->core, group)) {
        ko_raise_ValueError(KO_ERROR_TEXT("Group already used"));
    }
    return ko_const_none;
}

static void busdisplay_background(void *display) {
    busdisplay_busdisplay_obj_t *self = static_cast<busdisplay_busdisplay_obj_t *>(display);
    // The gap must be greater than the frame time: at 16 ms per frame, the next refresh comes from
    // 17 ms on.
    if (self->auto_refresh && supervisor_ticks_ms64() - self->core.last_refresh > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

static void release_busdisplay(void *display) {
    busdisplay_busdisplay_obj_t *self = static_cast<busdisplay_busdisplay_obj_t *>(display);
    // Switched off first, so the background step does not draw from a core being taken down.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    // A constructor that failed before reaching the pin also ends up here; its None type keeps an
    // unopened pin from being closed.
    if (self->backlight_inout.base.type == &digitalio_digitalinout_type) {
        common_hal_digitalio_digitalinout_deinit(&self->backlight_inout);
    }
}

// Hands the display back to the terminal: refreshing by itself, the splash moved to the origin,
// and the terminal started at this display's size before the splash is shown. A splash that is
// already the root is left in place.
static void reset_busdisplay(void *display) {
    busdisplay_busdisplay_obj_t *self = static_cast<busdisplay_busdisplay_obj_t *>(display);
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, true);
    tarnwick_splash.x = 0;
    tarnwick_splash.y = 0;
    supervisor_start_terminal(self->core.width, self->core.height);
    if (self->core.current_group != &tarnwick_splash) {
        displayio_display_core_show_splash(&self->core);
    }
}

static void busdisplay_collect_ptrs(void *display) {
    busdisplay_busdisplay_obj_t *self = static_cast<busdisplay_busdisplay_obj_t *>(display);
    displayio_display_core_collect_ptrs(&self->core);
    // A slot whose bus is not set has nothing to mark there.
    if (self->bus.bus != nullptr) {
        displayio_display_bus_collect_ptrs(&self->bus);
    }
}

static displayio_display_core_t *busdisplay_core(void *display) {
    return &static_cast<busdisplay_busdisplay_obj_t *>(display)->core;
}

// The entries are matched by position, so their order must follow the struct. A const object at
// this level is private to its file in C++ unless declared extern.
extern const displayio_display_kind_t busdisplay_display_kind = {
    &busdisplay_busdisplay_type,
    busdisplay_background,
    release_busdisplay,
    reset_busdisplay,
    busdisplay_collect_ptrs,
    busdisplay_core,
    nullptr,
};
TW_REGISTER_DISPLAY_KIND(busdisplay_display_kind);
