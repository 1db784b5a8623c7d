// The work functions of bitmaptools on 320 x 240 bitmaps: fill_region, blit, rotozoom,
// alphablend (L8 and RGB565) and dither. Prints one line per operation, "name Mpixel/s", which
// bench/bitmaptools/compare.py sets beside a NumPy version of each.
#include <cstdio>
#include <random>

#include "bench_support.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

namespace {

// The geometry is shared by each bitmap and each call in main, because rate credits every
// operation with one full screen of pixels. An operation that covered only part of the bitmap
// would need its own unit count.
constexpr uint16_t kWidth = 320, kHeight = 240;
constexpr double kPixels = double{kWidth} * kHeight;

// Collection is off during the run, so whatever is allocated stays in this heap. The pixels of the
// seven bitmaps take 700,800 bytes: three of 76,800, three of 153,600 and one of 9,600.
alignas(16) uint8_t heap[4 * 1024 * 1024];
alignas(8) uint8_t pystack[2048];

displayio_bitmap_t *new_bitmap(uint32_t bits, std::mt19937 &rng) {
    displayio_bitmap_t *b = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(b, kWidth, kHeight, bits);
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case. For the other
    // depths the mask keeps the low bits: 8 gives 0xff and 1 gives 0x1.
    uint32_t mask = bits == 32 ? 0xffffffffu : (1u << bits) - 1;
    for (int16_t y = 0; y < kHeight; y++) {
        for (int16_t x = 0; x < kWidth; x++) {
            displayio_bitmap_write_pixel(b, x, y, rng() & mask);
        }
    }
    return b;
}

// Megapixels per second of op, run until a quarter second has passed.
template <typename Op>
double rate(Op op) {
    // One call counts as 320 * 240 / 1e6 = 0.0768 megapixels, so 1,000 calls in a second print as
    // 76.80.
    return bench_per_second(op, kPixels / 1e6, 0.25);
}

}  // namespace

int main() {
    bench_start_interp(heap, sizeof(heap), pystack, sizeof(pystack), false);
    // The fixed seed gives the same pixels on each run. The bitmaps draw from one generator in
    // turn, so adding or reordering them changes the contents of those that follow.
    std::mt19937 rng(1);
    displayio_bitmap_t *l8_a = new_bitmap(8, rng), *l8_b = new_bitmap(8, rng), *l8_out = new_bitmap(8, rng);
    displayio_bitmap_t *c_a = new_bitmap(16, rng), *c_b = new_bitmap(16, rng), *c_out = new_bitmap(16, rng);
    displayio_bitmap_t *mono = new_bitmap(1, rng);
    std::printf("fill_region %.2f\n",
                rate([&] { common_hal_bitmaptools_fill_region(l8_out, 0, 0, kWidth, kHeight, 7); }));
    std::printf("blit %.2f\n", rate([&] {
                    common_hal_bitmaptools_blit(l8_out, l8_a, 0, 0, 0, 0, kWidth, kHeight, 0, true, 0, true);
                }));
    // The turned and scaled source need not cover the whole destination, but the rate still counts
    // all 76,800 destination pixels.
    std::printf("rotozoom %.2f\n", rate([&] {
                    common_hal_bitmaptools_rotozoom(l8_out, kWidth / 2, kHeight / 2, 0, 0, kWidth, kHeight, l8_a,
                                                    kWidth / 2, kHeight / 2, 0, 0, kWidth, kHeight, 0.5f, 1.25f, 0,
                                                    true);
                }));
    std::printf("alphablend_l8 %.2f\n", rate([&] {
                    common_hal_bitmaptools_alphablend(l8_out, l8_a, l8_b, DISPLAYIO_COLORSPACE_L8, 0.5f, 0.5f,
                                                      BITMAPTOOLS_BLENDMODE_NORMAL, 0, true, 0, true, nullptr);
                }));
    std::printf("alphablend_rgb565 %.2f\n", rate([&] {
                    common_hal_bitmaptools_alphablend(c_out, c_a, c_b, DISPLAYIO_COLORSPACE_RGB565, 0.5f, 0.5f,
                                                      BITMAPTOOLS_BLENDMODE_NORMAL, 0, true, 0, true, nullptr);
                }));
    // Reads c_a, which the RGB565 blend above used only as a source, so the input is still the
    // random pixels from new_bitmap.
    std::printf("dither %.2f\n", rate([&] {
                    common_hal_bitmaptools_dither(mono, c_a, DISPLAYIO_COLORSPACE_RGB565,
                                                  DITHER_ALGORITHM_FLOYD_STENBERG);
                }));
    bench_stop_interp();
    return 0;
}
