// The image-file work on one GIF and one JPEG file given on the command line: GIF frames played
// through the GIF kit into RGB565 lines, JPEG decodes at scales 0 and 3 through the JPEG kit, and
// GifWriter frames of the GIF's size. Prints "name rate" lines, which bench/images/compare.py sets
// beside Pillow doing the same.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "lib/gif/gif.h"
#include "lib/tjpgd/tjpgd.h"
#include "py/stream.h"
#include "shared-bindings/gifio/GifWriter.h"

namespace {

alignas(16) uint8_t heap[4 * 1024 * 1024];
alignas(8) uint8_t pystack[2048];

// A file that cannot be opened gives an empty vector, just as an empty file does; the caller finds
// out when decoding fails.
std::vector<uint8_t> read_file(const char *path) {
    std::vector<uint8_t> data;
    if (FILE *f = std::fopen(path, "rb")) {
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) {
            data.insert(data.end(), buf, buf + n);
        }
        std::fclose(f);
    }
    return data;
}

template <typename Op>
double per_second(Op op, double units) {
    // Each figure runs for at least half a second, after the one warm-up call that
    // bench_per_second makes.
    return bench_per_second(op, units, 0.5);
}

// ---- GIF ----
struct gif_source_t {
    // Borrowed, not owned: the vector in main must outlive the playing.
    const std::vector<uint8_t> *data;
    uint16_t canvas[320 * 240];
};

int32_t gif_read(GIFFILE *file, uint8_t *buf, int32_t len) {
    auto *src = static_cast<gif_source_t *>(file->fHandle);
    // A request beyond what is left is cut to one byte less than the remainder: with iSize 100 and
    // iPos 90, asking for 20 gives 9. At or past the end the result is zero or negative, and the
    // check below turns that into 0 bytes.
    int32_t n = len > file->iSize - file->iPos ? file->iSize - file->iPos - 1 : len;
    if (n <= 0) {
        return 0;
    }
    std::memcpy(buf, src->data->data() + file->iPos, static_cast<size_t>(n));
    file->iPos += n;
    return n;
}

// Takes the position as it is; gif_read handles one beyond the end by returning nothing.
int32_t gif_seek(GIFFILE *file, int32_t position) {
    file->iPos = position;
    return position;
}

void gif_draw(GIFDRAW *draw) {
    auto *src = static_cast<gif_source_t *>(draw->pUser);
    // Canvas rows are always 320 pixels apart, whatever the GIF's width. iX and iY place the frame
    // on the canvas, and y is the line within the frame.
    uint16_t *row = src->canvas + (draw->iY + draw->y) * 320 + draw->iX;
    for (int k = 0; k < draw->iWidth; k++) {
        uint8_t c = draw->pPixels[k];
        // A transparent pixel leaves what earlier frames drew there, so the canvas has to persist
        // between frames.
        if (!(draw->ucHasTransparency && c == draw->ucTransparent)) {
            row[k] = draw->pPalette[c];
        }
    }
}

// ---- JPEG ----
struct jpeg_source_t {
    // Must stay the first member: the callbacks receive only a JDEC pointer and cast it back to
    // the enclosing jpeg_source_t.
    JDEC jd;
    uint8_t pool[3500];
    const std::vector<uint8_t> *data;
    size_t pos;
    uint16_t out[320 * 240];
};

size_t jpeg_input(JDEC *jd, uint8_t *buf, size_t n) {
    auto *src = reinterpret_cast<jpeg_source_t *>(jd);
    size_t left = src->data->size() - src->pos;
    n = n < left ? n : left;
    // The decoder passes a null buffer to skip input, so the position moves on without a copy.
    // Near the end of the data the returned count is smaller than the one asked for.
    if (buf != nullptr) {
        std::memcpy(buf, src->data->data() + src->pos, n);
    }
    src->pos += n;
    return n;
}

int jpeg_output(JDEC *jd, void *pixels, JRECT *rect) {
    auto *src = reinterpret_cast<jpeg_source_t *>(jd);
    const auto *p = static_cast<const uint16_t *>(pixels);
    // The rectangle's edges are inclusive, hence the + 1: left 16 and right 31 give 16 pixels, or
    // 32 bytes per row. The decoded rows are packed w pixels apart, while rows in out are 320
    // apart.
    int w = rect->right - rect->left + 1;
    for (int y = rect->top; y <= rect->bottom; y++, p += w) {
        std::memcpy(src->out + y * 320 + rect->left, p, 2 * static_cast<size_t>(w));
    }
    // Nonzero tells the decoder to go on; 0 would stop it.
    return 1;
}

jpeg_source_t jpeg_state;

void jpeg_decode(const std::vector<uint8_t> &data, uint8_t scale) {
    jpeg_state.data = &data;
    // Each decode starts from the first byte and prepares the decoder afresh, so the timings
    // include parsing the headers and building the tables.
    jpeg_state.pos = 0;
    if (jd_prepare(&jpeg_state.jd, jpeg_input, jpeg_state.pool, sizeof(jpeg_state.pool), nullptr) != JDR_OK ||
        jd_decomp(&jpeg_state.jd, jpeg_output, scale) != JDR_OK) {
        std::fprintf(stderr, "the JPEG does not decode\n");
    }
}

// ---- GifWriter ----
ko_uint_t discard_write(ko_obj_t, const void *, ko_uint_t size, int *) {
    // Claims that all bytes were written, so the GifWriter timing covers encoding and no storage.
    return size;
}
ko_uint_t discard_ioctl(ko_obj_t, ko_uint_t, uintptr_t, int *) {
    return 0;
}
const ko_stream_p_t discard_stream_p = {0, nullptr, discard_write, discard_ioctl, 0, 0, 0, 0};
KO_DEFINE_CONST_OBJ_TYPE(discard_type, KO_QSTR_BytesIO, KO_TYPEFLAG_NONE, protocol, &discard_stream_p);

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        // bench/run.sh runs every benchmark without arguments.
        std::printf("bench_images FILE.gif FILE.jpg: bench/images/compare.py makes the files and runs it\n");
        return 0;
    }
    std::vector<uint8_t> gif_data = read_file(argv[1]), jpeg_data = read_file(argv[2]);
    bench_start_interp(heap, sizeof(heap), pystack, sizeof(pystack), false);

    // Static because its canvas alone takes 153,600 bytes.
    static gif_source_t gif_source;
    gif_source.data = &gif_data;
    static GIFIMAGE gif;
    GIF_begin(&gif, GIF_PALETTE_RGB565_BE);
    gif.pfnRead = gif_read;
    gif.pfnSeek = gif_seek;
    gif.pfnDraw = gif_draw;
    // The source reaches the callbacks by two routes: gif_read finds it through fHandle, and
    // gif_draw through the user pointer given to GIF_playFrame below.
    gif.GIFFile.fHandle = &gif_source;
    gif.GIFFile.iSize = static_cast<int32_t>(gif_data.size());
    // gif_draw does no bounds check of its own, so a canvas larger than 320 x 240 is turned away
    // here.
    if (GIF_init(&gif) != 1 || gif.iCanvasWidth > 320 || gif.iCanvasHeight > 240) {
        std::fprintf(stderr, "the GIF does not play\n");
        return 1;
    }
    std::printf("gif_play %.2f\n", per_second(
                                       [&] {
                                           int delay;
                                           GIF_playFrame(&gif, &delay, &gif_source);
                                       },
                                       1));
    GIF_close(&gif);

    // The image size is known only once jd_prepare has read the headers, so one decode comes
    // before jd.width and jd.height are used.
    jpeg_decode(jpeg_data, 0);
    double mpixels = jpeg_state.jd.width * jpeg_state.jd.height / 1e6;
    std::printf("jpeg_scale0 %.2f\n", per_second([&] { jpeg_decode(jpeg_data, 0); }, mpixels));
    // Scale 3 shrinks each side to an eighth, but the rate still counts pixels of the full-size
    // image, so the two figures compare directly as time per picture.
    std::printf("jpeg_scale3 %.2f\n", per_second([&] { jpeg_decode(jpeg_data, 3); }, mpixels));

    int w = gif.iCanvasWidth, h = gif.iCanvasHeight;
    std::vector<uint16_t> frame(static_cast<size_t>(w * h));
    std::mt19937 rnd(1);
    // Seeded noise, so the encoder gets the same frame on each run, and one with little repetition
    // to compress.
    for (uint16_t &v : frame) {
        v = static_cast<uint16_t>(rnd());
    }
    // Only the type matters here: its stream protocol sends the writer's output to discard_write.
    ko_obj_base_t *sink = ko_obj_malloc(ko_obj_base_t, &discard_type);
    // The record alone: the writer's own operations never look at its type.
    gifio_gifwriter_t *writer = ko_obj_malloc(gifio_gifwriter_t, &discard_type);
    shared_module_gifio_gifwriter_construct(writer, KO_OBJ_FROM_PTR(sink), w, h, DISPLAYIO_COLORSPACE_RGB565, true,
                                            false, false);
    // The length is in bytes, two for each RGB565 pixel. The pixels stay in the vector, which must
    // live until the last add_frame.
    ko_buffer_info_t info = {frame.data(), frame.size() * 2, 'B'};
    std::printf("gifwriter %.2f\n", per_second([&] { shared_module_gifio_gifwriter_add_frame(writer, &info, 10); }, 1));
    bench_stop_interp();
    return 0;
}
