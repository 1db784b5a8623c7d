// A display whose panel is a frame in memory: refreshes render into it, and programs read it back.
#include "shared-bindings/_memdisplay/MemoryDisplay.h"

#include <cstring>

#include "py/malloc.h"
#include "py/nlr.h"

// The frame for the core's native area, cleared.
static void allocate_frame(memdisplay_memorydisplay_obj_t *self) {
    const _displayio_colorspace_t *cs = &self->core.colorspace;
    // The area is taken to start at 0, 0, so x2 and y2 are the native width and height. They are
    // widened to 32 bits because their product can exceed 16.
    uint32_t width = static_cast<uint16_t>(self->core.area.x2);
    uint32_t height = static_cast<uint16_t>(self->core.area.y2);
    uint32_t length;
    if (cs->depth >= 8) {
        length = width * height * (cs->depth / 8);
    } else {
        uint32_t per_byte = 8 / cs->depth;
        // Pixels in one cell along the packed direction: at depth 1 with one byte per cell that is
        // 8, with two bytes 16.
        uint32_t cell = per_byte * cs->bytes_per_cell;
        if (cs->pixels_in_byte_share_row) {
            // Rounds up so that each row ends on a whole cell: a width of 122 with a cell of 8
            // becomes 128.
            width = (width + cell - 1) / cell * cell;
        } else {
            // Here a byte covers several rows, so the height is rounded instead: 60 with a cell of
            // 8 becomes 64.
            height = (height + cell - 1) / cell * cell;
        }
        // The rounding above makes this division exact: 128 by 64 pixels at depth 1 take 1024
        // bytes.
        length = width * height / per_byte;
    }
    self->frame_width = static_cast<uint16_t>(width);
    self->frame_height = static_cast<uint16_t>(height);
    self->frame = static_cast<uint8_t *>(m_malloc_without_collect(length));
    self->frame_length = length;
}

void common_hal_memdisplay_memorydisplay_construct(memdisplay_memorydisplay_obj_t *self, uint16_t width,
                                                   uint16_t height, uint16_t rotation, uint16_t color_depth,
                                                   bool grayscale, bool pixels_in_byte_share_row,
                                                   uint8_t bytes_per_cell, bool reverse_pixels_in_byte,
                                                   bool reverse_bytes_in_word) {
    displayio_display_core_construct(&self->core, width, height, rotation, color_depth, grayscale,
                                     pixels_in_byte_share_row, bytes_per_cell, reverse_pixels_in_byte,
                                     reverse_bytes_in_word);
    // Must follow the core's construction, since the frame is sized from the core's colour space
    // and area.
    allocate_frame(self);
}

displayio_group_t *common_hal_memdisplay_memorydisplay_get_root_group(memdisplay_memorydisplay_obj_t *self) {
    return self->core.current_group;
}

bool common_hal_memdisplay_memorydisplay_set_root_group(memdisplay_memorydisplay_obj_t *self,
                                                        displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

uint16_t common_hal_memdisplay_memorydisplay_get_rotation(memdisplay_memorydisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_memdisplay_memorydisplay_set_rotation(memdisplay_memorydisplay_obj_t *self, int rotation) {
    // The rotation changes first because allocate_frame reads the area it leaves behind.
    displayio_display_core_change_rotation(&self->core, rotation);
    // The native size may have turned: a new, blank frame, drawn whole at the next refresh.
    m_free(self->frame);
    allocate_frame(self);
    self->core.full_refresh = true;
}

namespace {

// Clamps a write to the frame: one starting past the end is dropped, and one crossing it is
// shortened. With a frame of 4000 bytes, 16 bytes at offset 3990 copy only 10.
void copy_bytes(memdisplay_memorydisplay_obj_t *self, uint32_t offset, const uint8_t *src, uint32_t n) {
    if (offset < self->frame_length) {
        std::memcpy(self->frame + offset, src, n < self->frame_length - offset ? n : self->frame_length - offset);
    }
}

// Copies a rendered piece into the frame: rows of whole bytes, or bands of rows when a byte holds
// a column of pixels.
bool copy_piece(void *ctx_in, const displayio_area_t *piece, const uint8_t *pixels, uint32_t length) {
    (void)length;
    memdisplay_memorydisplay_obj_t *self = static_cast<memdisplay_memorydisplay_obj_t *>(ctx_in);
    const _displayio_colorspace_t *cs = &self->core.colorspace;
    uint32_t width = displayio_area_width(piece);
    uint32_t height = displayio_area_height(piece);
    uint32_t x = static_cast<uint16_t>(piece->x1);
    uint32_t y = static_cast<uint16_t>(piece->y1);
    if (cs->depth >= 8) {
        uint32_t bytes = cs->depth / 8;
        for (uint32_t row = 0; row < height; row++) {
            // The piece is packed at its own width while the frame advances by frame_width. For
            // 16-bit pixels, a frame 128 wide and a piece at x 10, y 2, the first row lands at (2
            // * 128 + 10) * 2 = 532.
            copy_bytes(self, ((y + row) * self->frame_width + x) * bytes, pixels + row * width * bytes, width * bytes);
        }
    } else if (cs->pixels_in_byte_share_row) {
        uint32_t per_byte = 8 / cs->depth;
        for (uint32_t row = 0; row < height; row++) {
            // The divisions are exact only when x and width are multiples of per_byte. At depth 1
            // with a frame 128 wide, x 16 and y 3 give (384 + 16) / 8 = 50.
            copy_bytes(self, ((y + row) * self->frame_width + x) / per_byte, pixels + row * width / per_byte,
                       width / per_byte);
        }
    } else {
        uint32_t per_byte = 8 / cs->depth;
        for (uint32_t band = 0; band < height / per_byte; band++) {
            // One band is per_byte rows high and takes one byte per column, so x is not divided.
            // At depth 1 with a frame 128 wide, y 16 and x 5 give 2 * 128 + 5 = 261.
            copy_bytes(self, (y / per_byte + band) * self->frame_width + x, pixels + band * width, width);
        }
    }
    return true;
}

// Ties the core to the jump callback. The callback node must stay the first member, because
// finish_refresh casts the pointer it is given straight to the whole struct.
struct finish_node_t {
    nlr_jump_callback_node_t callback;
    displayio_display_core_t *core;
};

void finish_refresh(void *ctx) {
    displayio_display_core_finish_refresh(static_cast<finish_node_t *>(ctx)->core);
}

}  // namespace

void common_hal_memdisplay_memorydisplay_refresh(memdisplay_memorydisplay_obj_t *self,
                                                 void (*on_area)(void *ctx, const displayio_area_t *area), void *ctx) {
    // Returns before the callback is registered, so finish_refresh runs only for a refresh that
    // did start.
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    // The refresh ends also when on_area raises.
    finish_node_t finish = {{}, &self->core};
    nlr_push_jump_callback(&finish.callback, finish_refresh);
    for (displayio_area_t *area = displayio_display_core_get_refresh_areas(&self->core); area != nullptr;
         area = area->next) {
        displayio_area_t clipped;
        // An area with no part on the display is skipped, and on_area does not hear of it.
        if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
            continue;
        }
        displayio_display_core_refresh_area(&self->core, area, false, copy_piece, self);
        // Called after the pixels are in the frame, so the callback can read them there; it
        // receives the clipped bounds, while the core was given the unclipped area.
        on_area(ctx, &clipped);
    }
    // Passing true runs finish_refresh while removing it, so the normal path ends the refresh
    // through the same function as a raise.
    nlr_pop_jump_callback(true);
}
