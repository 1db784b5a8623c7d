// JPEG data from a stream or a buffer decoded block by block into a bitmap, through the TJpgDec
// kit's two hooks; every block lands through the bitmap tools' blit.
#include "shared-bindings/jpegio/JpegDecoder.h"

#include <cstring>

#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

namespace {

// Decodes a JPEG in two steps that share one source. Setting a source attaches a stream or buffer,
// lets the kit read the header and returns the image size; decode_into then continues from that
// point, and the kit hands each block to bitmap_output for clipping and blitting. The hooks
// receive just the kit's JDEC, so the object around it is found by subtracting the member's
// offset, and the decode arguments travel in the object's fields. Success, error or exception, a
// decode ends with the source detached, so each needs a newly set source.
jpegio_jpegdecoder_obj_t *decoder_of(JDEC *jd) {
    return reinterpret_cast<jpegio_jpegdecoder_obj_t *>(reinterpret_cast<uint8_t *>(jd) -
                                                        offsetof(jpegio_jpegdecoder_obj_t, decoder));
}

size_t read_stream(ko_obj_t stream, uint8_t *buf, size_t n) {
    int error = 0;
    ko_uint_t got = ko_stream_rw(stream, buf, n, &error, 0);
    if (error != 0) {
        ko_raise_OSError(error);
    }
    return got;
}

size_t file_input(JDEC *jd, uint8_t *buf, size_t n) {
    jpegio_jpegdecoder_obj_t *self = decoder_of(jd);
    // A null buffer is the kit's way of asking to skip n bytes. A stream is skipped by reading and
    // discarding: 1200 bytes go as 512, 512 and 176.
    if (buf != nullptr) {
        return read_stream(self->data_obj, buf, n);
    }
    uint8_t skip[512];
    for (size_t left = n; left > 0;) {
        size_t got = read_stream(self->data_obj, skip, left < sizeof(skip) ? left : sizeof(skip));
        // At the end of the stream the skip gives up but still reports n; the shortage shows at
        // the next real read.
        if (got == 0) {
            break;
        }
        left -= got;
    }
    return n;
}

size_t buffer_input(JDEC *jd, uint8_t *buf, size_t n) {
    jpegio_jpegdecoder_obj_t *self = decoder_of(jd);
    // Clipped to what is left, so the end of the buffer shows as a short count, then 0.
    size_t count = n < self->bufinfo.len ? n : self->bufinfo.len;
    if (buf != nullptr) {
        std::memcpy(buf, self->bufinfo.buf, count);
    }
    // Pointer, remaining length and consumed total move together, on a skip as well; decode_into
    // relies on the total to find its place again.
    self->bufinfo.buf = static_cast<uint8_t *>(self->bufinfo.buf) + count;
    self->bufinfo.len -= count;
    self->consumed += count;
    return count;
}

// A block viewed as a 16-bit bitmap; rows lie whole words apart, so odd widths are copied out.
int bitmap_output(JDEC *jd, void *pixels, JRECT *rect) {
    jpegio_jpegdecoder_obj_t *self = decoder_of(jd);
    // The rectangle's edges are inclusive, hence the + 1.
    int w = rect->right - rect->left + 1, h = rect->bottom - rect->top + 1;
    // Room for 16 rows of 8 words, that is a block of at most 16 x 16 pixels. A width of 5 takes a
    // stride of 3 words: 10 bytes of pixels and 2 of padding.
    uint32_t words[16 * 8];
    size_t stride = (static_cast<size_t>(w) + 1) / 2;
    for (int r = 0; r < h; r++) {
        std::memcpy(words + r * stride, static_cast<const uint16_t *>(pixels) + r * w, 2 * static_cast<size_t>(w));
    }
    displayio_bitmap_t src = {};
    src.base.type = &displayio_bitmap_type;
    // The bitmap is a view of the array on this stack frame and must not outlive the call.
    common_hal_displayio_bitmap_construct_from_buffer(&src, w, h, 16, words, true);

    int dx = self->x, dy = self->y;
    // Moves the clip from image to block coordinates. With x1 = 20, the block at 16 gets cx1 = 4
    // and is drawn at x. The block at 32 gets -12, so it is taken from its column 0 and drawn at x
    // + 12.
    int cx1 = self->lim.x1 - rect->left, cx2 = self->lim.x2 - rect->left;
    int cy1 = self->lim.y1 - rect->top, cy2 = self->lim.y2 - rect->top;
    cy2 = cy2 < h ? cy2 : h;
    cx2 = cx2 < w ? cx2 : w;
    if (cx1 < 0) {
        dx -= cx1;
        cx1 = 0;
    }
    if (cy1 < 0) {
        dy -= cy1;
        cy1 = 0;
    }
    // No overlap, so there is nothing to draw. Returning 0 stops the kit with JDR_INTR, which
    // decode_into accepts as a normal end.
    if (cx2 <= cx1 || cy2 <= cy1) {
        // Blocks come row by row: once one lies wholly below the clip, so do all the rest.
        return self->lim.y2 - rect->top > 0 ? 1 : 0;
    }
    // The source's reads may run Python code, which may have released the destination.
    check_for_deinit(self->dest);
    // A block beyond the right or bottom edge is skipped, yet decoding goes on, since a later
    // block may still land inside.
    if (dx >= self->dest->width || dy >= self->dest->height) {
        return 1;
    }
    common_hal_bitmaptools_blit(self->dest, &src, static_cast<int16_t>(dx), static_cast<int16_t>(dy),
                                static_cast<int16_t>(cx1), static_cast<int16_t>(cy1), static_cast<int16_t>(cx2),
                                static_cast<int16_t>(cy2), self->skip_source_index, self->skip_source_index_none,
                                self->skip_dest_index, self->skip_dest_index_none);
    return 1;
}

void check_jresult(JRESULT result) {
    ko_rom_error_text_t msg;
    switch (result) {
        // The one result that returns; all others raise, with the default taking whatever is not
        // listed.
        case JDR_OK: return;
        case JDR_INTR: msg = KO_ERROR_TEXT("Interrupted by output function"); break;
        case JDR_INP: msg = KO_ERROR_TEXT("Device error or wrong termination of input stream"); break;
        case JDR_MEM1: msg = KO_ERROR_TEXT("Insufficient memory pool for the image"); break;
        case JDR_MEM2: msg = KO_ERROR_TEXT("Insufficient stream input buffer"); break;
        case JDR_PAR: msg = KO_ERROR_TEXT("Parameter error"); break;
        case JDR_FMT1: msg = KO_ERROR_TEXT("Data format error (may be broken data)"); break;
        case JDR_FMT2: msg = KO_ERROR_TEXT("Right format but not supported"); break;
        default: msg = KO_ERROR_TEXT("Unsupported JPEG (may be progressive)"); break;
    }
    ko_raise_RuntimeError(msg);
}

// Detaches the source when what the source or the destination raised ends the call.
template <typename F>
void detach_on_raise(jpegio_jpegdecoder_obj_t *self, F work) {
    nlr_buf_t nlr;
    // A nonzero result means that a raise inside work has landed here: the source is detached and
    // the same exception is passed on. After a normal run nlr_pop has to take the handler off
    // before this frame goes away.
    if (nlr_push(&nlr) != 0) {
        common_hal_jpegio_jpegdecoder_close(self);
        nlr_jump(nlr.ret_val);
    }
    work();
    nlr_pop();
}

ko_obj_t decode_common(jpegio_jpegdecoder_obj_t *self, input_func input) {
    JRESULT result = JDR_OK;
    // The kit takes its tables and input buffer from workspace and goes on using them in
    // jd_decomp, so the space has to stay as it is between the two calls.
    detach_on_raise(
        self, [&] { result = jd_prepare(&self->decoder, input, self->workspace, sizeof(self->workspace), nullptr); });
    if (result != JDR_OK) {
        // Detached before the raise, so has_source answers false after a bad header.
        common_hal_jpegio_jpegdecoder_close(self);
        check_jresult(result);
    }
    ko_obj_t size[2] = {ko_obj_new_small_int(self->decoder.width), ko_obj_new_small_int(self->decoder.height)};
    return ko_obj_new_tuple(2, size);
}

}  // namespace

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self) {
    // Enough for a new object: both set_source calls run close first, which fills in the buffer
    // fields and the count.
    self->data_obj = KO_OBJ_NULL;
    self->busy = false;
}

void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_obj_t *self) {
    self->data_obj = KO_OBJ_NULL;
    self->bufinfo = {};
    self->consumed = 0;
}

bool common_hal_jpegio_jpegdecoder_has_source(jpegio_jpegdecoder_obj_t *self) {
    return self->data_obj != KO_OBJ_NULL;
}

ko_obj_t common_hal_jpegio_jpegdecoder_set_source_file(jpegio_jpegdecoder_obj_t *self, ko_obj_t file_obj) {
    // The old source goes first, so it is gone even if the new one turns out to be unusable.
    common_hal_jpegio_jpegdecoder_close(self);
    self->data_obj = file_obj;
    return decode_common(self, file_input);
}

ko_obj_t common_hal_jpegio_jpegdecoder_set_source_buffer(jpegio_jpegdecoder_obj_t *self, ko_obj_t buffer_obj) {
    common_hal_jpegio_jpegdecoder_close(self);
    ko_buffer_info_t info;
    // Raises for an object without a readable buffer before data_obj is set, leaving the decoder
    // with no source.
    ko_get_buffer_raise(buffer_obj, &info, KO_BUFFER_READ);
    self->data_obj = buffer_obj;
    self->bufinfo = info;
    return decode_common(self, buffer_input);
}

void common_hal_jpegio_jpegdecoder_decode_into(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *bitmap, int scale,
                                               int16_t x, int16_t y, const bitmaptools_rect_t *lim,
                                               uint32_t skip_source_index, bool skip_source_index_none,
                                               uint32_t skip_dest_index, bool skip_dest_index_none) {
    // Kept in the object because bitmap_output is called by the kit and gets no other arguments.
    self->x = static_cast<uint16_t>(x);
    self->y = static_cast<uint16_t>(y);
    self->lim = *lim;
    self->skip_source_index = skip_source_index;
    self->skip_source_index_none = skip_source_index_none;
    self->skip_dest_index = skip_dest_index;
    self->skip_dest_index_none = skip_dest_index_none;
    self->dest = bitmap;
    JRESULT result = JDR_OK;
    detach_on_raise(self, [&] {
        // A buffer resized since open() may have moved: take it again and resume where reading stopped.
        if (self->decoder.infunc == buffer_input) {
            ko_buffer_info_t info;
            ko_get_buffer_raise(self->data_obj, &info, KO_BUFFER_READ);
            // If 600 bytes were consumed and the buffer has since shrunk to 500, done is 500 and
            // nothing is left: the next read returns 0 rather than running past the end.
            size_t done = self->consumed < info.len ? self->consumed : info.len;
            self->bufinfo.buf = static_cast<uint8_t *>(info.buf) + done;
            self->bufinfo.len = info.len - done;
        }
        result = jd_decomp(&self->decoder, bitmap_output, static_cast<uint8_t>(scale));
    });
    // Closing comes before the result is checked, so a failed decode detaches the source too.
    common_hal_jpegio_jpegdecoder_close(self);
    // JDR_INTR comes from bitmap_output stopping early below the clip, when all the wanted rows
    // are already drawn.
    if (result != JDR_INTR) {
        check_jresult(result);
    }
}
