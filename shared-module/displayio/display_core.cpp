// What every display shares: rotation, the root group, refresh areas and the rendering of an area.
#include "shared-module/displayio/display_core.h"

#include <algorithm>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/korinport.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/display.h"

// Keeps a display's size, rotation and root group, and renders regions of it into pieces for a
// sender. Rotation yields two things: the transform given to the root group and the native area to
// which drawing is clipped. A refresh is bracketed by start_refresh and finish_refresh; in
// between, get_refresh_areas tells what to redraw, and refresh_area clips an area, has the group
// fill a stack buffer piece by piece and passes each piece to a callback. full_refresh makes the
// whole display the area to redraw until finish_refresh clears it.
void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    _displayio_colorspace_t *cs = &self->colorspace;
    cs->depth = static_cast<uint8_t>(color_depth);
    cs->grayscale = grayscale;
    // Selects the top bits of luma: depth 1 uses bit 7, depth 2 bits 7 and 6. Above depth 8 the
    // value wraps, but the greyscale conversion is not used there.
    cs->grayscale_bit = static_cast<uint8_t>(8 - color_depth);
    cs->pixels_in_byte_share_row = pixels_in_byte_share_row;
    cs->bytes_per_cell = bytes_per_cell;
    cs->reverse_pixels_in_byte = reverse_pixels_in_byte;
    cs->reverse_bytes_in_word = reverse_bytes_in_word;
    cs->dither = false;
    self->current_group = nullptr;
    self->last_refresh = 0;
    supervisor_start_terminal(width, height);
    self->width = width;
    self->height = height;
    // Comes last because it derives the native area from the width and height just stored.
    displayio_display_core_set_rotation(self, rotation);
}

// Expects a normalized angle: 450 does not count as transposed.
static bool transposed(int rotation) {
    return rotation == 90 || rotation == 270;
}

void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    self->rotation = static_cast<uint16_t>(rotation % 360);
    displayio_buffer_transform_t *t = &self->transform;
    *t = {};
    t->scale = 1;
    t->dx = 1;
    t->dy = 1;
    switch (self->rotation) {
        case 0: break;
        case 180:
            t->mirror_x = true;
            t->mirror_y = true;
            break;
        case 270:
            t->transpose_xy = true;
            t->mirror_y = true;
            break;
        default:
            // 90, and every remainder off a multiple of 90.
            t->transpose_xy = true;
            t->mirror_x = true;
            break;
    }
    int16_t w = static_cast<int16_t>(self->width);
    int16_t h = static_cast<int16_t>(self->height);
    // width and height describe the rotated view, area the panel's own grid: a 320 by 240 view at
    // 90 degrees has an area 240 wide and 320 high.
    self->area = {0, 0, t->transpose_xy ? h : w, t->transpose_xy ? w : h, nullptr};
    // A mirrored axis starts at the far exclusive edge and counts down: with x = 128, the span 0
    // to 10 covers columns 118 up to 128.
    if (t->mirror_x) {
        t->x = static_cast<uint16_t>(self->area.x2);
        t->dx = -1;
    }
    if (t->mirror_y) {
        t->y = static_cast<uint16_t>(self->area.y2);
        t->dy = -1;
    }
}

void displayio_display_core_change_rotation(displayio_display_core_t *self, int rotation) {
    // Must run before set_rotation, which overwrites the old rotation and reads the size. Going
    // from 90 to 270 swaps nothing.
    if (transposed(self->rotation) != transposed(rotation)) {
        std::swap(self->width, self->height);
    }
    displayio_display_core_set_rotation(self, rotation);
    if (self->current_group != nullptr) {
        displayio_group_update_transform(self->current_group, &self->transform);
    }
}

// Adding 360 handles the negative remainders of C++: -90 becomes 270. Other angles go down to a
// multiple of 90, so 100 becomes 90.
uint16_t displayio_display_core_normalize_rotation(ko_int_t rotation) {
    ko_int_t r = ((rotation % 360) + 360) % 360;
    return static_cast<uint16_t>(r - r % 90);
}

void displayio_display_core_turn(displayio_display_core_t *self, const void *display, ko_int_t rotation) {
    displayio_display_core_change_rotation(self, displayio_display_core_normalize_rotation(rotation));
    // The terminal is restarted after the turn because it is laid out from the new width and
    // height.
    if (display == &displays[0]) {
        supervisor_stop_terminal();
        supervisor_start_terminal(self->width, self->height);
    }
}

bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    // Must precede the in_group test, since the current root is itself marked as in a group.
    // Setting it again asks for no full refresh.
    if (root_group == self->current_group) {
        return true;
    }
    // Refused before anything changes, so the old root stays in place. A null group is accepted
    // and leaves the display without a root.
    if (root_group != nullptr && root_group->in_group) {
        return false;
    }
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
    if (root_group != nullptr) {
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
    }
    self->current_group = root_group;
    self->full_refresh = true;
    return true;
}

uint16_t displayio_display_core_get_width(displayio_display_core_t *self) {
    return self->width;
}

uint16_t displayio_display_core_get_height(displayio_display_core_t *self) {
    return self->height;
}

// False means a refresh is already running, and the caller must not go on to finish_refresh.
bool displayio_display_core_start_refresh(displayio_display_core_t *self) {
    if (self->refresh_in_progress) {
        return false;
    }
    self->refresh_in_progress = true;
    self->last_refresh = supervisor_ticks_ms64();
    return true;
}

void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
    // Replaces the time stored at the start, so frame pacing counts from the end of a refresh.
    self->last_refresh = supervisor_ticks_ms64();
}

// The background tick is touched only when the setting changes, so repeating a value does not
// enable or disable it twice. Turning auto refresh off marks the next manual refresh as the first,
// which skips pacing.
void displayio_display_core_set_auto_refresh(bool *auto_refresh, bool *first_manual_refresh, bool value) {
    *first_manual_refresh = !value;
    if (value != *auto_refresh) {
        if (value) {
            supervisor_enable_background_tick();
        } else {
            supervisor_disable_background_tick();
        }
    }
    *auto_refresh = value;
}

bool displayio_display_core_paced_refresh(displayio_display_core_t *self, bool auto_refresh, bool *first_manual_refresh,
                                          uint64_t *last_refresh_call, uint32_t target_ms_per_frame,
                                          uint32_t maximum_ms_per_real_frame, void (*refresh)(void *display),
                                          void *display) {
    // A target of 0xFFFFFFFF turns pacing off, including the minimum frame rate check.
    if (!auto_refresh && !*first_manual_refresh && target_ms_per_frame != 0xFFFFFFFF) {
        uint64_t current_time = supervisor_ticks_ms64();
        uint32_t since_real_refresh = static_cast<uint32_t>(current_time - self->last_refresh);
        if (since_real_refresh > maximum_ms_per_real_frame) {
            ko_raise_RuntimeError(KO_ERROR_TEXT("Below minimum frame rate"));
        }
        uint32_t since_last_call = static_cast<uint32_t>(current_time - *last_refresh_call);
        *last_refresh_call = current_time;
        // The caller is late, so this frame is skipped. The call time is already stored, so a
        // prompt next call can draw.
        if (since_last_call > target_ms_per_frame) {
            return false;
        }
        // A target of 0 ms would have no frame boundary: it counts as 1 ms.
        uint32_t target = target_ms_per_frame == 0 ? 1 : target_ms_per_frame;
        // Waits for the next multiple of the target since the last refresh: with a target of 16 ms
        // and 20 ms elapsed, 20 % 16 = 4, so 12 ms remain.
        uint32_t remaining_time = target - since_real_refresh % target;
        while (supervisor_ticks_ms64() - *last_refresh_call < remaining_time) {
            // Lets background work go on during the wait.
            background_callback_run_all();
        }
    }
    *first_manual_refresh = false;
    refresh(display);
    return true;
}

void displayio_display_core_show_splash(displayio_display_core_t *self) {
    displayio_group_t *splash = &tarnwick_splash;
    if (self->current_group != splash) {
        // The splash may sit in a group of the run's heap, which goes away with the run.
        splash->in_group = false;
        if (self->current_group != nullptr) {
            self->current_group->in_group = false;
        }
        self->current_group = nullptr;
        // Relies on the in_group flag cleared above; with it set, the splash would be refused.
        displayio_display_core_set_root_group(self, splash);
    }
    // Needed for a splash that was already the root, where set_root_group is not called.
    self->full_refresh = true;
}

// Clears the group's mark so that it can be shown elsewhere; current_group itself still points to
// it.
void release_display_core(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
}

void displayio_display_core_collect_ptrs(displayio_display_core_t *self) {
    gc_collect_ptr(self->current_group);
}

// Without a group the buffer is left as it was passed in.
bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer) {
    if (self->current_group == nullptr) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

// Pixels of one addressable cell of a packed format, by which areas are widened; at least 1.
static uint8_t packed_cell_pixels(const _displayio_colorspace_t *cs) {
    // The depth must not be 0. The result is 0 when bytes_per_cell is 0, hence the fallback to 1.
    uint8_t pixels = static_cast<uint8_t>((8 / cs->depth) * cs->bytes_per_cell);
    return pixels == 0 ? 1 : pixels;
}

// Rounds towards minus infinity, also for negative values: with unit 8, 13 gives 8 and -3 gives
// -8. round_up gives 16 and 0 for the same values.
static int16_t round_down(int16_t v, int32_t unit) {
    return static_cast<int16_t>(v - ((v % unit) + unit) % unit);
}

static int16_t round_up(int16_t v, int32_t unit) {
    int32_t r = ((v % unit) + unit) % unit;
    return static_cast<int16_t>(r == 0 ? v : v + unit - r);
}

bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped) {
    uint8_t depth = self->colorspace.depth;
    // A display of no depth has nothing to draw.
    if (depth == 0 || !displayio_area_compute_overlap(&self->area, area, clipped)) {
        return false;
    }
    if (depth >= 8) {
        return true;
    }
    // Widening follows clipping, so the result can pass the display's edge: a width of 100 with
    // 8-pixel cells ends at 104. Only the axis packed into bytes is widened.
    uint8_t pixels_per_byte = packed_cell_pixels(&self->colorspace);
    if (self->colorspace.pixels_in_byte_share_row) {
        clipped->x1 = round_down(clipped->x1, pixels_per_byte);
        clipped->x2 = round_up(clipped->x2, pixels_per_byte);
    } else {
        clipped->y1 = round_down(clipped->y1, pixels_per_byte);
        clipped->y2 = round_up(clipped->y2, pixels_per_byte);
    }
    return true;
}

displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self) {
    if (self->full_refresh) {
        // The display's own area serves as a list of one, so a stale link must not follow it.
        self->area.next = nullptr;
        return &self->area;
    }
    if (self->current_group != nullptr) {
        return displayio_group_get_refresh_areas(self->current_group, nullptr);
    }
    return nullptr;
}

namespace {

// The pixel buffer holds 128 words; a piece that needs more (one row wider than that) grows it up
// to this many words, and wider rows are cut across.
constexpr uint32_t BUFFER_WORDS = 128;
constexpr uint32_t MAX_BUFFER_WORDS = 512;

uint32_t div_up(uint32_t n, uint32_t d) {
    return (n + d - 1) / d;
}

}  // namespace

// An area with nothing to draw counts as success; false means that send failed and the remaining
// pieces were not sent.
bool displayio_display_core_refresh_area(displayio_display_core_t *self, const displayio_area_t *area, bool page_rows,
                                         displayio_piece_sender_t send, void *ctx) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(self, area, &clipped)) {
        return true;
    }
    const _displayio_colorspace_t *cs = &self->colorspace;
    uint32_t depth = cs->depth;
    // Below 8 bits the buffer packs whole pixels into bytes (depth 3 two to a byte, 5 to 7 one).
    uint32_t pixels_per_word = depth < 8 ? 4 * (8 / depth) : 32 / depth;
    if (pixels_per_word == 0) {
        return true;
    }
    uint32_t width = displayio_area_width(&clipped);
    uint32_t height = displayio_area_height(&clipped);
    uint32_t capacity = BUFFER_WORDS * pixels_per_word;
    uint32_t rows = height;
    uint32_t row_pieces = 1;
    if (page_rows) {
        // Pages are 8 rows high, so the clipped height has to be a multiple of 8: rows beyond the
        // last whole page get no piece.
        rows = 8;
        row_pieces = height / 8;
    } else if (width * height > capacity) {
        // At depth 16 the buffer holds 256 pixels, so an area 100 wide and 100 high goes in 50
        // pieces of 2 rows. Rows wider than the capacity still go one at a time.
        rows = std::max<uint32_t>(capacity / width, 1);
        if (depth < 8 && !cs->pixels_in_byte_share_row) {
            // A byte holds a column of pixels: pieces are whole bands of bytes.
            uint32_t band = 8 / depth;
            // At depth 1 and width 300, 13 rows fit and are cut to 8. At width 1000 only 4 fit,
            // and the band of 8 is used all the same.
            rows = std::max(rows - rows % band, band);
        }
        row_pieces = div_up(height, rows);
    }
    // Columns per piece: the whole width unless the rows need more than the largest buffer.
    uint32_t columns = width;
    if (div_up(width * rows, pixels_per_word) > MAX_BUFFER_WORDS) {
        // Cuts must fall on cell edges where a byte holds pixels of one row. At depth 16 a row of
        // 1100 pixels needs 550 words, so it is cut into 1024 and 76 columns.
        uint32_t unit = depth < 8 && cs->pixels_in_byte_share_row ? packed_cell_pixels(cs) : 1;
        columns = std::max(MAX_BUFFER_WORDS * pixels_per_word / rows / unit, 1u) * unit;
    }
    uint32_t buffer[MAX_BUFFER_WORDS + 3];
    uint32_t mask[MAX_BUFFER_WORDS + 1];
    uint32_t pixels_per_piece = columns * rows;
    uint32_t buffer_words =
        std::min<uint32_t>(std::max(div_up(pixels_per_piece, pixels_per_word), BUFFER_WORDS), MAX_BUFFER_WORDS + 3);
    // One bit per pixel, plus a word for the remainder: 512 words at depth 1 are 16384 pixels and
    // need 513 mask words, the length of the array.
    uint32_t mask_words = pixels_per_piece / 32 + 1;

    uint32_t remaining_rows = height;
    for (uint32_t j = 0; j < row_pieces; j++) {
        displayio_area_t piece;
        piece.y1 = static_cast<int16_t>(clipped.y1 + j * rows);
        // The last piece takes what is left: 10 rows in pieces of 4 give 4, 4 and 2.
        piece.y2 = static_cast<int16_t>(piece.y1 + std::min(rows, remaining_rows));
        remaining_rows -= std::min(rows, remaining_rows);
        piece.next = nullptr;
        for (uint32_t x = 0; x < width; x += columns) {
            piece.x1 = static_cast<int16_t>(clipped.x1 + x);
            piece.x2 = static_cast<int16_t>(piece.x1 + std::min(columns, width - x));
            uint32_t size = displayio_area_size(&piece);
            // Clipping and the cuts keep packed pieces to whole bytes: 128 by 8 pixels at depth 1
            // are 128 bytes.
            uint32_t bytes = depth >= 8 ? size * (depth / 8) : size / (8 / depth);
            // The arrays are reused, so without clearing, the previous piece would show through.
            // Pixels that nothing draws go out as zero.
            std::memset(mask, 0, mask_words * sizeof(uint32_t));
            std::memset(buffer, 0, buffer_words * sizeof(uint32_t));
            displayio_display_core_fill_area(self, &piece, mask, buffer);
            // The buffer is overwritten by the next piece, so send must have used or copied the
            // bytes when it returns.
            if (!send(ctx, &piece, reinterpret_cast<const uint8_t *>(buffer), bytes)) {
                return false;
            }
        }
    }
    return true;
}
