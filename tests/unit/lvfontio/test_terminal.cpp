// The text terminal over an on-disk font, whose full-width glyphs fill two cells.
#include <string>

#include "font_fixture.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/terminalio/Terminal.h"

namespace {

// The draw font: 'A' to 'C' and ' ' are half width, 'D' is full width.
constexpr uint32_t kFull = 'D';

class TerminalFont : public FontTest {
public:
    lvfontio_ondiskfont_t *font = nullptr;
    displayio_tilegrid_t *grid = nullptr;
    terminalio_terminal_obj_t *term = nullptr;

    void make(uint16_t columns, uint16_t rows) {
        font = gc_font("/draw.lvfontbin", 16);
        ASSERT_NE(font, nullptr);
        uint16_t cell_w, cell_h;
        common_hal_lvfontio_ondiskfont_get_dimensions(font, &cell_w, &cell_h);
        displayio_bitmap_t *strip = common_hal_lvfontio_ondiskfont_get_bitmap(font);
        auto *palette = ko_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, 4, false);
        grid = ko_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
        common_hal_displayio_tilegrid_construct(grid, KO_OBJ_FROM_PTR(strip),
                                                static_cast<uint16_t>(strip->width / cell_w), 1,
                                                KO_OBJ_FROM_PTR(palette), columns, rows, cell_w, cell_h, 0, 0, 0);
        term = ko_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
        common_hal_terminalio_terminal_construct(term, grid, KO_OBJ_FROM_PTR(font), nullptr);
    }
    void write(const std::string &text) {
        common_hal_terminalio_terminal_write(term, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                             nullptr);
    }
    // The code point each cell of a tile row shows, '>' for the right half of a full-width glyph.
    std::string row(uint16_t tile_row) const {
        std::string out;
        int previous = -1;
        for (uint16_t x = 0; x < grid->width_in_tiles; x++) {
            uint16_t slot = common_hal_displayio_tilegrid_get_tile(grid, x, tile_row);
            bool right_half = previous >= 0 && slot == previous + 1 && out.back() != '>' &&
                              font->codepoints[slot] == font->codepoints[previous];
            out += right_half ? '>' : static_cast<char>(font->codepoints[slot]);
            previous = slot;
        }
        return out;
    }
};

}  // namespace

// "DA" then "D" on a 4 x 2 terminal: the second 'D' reaches the last column, which gets a space,
// and the glyph goes whole to the start of the next row, on the bottom line (where the view
// scrolls to it) as on the top line.
TEST_F(TerminalFont, AFullWidthGlyphAtTheLastColumnGoesWholeToTheNextRow) {
    for (const char *before : {"", "\x1b[2J"}) {
        SCOPED_TRACE(*before ? "top line" : "bottom line");
        make(4, 2);
        write(before);
        write("DA");
        write("D");
        EXPECT_EQ(row(0), "D>A ");
        EXPECT_EQ(row(1), "D>  ");
        EXPECT_EQ(term->cursor_x, 2);
        EXPECT_EQ(term->cursor_y, 1);
        EXPECT_EQ(grid->top_left_y, 0);
        // Every cell holds one reference on its slot: the glyph's two slots are held twice.
        for (uint16_t slot = 0; slot < font->max_glyphs; slot++) {
            if (font->codepoints[slot] == kFull) {
                EXPECT_EQ(font->reference_counts[slot], 2) << "slot " << slot;
            }
        }
        write("\r\nB");
        EXPECT_EQ(row(0), "B   ");
        EXPECT_EQ(row(1), "D>  ");
    }
}
