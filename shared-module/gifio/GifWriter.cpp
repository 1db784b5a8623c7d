// GIF89a files from RGB565 or grey pixels: one fixed 128-entry colour table, and LZW data of
// literal codes only, a clear code before every 126 of them, so every code is one byte.
#include "shared-bindings/gifio/GifWriter.h"

#include <cerrno>
#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

namespace {

// Builds a GIF in memory one step at a time and hands each step to a stream. The constructor sizes
// one buffer for the largest step, fills it with the header and colour table and flushes it; each
// added frame is then encoded into the emptied buffer and flushed whole, and closing adds the
// trailer. The write helpers share the cursor and test no bound, so buffer_size has to count each
// byte a step writes. Stream errors are noted in the record and raised after the flush. A null
// file marks the writer as closed.
constexpr size_t RUN_CODES = 126;
// The parts are 6 signature and 7 screen descriptor bytes, 384 of colour table and 19 of loop
// extension, 416 in all.
constexpr size_t HEADER_BYTES = 13 + 128 * 3 + 19;
// Graphic control extension, image descriptor, code size and end-of-information sub-block.
constexpr size_t FRAME_FRAMING_BYTES = 8 + 10 + 1 + 3;

// Thresholds run from 0 to 63 for red and blue and from 0 to 31 for green, just under one step of
// a channel cut to two or three bits.
constexpr uint8_t rb_bayer[4][4] = {{0, 33, 8, 42}, {50, 16, 58, 25}, {12, 46, 4, 37}, {63, 29, 54, 21}};
constexpr uint8_t g_bayer[4][4] = {{0, 16, 4, 20}, {24, 8, 28, 12}, {6, 22, 2, 18}, {31, 14, 26, 10}};

void write_data(gifio_gifwriter_t *self, const void *data, size_t size) {
    std::memcpy(self->data + self->cur, data, size);
    self->cur += size;
}

void write_byte(gifio_gifwriter_t *self, uint8_t value) {
    self->data[self->cur++] = value;
}

// GIF stores words low byte first: 320, or 0x0140, goes out as 0x40 0x01.
void write_word(gifio_gifwriter_t *self, uint16_t value) {
    write_byte(self, static_cast<uint8_t>(value));
    write_byte(self, static_cast<uint8_t>(value >> 8));
}

void write_long(gifio_gifwriter_t *self, uint32_t value) {
    write_word(self, static_cast<uint16_t>(value));
    write_word(self, static_cast<uint16_t>(value >> 16));
}

// Hands the buffer to the stream until all of it is out; a write that takes nothing is EIO.
void flush_data(gifio_gifwriter_t *self) {
    size_t done = 0;
    while (done < self->cur) {
        int error = 0;
        ko_uint_t n = self->file_proto->write(self->file, self->data + done, self->cur - done, &error);
        // A write that takes nothing and gives no error would keep this loop turning for ever, so
        // it becomes an error.
        if (error == 0 && (n == KO_STREAM_FAILED || n == 0)) {
            error = EIO;
        }
        if (error != 0) {
            self->error = error;
            break;
        }
        done += n > self->cur - done ? self->cur - done : n;
    }
    // The buffer is emptied after a failure too, so the next step starts at offset 0 with the full
    // size to fill.
    self->cur = 0;
}

void handle_error(gifio_gifwriter_t *self) {
    if (self->error != 0) {
        ko_raise_OSError(self->error);
    }
}

bool accepted_colorspace(displayio_colorspace_t colorspace) {
    // The mask has bits 1, 3, 5, 7 and 9 set, so those values pass. The range test comes first to
    // keep a large value from being used as a shift count.
    return colorspace <= 9 && ((0x2aau >> colorspace) & 1) != 0;
}

uint8_t level2(int v) {
    // Spreads 0 to 3 over 0 to 255 with rounding: 1 gives 256.5 / 3, cut to 85, and 3 gives 255.
    return static_cast<uint8_t>((v * 255 + 1.5) / 3);
}

uint8_t level3(int v) {
    return static_cast<uint8_t>((v * 255 + 3.5) / 7);
}

void write_color_table(gifio_gifwriter_t *self) {
    bool grey = self->colorspace == DISPLAYIO_COLORSPACE_L8;
    bool bgr =
        self->colorspace == DISPLAYIO_COLORSPACE_BGR565 || self->colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    for (int i = 0; i < 128; i++) {
        if (grey) {
            uint8_t g = static_cast<uint8_t>((i * 255 + 63.5) / 127);
            write_byte(self, g);
            write_byte(self, g);
            write_byte(self, g);
            continue;
        }
        // An index holds two bits, three bits, two bits from the top, the layout pixel_index
        // produces. Index 96 has hi 3 and the rest 0: red for RGB input, blue for BGR, so the
        // table does the channel swap and the pixels need none.
        uint8_t hi = level2((i >> 5) & 3), mid = level3((i >> 2) & 7), lo = level2(i & 3);
        write_byte(self, bgr ? lo : hi);
        write_byte(self, mid);
        write_byte(self, bgr ? hi : lo);
    }
}

// The largest step: the header, or one frame with its delay.
size_t buffer_size(uint32_t pixels) {
    // Each run costs two bytes more, its length and its clear code. For 320 x 240, 76800 pixels
    // make 610 runs and a frame of 78042 bytes; for 10 x 10 the frame needs 124, so the header's
    // 416 decides. The sums are 64-bit so that they cannot wrap before the limit is tested.
    uint64_t runs = (static_cast<uint64_t>(pixels) + RUN_CODES - 1) / RUN_CODES;
    uint64_t frame = static_cast<uint64_t>(pixels) + 2 * runs + FRAME_FRAMING_BYTES;
    uint64_t size = frame > HEADER_BYTES ? frame : HEADER_BYTES;
    if (size > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    return static_cast<size_t>(size);
}

// The colour index of pixel x of a row; y is the row's number, for the dither.
uint8_t pixel_index(const gifio_gifwriter_t *self, const uint8_t *row, int x, int y) {
    if (self->colorspace == DISPLAYIO_COLORSPACE_L8) {
        return row[x] >> 1;
    }
    uint16_t p;
    // Copied bytewise because neither the caller's buffer nor its stride has to keep 16-bit
    // alignment.
    std::memcpy(&p, row + 2 * x, 2);
    if (self->byteswap) {
        p = static_cast<uint16_t>(p << 8 | p >> 8);
    }
    if (!self->dither) {
        // Keeps the top two, three and two bits of the 5-6-5 fields: 0xf800 becomes index 96.
        return static_cast<uint8_t>(((p >> 14) & 3) << 5 | ((p >> 8) & 7) << 2 | ((p >> 3) & 3));
    }
    // Each channel is widened to eight bits and lowered by a threshold before it is cut. A top
    // field of 16 gives 128: at x 0, y 0 the threshold 0 leaves level 2, at y 1 the threshold 33
    // leaves 95 and level 1. The other two channels read their tables two cells away, so the
    // thresholds do not line up.
    int t = ((p >> 8) & 0xf8) - rb_bayer[x % 4][y % 4];
    int m = ((p >> 3) & 0xfc) - g_bayer[x % 4][(y + 2) % 4];
    int u = ((p << 3) & 0xff) - rb_bayer[(x + 2) % 4][y % 4];
    // A negative value would shift into set high bits and spoil the neighbouring fields of the
    // index.
    t = t < 0 ? 0 : t;
    m = m < 0 ? 0 : m;
    u = u < 0 ? 0 : u;
    return static_cast<uint8_t>((t >> 6) << 5 | (m >> 5) << 2 | (u >> 6));
}

}  // namespace

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, ko_obj_t file, int width, int height,
                                             displayio_colorspace_t colorspace, bool loop, bool dither, bool own_file) {
    self->busy = false;
    self->file = file;
    self->file_proto = ko_get_stream_raise(file, KO_STREAM_NEED_WRITE | KO_STREAM_NEED_IOCTL);
    if (self->file_proto->is_text) {
        ko_raise_TypeError(KO_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    // The format holds sizes in 16 bits. The lower bound also matters to add_frame, which takes
    // height - 1, and the upper one keeps the product below within 32 bits.
    ko_arg_validate_int_range(width, 1, 65535, KO_QSTR_width);
    ko_arg_validate_int_range(height, 1, 65535, KO_QSTR_height);
    self->width = width;
    self->height = height;
    self->colorspace = colorspace;
    self->dither = dither;
    self->own_file = own_file;
    self->size = buffer_size(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    self->data = static_cast<uint8_t *>(m_malloc_without_collect(self->size));
    self->cur = 0;
    self->error = 0;

    write_data(self, "GIF89a", 6);
    write_word(self, static_cast<uint16_t>(width));
    write_word(self, static_cast<uint16_t>(height));
    // The flag byte announces a global table of 128 entries; background index and aspect ratio are
    // 0. The length is passed because the text holds zero bytes.
    write_data(self, "\xf6\x00\x00", 3);
    // So far the header exists in the buffer alone, so a refused colour space raises before the
    // stream has received a byte.
    if (!accepted_colorspace(colorspace)) {
        ko_raise_TypeError(KO_ERROR_TEXT("unsupported colorspace for GifWriter"));
    }
    self->byteswap =
        colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    write_color_table(self);
    if (loop) {
        // A repeat count of 0 in this extension means that players loop without end.
        write_data(self, "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    flush_data(self);
    handle_error(self);
}

void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const ko_buffer_info_t *bufinfo, int16_t delay,
                                             size_t stride) {
    size_t pixels = static_cast<size_t>(self->width) * static_cast<size_t>(self->height);
    size_t row_bytes = static_cast<size_t>(self->width) * (self->colorspace == DISPLAYIO_COLORSPACE_L8 ? 1 : 2);
    // Stride 0 means packed rows. The last row needs no padding: 100 RGB565 pixels by 50 rows at
    // stride 256 need 49 * 256 + 200 = 12744 bytes.
    if (stride == 0) {
        stride = row_bytes;
    }
    // Tested before any byte: a refused frame leaves nothing of itself in the buffer.
    uint64_t needed = static_cast<uint64_t>(self->height - 1) * stride + row_bytes;
    if (bufinfo->len < needed) {
        ko_raise_msg_varg(&ko_type_IndexError, KO_ERROR_TEXT("%q out of range"), static_cast<qstr>(KO_QSTR_index));
    }

    // A zero delay leaves out the whole control extension. Its flag byte 4 tells players to keep
    // the frame in place when the next one comes.
    if (delay != 0) {
        write_data(self, "\x21\xf9\x04\x04", 4);
        write_word(self, static_cast<uint16_t>(delay));
        write_data(self, "\x00\x00", 2);
    }
    write_byte(self, 0x2c);
    write_long(self, 0);
    write_word(self, static_cast<uint16_t>(self->width));
    write_word(self, static_cast<uint16_t>(self->height));
    write_byte(self, 0x00);
    // A code size of 7 makes 0x80 the clear code and 0x81 the end code, with codes starting 8 bits
    // wide. After a clear, 126 literals fill the decoder's table up to entry 254; one more would
    // widen the codes to 9 bits.
    write_byte(self, 0x07);

    const uint8_t *row = static_cast<const uint8_t *>(bufinfo->buf);
    int x = 0, y = 0;
    for (size_t i = 0; i < pixels;) {
        size_t n = pixels - i < RUN_CODES ? pixels - i : RUN_CODES;
        // The length counts the clear code too: 300 pixels go out as runs of 126, 126 and 48 with
        // lengths 127, 127 and 49.
        write_byte(self, static_cast<uint8_t>(n + 1));
        write_byte(self, 0x80);
        for (size_t end = i + n; i < end; i++) {
            write_byte(self, pixel_index(self, row, x, y));
            // Runs ignore row ends, so x, y and row carry over from one run to the next; moving by
            // stride skips any padding.
            if (++x == self->width) {
                x = 0;
                y++;
                row += stride;
            }
        }
    }
    write_data(self, "\x01\x81\x00", 3);
    flush_data(self);
    handle_error(self);
}

void shared_module_gifio_gifwriter_close(gifio_gifwriter_t *self) {
    write_byte(self, 0x3b);
    flush_data(self);
    int error = 0;
    self->file_proto->ioctl(self->file, self->own_file ? KO_STREAM_IOCTL_CLOSE : KO_STREAM_IOCTL_FLUSH, 0, &error);
    // Cleared before any error is raised, so a failed close still counts as closed and deinit does
    // not write a second trailer.
    self->file = KO_OBJ_NULL;
    if (error != 0) {
        self->error = error;
    }
    handle_error(self);
}

void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self) {
    if (!shared_module_gifio_gifwriter_deinited(self)) {
        shared_module_gifio_gifwriter_close(self);
    }
}

bool shared_module_gifio_gifwriter_deinited(gifio_gifwriter_t *self) {
    return self->file == KO_OBJ_NULL;
}

void shared_module_gifio_gifwriter_check_for_deinit(gifio_gifwriter_t *self) {
    if (shared_module_gifio_gifwriter_deinited(self)) {
        raise_deinited_error();
    }
}
