// Fonts made by tools/mklvfont.py on a FAT volume in memory, built in either memory mode.
#pragma once

#include <cstring>
#include <string>

#include "font_volume.h"
#include "interp_fixture.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"
#include "supervisor/port_heap.h"

class FontTest : public InterpTest<256 * 1024> {
public:
    void SetUp() override {
        InterpTest::SetUp();
        port_heap_init_silent();
        ASSERT_TRUE(font_volume::mount(LVFONT_DIR));
    }
    void TearDown() override {
        font_volume::unmount();
        InterpTest::TearDown();
    }

    // A font of the collected heap; null when construction raised (its error in *error).
    static lvfontio_ondiskfont_t *gc_font(const std::string &path, uint16_t max_glyphs = 100,
                                          std::string *error = nullptr) {
        lvfontio_ondiskfont_t *font = nullptr;
        std::string e = error_of([&] {
            auto *f = ko_obj_malloc(lvfontio_ondiskfont_t, &lvfontio_ondiskfont_type);
            common_hal_lvfontio_ondiskfont_construct(f, path.c_str(), max_glyphs, true);
            font = f;
        });
        if (error != nullptr) {
            *error = e;
        }
        return font;
    }
    static std::string construct_error(const std::string &path, uint16_t max_glyphs = 100) {
        std::string e;
        gc_font(path, max_glyphs, &e);
        return e;
    }
    // A font of the outer heap in a record full of stale bytes, as the terminal's arrives.
    static void outer_font(lvfontio_ondiskfont_t *font, const std::string &path, uint16_t max_glyphs) {
        std::memset(font, 0xA5, sizeof *font);
        font->base.type = &lvfontio_ondiskfont_type;
        common_hal_lvfontio_ondiskfont_construct(font, path.c_str(), max_glyphs, false);
    }
    static int16_t cache(lvfontio_ondiskfont_t *font, uint32_t cp, bool *full = nullptr) {
        bool f = false;
        int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph(font, cp, &f);
        if (full != nullptr) {
            *full = f;
        }
        return slot;
    }
    static uint32_t pixel(lvfontio_ondiskfont_t *font, int x, int y) {
        return common_hal_displayio_bitmap_get_pixel(font->bitmap, static_cast<int16_t>(x), static_cast<int16_t>(y));
    }
};
