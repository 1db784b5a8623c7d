// Full-screen refresh of a 320 x 240 RGB565 display core from one TileGrid over a 320 x 240
// bitmap: an 8-bit bitmap through a 256-colour Palette, and a 16-bit one through a ColorConverter
// reading RGB565. Pixels per second, and the time against a memcpy of the frame's 153,600 bytes.
#include <cstdio>
#include <cstring>
#include <random>

#include "bench_support.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/display_core.h"

namespace {

constexpr uint16_t kWidth = 320, kHeight = 240;
// Two bytes per pixel: 320 * 240 * 2 = 153,600. Widening to size_t first keeps the product out of
// int arithmetic.
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;

alignas(16) uint8_t heap[1024 * 1024];
alignas(8) uint8_t pystack[2048];
uint8_t frame[kFrameBytes];
uint8_t source[kFrameBytes];

// The display's output callback: instead of a bus transfer, each rendered piece is copied to its
// place in frame. A piece starting at x1 = 0, y1 = 10 lands at byte (10 * 320 + 0) * 2 = 6,400.
// The bytes go in as one run, so a piece of several rows must span the full width for its rows to
// line up.
bool copy_piece(void *, const displayio_area_t *piece, const uint8_t *pixels, uint32_t length) {
    std::memcpy(frame + (size_t{static_cast<uint16_t>(piece->y1)} * kWidth + piece->x1) * 2, pixels, length);
    return true;
}

void full_refresh(displayio_display_core_t *core) {
    // Set again before each refresh, so that the whole screen is redrawn although nothing in the
    // scene has changed since the last one.
    core->full_refresh = true;
    displayio_display_core_start_refresh(core);
    for (displayio_area_t *a = displayio_display_core_get_refresh_areas(core); a != nullptr; a = a->next) {
        // The areas form a linked list, and each is rendered and handed to copy_piece between the
        // start and finish calls. No user data is needed, hence the null last argument.
        displayio_display_core_refresh_area(core, a, false, copy_piece, nullptr);
    }
    displayio_display_core_finish_refresh(core);
}

// Seconds per full refresh of a screen showing the bitmap through the shader.
double time_refresh(displayio_bitmap_t *bitmap, ko_obj_t shader) {
    displayio_display_core_t core = {};
    // The depth of 16 matches the two bytes per pixel that copy_piece and kFrameBytes count on.
    displayio_display_core_construct(&core, kWidth, kHeight, 0, 16, false, true, 1, false, false);
    displayio_tilegrid_t *grid = ko_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // A grid of one tile, and that tile is the whole 320 x 240 bitmap placed at the origin, so
    // each screen pixel comes from the bitmap through the shader.
    common_hal_displayio_tilegrid_construct(grid, KO_OBJ_FROM_PTR(bitmap), 1, 1, shader, 1, 1, kWidth, kHeight, 0, 0,
                                            0);
    displayio_group_t *group = ko_obj_malloc(displayio_group_t, &displayio_group_type);
    common_hal_displayio_group_construct(group, 1, 0, 0);
    common_hal_displayio_group_insert(group, 0, KO_OBJ_FROM_PTR(grid));
    displayio_display_core_set_root_group(&core, group);
    // One refresh before the clock starts, so first-time work stays out of the mean of the 20
    // timed ones.
    full_refresh(&core);
    const int rounds = 20;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < rounds; i++) {
        full_refresh(&core);
    }
    double per = seconds_since(t0) / rounds;
    // The core is a local, so it is released before its storage goes. The time per refresh has
    // been taken by then.
    release_display_core(&core);
    return per;
}

double time_memcpy(void) {
    const int rounds = 2000;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < rounds; i++) {
        // Changes one source byte per round so that the copies differ. The index stays below
        // 2,000, well inside the buffer.
        source[i % kFrameBytes] = static_cast<uint8_t>(i);
        std::memcpy(frame, source, kFrameBytes);
        // An empty instruction that claims to read memory through frame. The compiler must then
        // assume that each copy is used and cannot drop it from the loop.
        asm volatile("" : : "r"(frame) : "memory");
    }
    return seconds_since(t0) / rounds;
}

// copy is the time of one frame memcpy in seconds. A refresh of 1 ms against a copy of 0.01 ms
// prints as 1.00 ms, 76.80 Mpixel/s and 100.0 x memcpy.
void report(const char *name, double seconds, double copy) {
    double pixels = double{kWidth} * kHeight;
    std::printf("%-34s %8.2f ms  %6.2f Mpixel/s  %7.1f x memcpy\n", name, seconds * 1e3, pixels / seconds / 1e6,
                seconds / copy);
}

}  // namespace

int main() {
    // With automatic collection off, everything made here stays in the heap until the end. The two
    // bitmaps' pixels take 76,800 + 153,600 = 230,400 bytes of its 1 MiB.
    bench_start_interp(heap, sizeof heap, pystack, sizeof pystack, false);
    std::mt19937 rng(1);
    double copy = time_memcpy();
    std::printf("memcpy of %zu bytes                %8.3f ms\n", kFrameBytes, copy * 1e3);

    displayio_bitmap_t *indexed = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(indexed, kWidth, kHeight, 8);
    displayio_palette_t *palette = ko_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(palette, 256, false);
    for (uint32_t i = 0; i < 256; i++) {
        // All 256 entries get a colour, since the random 8-bit pixels below can hold any index.
        common_hal_displayio_palette_set_color(palette, i, rng() & 0xffffff);
    }
    displayio_bitmap_t *direct = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(direct, kWidth, kHeight, 16);
    for (int16_t y = 0; y < kHeight; y++) {
        for (int16_t x = 0; x < kWidth; x++) {
            // Both bitmaps and the palette draw from one seeded generator, so the order of these
            // calls decides the picture, which is the same on each run.
            displayio_bitmap_write_pixel(indexed, x, y, rng() & 0xff);
            displayio_bitmap_write_pixel(direct, x, y, rng() & 0xffff);
        }
    }
    displayio_colorconverter_t *converter = ko_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(converter, false, DISPLAYIO_COLORSPACE_RGB565);

    report("8-bit bitmap, 256-colour Palette", time_refresh(indexed, KO_OBJ_FROM_PTR(palette)), copy);
    report("16-bit bitmap, ColorConverter", time_refresh(direct, KO_OBJ_FROM_PTR(converter)), copy);
    bench_stop_interp();
    return 0;
}
