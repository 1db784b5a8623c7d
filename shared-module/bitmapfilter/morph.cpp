// morph: a kernel convolution over each pixel's neighbours, channel by channel.
#include "py/runtime.h"
#include "shared-bindings/bitmapfilter/__init__.h"
#include "shared-module/bitmapfilter/__init__.h"
#include "shared-module/bitmaptools/fixed.h"

namespace {

// (acc * m + b) >> 16 held to 0..max. A product past +-2^62 lies far outside every channel, so
// holding it there keeps the clamped result exact.
int scale_channel(int64_t acc, int64_t m, int64_t b, int max) {
    int64_t product;
    constexpr int64_t kLimit = int64_t{1} << 62;
    // An overflowed product has lost its sign, so the sign is worked out from the two factors
    // instead.
    if (__builtin_mul_overflow(acc, m, &product) || product > kLimit || product < -kLimit) {
        product = (acc < 0) != (m < 0) ? -kLimit : kLimit;
    }
    // The shift rounds down, so a slightly negative sum becomes -1 and is then held to 0.
    int64_t v = (product + b) >> 16;
    return static_cast<int>(v < 0 ? 0 : v > max ? max : v);
}

// With a limit of 10, -2 becomes 0 and 11 becomes 9.
inline int clamp_index(int v, int limit) {
    return v < 0 ? 0 : v >= limit ? limit - 1 : v;
}

}  // namespace

// Convolves in place: finished rows wait in a ring of scratch rows while later pixels still read
// the original ones. krn holds (2 * ksize + 1) squared weights, row by row from the top left
// neighbour.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, int ksize,
                                      const int32_t *krn, ko_float_t m, ko_float_t b, bool threshold, int32_t offset,
                                      bool invert) {
    // Row y and the ksize rows before it are pending together. With ksize 1 there are two slots,
    // used by even and odd rows.
    int brows = ksize + 1;
    int64_t m_int = bitmaptools_round_fixed(65536.0f * m);
    int64_t b_int = bitmaptools_round_fixed(4128768.0f * b);
    bitmapfilter_check_target(bitmap, mask);
    int width = bitmap->width;
    int height = bitmap->height;
    displayio_bitmap_t buf;
    scratch_bitmap16(&buf, brows, width);
    for (int y = 0; y < height; y++) {
        uint16_t *row_ptr = bitmapfilter_row(bitmap, y);
        uint16_t *buf_row_ptr = bitmapfilter_row(&buf, y % brows);
        bool interior_row = y >= ksize && y < height - ksize;
        for (int x = 0; x < width; x++) {
            if (bitmapfilter_masked(mask, x, y)) {
                // Protected pixels are staged too, because whole rows are copied back later.
                buf_row_ptr[x] = row_ptr[x];
                continue;
            }
            int64_t r_acc = 0, g_acc = 0, b_acc = 0;
            const int32_t *weight = krn;
            // The edge pixels repeat outwards; the interior needs no clamping.
            bool interior = interior_row && x >= ksize && x < width - ksize;
            for (int j = -ksize; j <= ksize; j++) {
                int yy = interior ? y + j : clamp_index(y + j, height);
                const uint16_t *src = bitmapfilter_row(bitmap, yy);
                for (int k = -ksize; k <= ksize; k++) {
                    int xx = interior ? x + k : clamp_index(x + k, width);
                    int c = bitmapfilter_swap(src[xx]);
                    int64_t w = *weight++;
                    r_acc += w * rgb565_r5(c);
                    g_acc += w * rgb565_g6(c);
                    b_acc += w * rgb565_b5(c);
                }
            }
            // Green has one bit more than red and blue, so it takes twice the offset to shift by
            // the same share of its range.
            int pixel = (scale_channel(r_acc, m_int, b_int, 31) << 11) |
                        (scale_channel(g_acc, m_int, 2 * b_int, 63) << 5) | scale_channel(b_acc, m_int, b_int, 31);
            if (threshold) {
                // The filtered luminance less the offset becomes a local threshold for the
                // original pixel. Filtered 100 with offset 10 gives 90, so an original of 95 turns
                // white, or black with invert.
                int64_t t = int64_t{rgb565_to_y(pixel)} - offset;
                int o = rgb565_to_y(bitmapfilter_swap(row_ptr[x]));
                pixel = ((o > t) != invert) ? 0xFFFF : 0;
            }
            buf_row_ptr[x] = bitmapfilter_swap(static_cast<uint32_t>(pixel));
        }
        // A row goes back once no later row's neighbourhood reaches it.
        if (y >= ksize && width > 0) {
            // This must happen before the next pass of the loop: row y + 1 stages into the very
            // slot that row y - ksize occupies.
            std::memcpy(bitmapfilter_row(bitmap, y - ksize), bitmapfilter_row(&buf, (y - ksize) % brows), width * 2);
        }
    }
    // Writes back the rows still pending in the ring. With height 5 and ksize 2 the loop above
    // ended by returning row 2, leaving rows 3 and 4; a bitmap no taller than ksize starts from
    // row 0.
    for (int y = height - ksize > 0 ? height - ksize : 0; y < height && width > 0; y++) {
        std::memcpy(bitmapfilter_row(bitmap, y), bitmapfilter_row(&buf, y % brows), width * 2);
    }
}
