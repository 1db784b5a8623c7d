// Caches glyphs of an on-disk font and prints their cells, for lvfont_oracle.py to hold against
// Pillow's rendering of the same glyphs.
//   lvfont_dump DIR NAME MAX_GLYPHS CODEPOINT...   (code points in hex)
// Prints "font WIDTH HEIGHT SLOTS", then per code point "U+XXXX SLOT half|full" followed by the
// cell's rows as digits (two cells wide for a full-width glyph), or "U+XXXX none".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "font_volume.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"
#include "supervisor/port_heap.h"

namespace {

alignas(16) uint8_t heap[512 * 1024];
alignas(8) uint8_t pystack[2048];

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lvfont_dump DIR NAME MAX_GLYPHS CODEPOINT...\n");
        return 2;
    }
    bench_start_interp(heap, sizeof heap, pystack, sizeof pystack, true);
    port_heap_init_silent();
    if (!font_volume::mount(argv[1])) {
        std::fprintf(stderr, "no volume\n");
        return 1;
    }
    static lvfontio_ondiskfont_t font;
    font.base.type = &lvfontio_ondiskfont_type;
    std::string path = std::string("/") + argv[2];
    common_hal_lvfontio_ondiskfont_construct(&font, path.c_str(), static_cast<uint16_t>(std::atoi(argv[3])), false);
    if (common_hal_lvfontio_ondiskfont_deinited(&font)) {
        std::printf("refused\n");
        return 1;
    }
    uint16_t w, h;
    common_hal_lvfontio_ondiskfont_get_dimensions(&font, &w, &h);
    std::printf("font %u %u %u\n", w, h, font.max_glyphs);
    for (int i = 4; i < argc; i++) {
        uint32_t cp = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 16));
        bool full = false;
        int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph(&font, cp, &full);
        if (slot < 0) {
            std::printf("U+%04X none\n", cp);
            continue;
        }
        std::printf("U+%04X %d %s\n", cp, slot, full ? "full" : "half");
        displayio_bitmap_t *bitmap = common_hal_lvfontio_ondiskfont_get_bitmap(&font);
        for (int y = 0; y < h; y++) {
            for (int x = slot * w; x < (slot + (full ? 2 : 1)) * w; x++) {
                std::printf("%u", common_hal_displayio_bitmap_get_pixel(bitmap, static_cast<int16_t>(x),
                                                                        static_cast<int16_t>(y)));
            }
            std::printf("\n");
        }
        // Each glyph is printed once: its slot may be reused by the next.
        common_hal_lvfontio_ondiskfont_release_glyph(&font, static_cast<uint32_t>(slot));
        if (full) {
            common_hal_lvfontio_ondiskfont_release_glyph(&font, static_cast<uint32_t>(slot + 1));
        }
    }
    common_hal_lvfontio_ondiskfont_deinit(&font);
    font_volume::unmount();
    bench_stop_interp();
    return 0;
}
