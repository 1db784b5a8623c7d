// A display over a frame-buffer object: refreshes render into its buffer, then ask it to swap.
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/korinport.h"
#include "py/nlr.h"
#include "py/proto.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

// Drives a display whose pixels sit in memory that another object owns and exposes through a table
// of function pointers. Construction asks that table for size and pixel format, builds the display
// core from the answers and applies the auto-refresh setting last. A refresh, whether requested or
// started by the background step, goes through refresh_display: the core renders the changed
// areas, copy_piece stores the pixels and records the rows, and one swap hands over the row
// bitmap. The object must fit a fixed display slot, and a None type marks that slot as empty.
static_assert(sizeof(framebufferio_framebufferdisplay_obj_t) <= sizeof(primary_display_t),
              "a FramebufferDisplay fits a display slot");

// Calls an optional protocol operation, or yields the default when its pointer is null. T is
// deduced from both arguments, so an int operation needs an int default and a bool operation a
// bool one.
template <typename T>
static T ask(T (*const op)(ko_obj_t), ko_obj_t fb, T dflt) {
    return op == nullptr ? dflt : op(fb);
}

static void construct_in_slot(framebufferio_framebufferdisplay_obj_t *self, ko_obj_t framebuffer, uint16_t rotation,
                              bool auto_refresh) {
    // The background step tests this flag before it refreshes, so it stays false until the core,
    // the buffer data and the frame time are in place.
    self->auto_refresh = false;
    self->framebuffer = framebuffer;
    // An object without the protocol raises here, and the handler in the public construct function
    // clears the slot.
    const framebuffer_p_t *p =
        static_cast<const framebuffer_p_t *>(ko_proto_get_or_throw(KO_QSTR_protocol_framebuffer, framebuffer));
    self->framebuffer_protocol = p;
    int depth = ask(p->get_color_depth, framebuffer, 16);
    // The refresh divides by the depth.
    ko_arg_validate_int_range(depth, 1, 32, KO_QSTR_color_depth);
    bool reverse_pixels_in_word = ask(p->get_reverse_pixels_in_word, framebuffer, false);
    bool reverse_pixels_in_byte = ask(p->get_reverse_pixels_in_byte, framebuffer, false);
    int bytes_per_cell = ask(p->get_bytes_per_cell, framebuffer, 2);
    bool pixels_in_byte_share_row = ask(p->get_pixels_in_byte_share_row, framebuffer, false);
    // Without an answer, grayscale follows from the depth: 4 bits counts as gray, 8 bits or more
    // as color.
    bool grayscale = ask(p->get_grayscale, framebuffer, depth < 8);
    uint16_t height = static_cast<uint16_t>(p->get_height(framebuffer));
    uint16_t width = static_cast<uint16_t>(p->get_width(framebuffer));
    displayio_display_core_construct(&self->core, width, height, 0, static_cast<uint16_t>(depth), grayscale,
                                     pixels_in_byte_share_row, static_cast<uint8_t>(bytes_per_cell),
                                     reverse_pixels_in_byte, reverse_pixels_in_word);
    self->first_pixel_offset = static_cast<uint16_t>(ask(p->get_first_pixel_offset, framebuffer, 0));
    self->row_stride = static_cast<uint16_t>(ask(p->get_row_stride, framebuffer, 0));
    // A stride of zero, reported or by default, means rows packed without gaps: 64 pixels at 16
    // bits give 64 * 16 / 8 = 128 bytes.
    if (self->row_stride == 0) {
        self->row_stride = static_cast<uint16_t>(width * depth / 8);
    }
    p->get_bufinfo(framebuffer, &self->bufinfo);
    // The last row counts only its pixels, so no padding is required after it. A 64 by 32 panel at
    // 16 bits, with offset 0 and a stride of 256, needs 256 * 31 + 128 = 8064 bytes.
    size_t framebuffer_size = self->first_pixel_offset + self->row_stride * (height - 1) + width * depth / 8;
    ko_arg_validate_length_min(self->bufinfo.len, framebuffer_size, KO_QSTR_framebuffer);
    self->first_manual_refresh = !auto_refresh;
    int fps = ask(p->get_native_frames_per_second, framebuffer, 60);
    // A frame buffer that reports no rate gets the default one.
    self->native_frames_per_second = static_cast<uint16_t>(fps > 0 && fps <= 1000 ? fps : 60);
    // The division rounds down, so 60 frames per second gives 16 ms. The accepted range of 1 to
    // 1000 rules out dividing by zero and keeps the result at 1 ms or more.
    self->native_ms_per_frame = static_cast<uint16_t>(1000 / self->native_frames_per_second);
    // The core was built with rotation 0 from the panel's own width and height, so a turn is
    // applied only once it exists.
    if (rotation != 0) {
        common_hal_framebufferio_framebufferdisplay_set_rotation(self, rotation);
    }
    displayio_display_core_set_root_group(&self->core, &tarnwick_splash);
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, auto_refresh);
}

void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           ko_obj_t framebuffer, uint16_t rotation, bool auto_refresh) {
    self->auto_refresh = false;
    nlr_buf_t nlr;
    // nlr_push returns 0 on the direct path and nonzero when an exception jumps back here. The
    // direct path must pop the handler before it returns, because the handler lives in this stack
    // frame.
    if (nlr_push(&nlr) == 0) {
        construct_in_slot(self, framebuffer, rotation, auto_refresh);
        nlr_pop();
        return;
    }
    // No half-built display may stay for the background step, the reset and the release to find.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    self->base.type = &ko_type_NoneType;
    // After the cleanup the same exception is raised again, so the caller still learns why
    // construction failed.
    nlr_jump(nlr.ret_val);
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_width(framebufferio_framebufferdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_height(framebufferio_framebufferdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_rotation(framebufferio_framebufferdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation) {
    displayio_display_core_turn(&self->core, self, rotation);
}

ko_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self) {
    const framebuffer_p_t *p = self->framebuffer_protocol;
    // A result of -1 tells the caller that this frame buffer offers no way to read its brightness.
    return p->get_brightness == nullptr ? -1.0f : p->get_brightness(self->framebuffer);
}

bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                ko_float_t brightness) {
    const framebuffer_p_t *p = self->framebuffer_protocol;
    // False means that the frame buffer has no brightness control.
    if (p->set_brightness == nullptr) {
        return false;
    }
    p->set_brightness(self->framebuffer, brightness);
    return true;
}

ko_obj_t common_hal_framebufferio_framebufferdisplay_get_framebuffer(framebufferio_framebufferdisplay_obj_t *self) {
    return self->framebuffer;
}

namespace {

// What copy_piece receives through its untyped context pointer. It and the bitmap live on the
// stack of refresh_display, so neither may be kept beyond that refresh.
struct area_refresh_t {
    framebufferio_framebufferdisplay_obj_t *self;
    uint8_t *dirty_row_bitmask;
};

// Copies a rendered piece into the frame buffer row by row and marks the rows; a row that would
// not lie wholly inside the buffer is not written.
bool copy_piece(void *ctx, const displayio_area_t *piece, const uint8_t *pixels, uint32_t length) {
    (void)length;
    area_refresh_t *r = static_cast<area_refresh_t *>(ctx);
    framebufferio_framebufferdisplay_obj_t *self = r->self;
    uint32_t depth = self->core.colorspace.depth;
    uint8_t *start = static_cast<uint8_t *>(self->bufinfo.buf);
    uint8_t *buf = start + self->first_pixel_offset;
    uint8_t *endbuf = start + self->bufinfo.len;
    // Ten pixels at 16 bits take 20 bytes. Below 8 bits the division is exact only for pieces that
    // fill whole bytes, such as 16 pixels at 1 bit, which take 2.
    uint32_t rowsize = depth * static_cast<uint32_t>(piece->x2 - piece->x1) / 8;
    uint8_t *dest = buf + piece->y1 * self->row_stride + (piece->x1 * depth) / 8;
    const uint8_t *src = pixels;
    for (int i = piece->y1; i < piece->y2; i++) {
        if (dest >= buf && dest < endbuf && dest + rowsize <= endbuf) {
            // Each row has one bit, lowest bit first: row 10 sets bit 2 of byte 1. A skipped row
            // leaves its bit clear, so the swap is not told of a change there.
            r->dirty_row_bitmask[i / 8] |= static_cast<uint8_t>(1 << (i & 7));
            std::memcpy(dest, src, rowsize);
        }
        // Both pointers advance even past a skipped row, which keeps later rows aligned. The
        // destination steps by the buffer's stride, the source by the tightly packed row.
        dest += self->row_stride;
        src += rowsize;
    }
    // Pending background callbacks get a turn after each piece, so a large refresh does not hold
    // them up until its end.
    background_callback_run_all();
    return true;
}

void refresh_display(void *display) {
    framebufferio_framebufferdisplay_obj_t *self = static_cast<framebufferio_framebufferdisplay_obj_t *>(display);
    const framebuffer_p_t *p = self->framebuffer_protocol;
    p->get_bufinfo(self->framebuffer, &self->bufinfo);
    // The buffer is checked first, so that no refresh is started when there is nowhere to draw.
    // Both early exits leave without calling finish_refresh.
    if (self->bufinfo.buf == nullptr || !displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
    if (areas != nullptr) {
        bool transposed = self->core.rotation == 90 || self->core.rotation == 270;
        // The bitmap counts rows of the frame buffer. At 90 or 270 degrees the core's width and
        // height are exchanged against the panel's, so its width gives that row count.
        uint32_t row_count = transposed ? self->core.width : self->core.height;
        // The array has room for the largest 16-bit row count and takes 8192 bytes of stack. Only
        // the part in use is cleared: 480 rows clear 60 bytes, and the bytes after that hold no
        // defined value.
        uint8_t dirty_row_bitmask[(65535 + 7) / 8];
        std::memset(dirty_row_bitmask, 0, (row_count + 7) / 8);
        // copy_piece takes the address and length from self->bufinfo, so this call decides where
        // the rendered rows go.
        p->get_bufinfo(self->framebuffer, &self->bufinfo);
        area_refresh_t ctx = {self, dirty_row_bitmask};
        for (displayio_area_t *area = areas; area != nullptr; area = area->next) {
            displayio_display_core_refresh_area(&self->core, area, false, copy_piece, &ctx);
        }
        // There is one swap after all areas, with a bitmap that combines the rows of every area.
        p->swapbuffers(self->framebuffer, dirty_row_bitmask);
    }
    // This also runs when no area changed, because the refresh has been started and must be
    // closed.
    displayio_display_core_finish_refresh(&self->core);
}

}  // namespace

bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame) {
    // The pacing code gets pointers to the first-refresh flag and the last call time, so it can
    // update this display's state, and refresh_display as the callback that draws.
    return displayio_display_core_paced_refresh(&self->core, self->auto_refresh, &self->first_manual_refresh,
                                                &self->last_refresh_call, target_ms_per_frame,
                                                maximum_ms_per_real_frame, refresh_display, self);
}

bool common_hal_framebufferio_framebufferdisplay_get_auto_refresh(framebufferio_framebufferdisplay_obj_t *self) {
    return self->auto_refresh;
}

void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh) {
    displayio_display_core_set_auto_refresh(&self->auto_refresh, &self->first_manual_refresh, auto_refresh);
}

ko_obj_t common_hal_framebufferio_framebufferdisplay_get_root_group(framebufferio_framebufferdisplay_obj_t *self) {
    return self->core.current_group == nullptr ? ko_const_none : KO_OBJ_FROM_PTR(self->core.current_group);
}

ko_obj_t common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                    displayio_group_t *root_group) {
    // The core refuses a group that it cannot take over, and the refusal becomes a ValueError for
    // the program.
    if (!displayio_display_core_set_root_group(&self->core, root_group)) {
        ko_raise_ValueError(KO_ERROR_TEXT("Group already used"));
    }
    return ko_const_none;
}

static void framebufferdisplay_background(void *display) {
    framebufferio_framebufferdisplay_obj_t *self = static_cast<framebufferio_framebufferdisplay_obj_t *>(display);
    // The comparison is strict: with a 16 ms frame time, a refresh starts once at least 17 ms have
    // passed since the last one. This path skips the pacing used for requested refreshes.
    if (self->auto_refresh && supervisor_ticks_ms64() - self->core.last_refresh > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

static void release_framebufferdisplay(void *display) {
    framebufferio_framebufferdisplay_obj_t *self = static_cast<framebufferio_framebufferdisplay_obj_t *>(display);
    // Automatic refresh stops first, so that no drawing is due while the core and then the frame
    // buffer are taken down. The type is changed last, since that gives up the slot.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    self->framebuffer_protocol->deinit(self->framebuffer);
    self->base.type = &ko_type_NoneType;
}

static void framebufferdisplay_reset(void *display) {
    framebufferio_framebufferdisplay_obj_t *self = static_cast<framebufferio_framebufferdisplay_obj_t *>(display);
    const ko_obj_type_t *fb_type = static_cast<ko_obj_base_t *>(KO_OBJ_TO_PTR(self->framebuffer))->type;
    // A frame buffer whose type is gone or None can no longer be drawn to, so the display is
    // released with it.
    if (fb_type == nullptr || fb_type == &ko_type_NoneType) {
        release_framebufferdisplay(self);
        return;
    }
    // A display that survives the end of a run returns to automatic refresh and shows the splash,
    // whatever the program had set.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, true);
    displayio_display_core_show_splash(&self->core);
}

static void framebufferdisplay_collect_ptrs(void *display) {
    framebufferio_framebufferdisplay_obj_t *self = static_cast<framebufferio_framebufferdisplay_obj_t *>(display);
    // The slot holds references to the frame buffer and, through the core, to the shown group.
    // They are reported to the collector so that it does not free objects still in use.
    gc_collect_ptr(KO_OBJ_TO_PTR(self->framebuffer));
    displayio_display_core_collect_ptrs(&self->core);
}

static displayio_display_core_t *framebufferdisplay_core(void *display) {
    return &static_cast<framebufferio_framebufferdisplay_obj_t *>(display)->core;
}

extern const displayio_display_kind_t framebufferio_display_kind = {
    &framebufferio_framebufferdisplay_type,
    framebufferdisplay_background,
    release_framebufferdisplay,
    framebufferdisplay_reset,
    framebufferdisplay_collect_ptrs,
    framebufferdisplay_core,
    nullptr,
};
TW_REGISTER_DISPLAY_KIND(framebufferio_display_kind);
