// Tile grids: the tile array, placement, the pixel mapping, packing and refresh areas.
#include "displayio_fixture.h"

namespace {

// Fixture with two helpers that belong together: coordinates() makes a bitmap whose pixels name
// their own position, and probe() draws one display pixel and returns what arrived. A mapping test
// can then write its expectation as y << 8 | x of the source pixel.
class TileGridTest : public DisplayTest {
public:
    // A 16-bit bitmap whose value at (x, y) is y << 8 | x, so drawn values name their source.
    static displayio_bitmap_t *coordinates(uint16_t w, uint16_t h) {
        // Sixteen bits leave one byte for each coordinate, so values stay unique up to 256 x 256;
        // the sheets used here reach 40 x 40.
        displayio_bitmap_t *b = bitmap(w, h, 16);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                displayio_bitmap_write_pixel(b, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                             static_cast<uint32_t>(y << 8 | x));
            }
        }
        return b;
    }
    // The source value the grid draws at native (x, y) under transform t, or -1 when it draws nothing.
    static int64_t probe(displayio_tilegrid_t *g, const displayio_buffer_transform_t *t, int16_t x, int16_t y) {
        // The transform has to be applied before the fill, because it computes current_area, the
        // grid's place on the display.
        displayio_tilegrid_update_transform(g, t);
        _displayio_colorspace_t cs = {};
        cs.depth = 32;
        // A one-pixel area needs a single mask bit and, at depth 32, a single buffer word, hence
        // the arrays of one element.
        displayio_area_t a = area(x, y, static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1));
        uint32_t mask[1] = {0}, buffer[1] = {0};
        displayio_tilegrid_fill_area(g, &cs, &a, mask, buffer);
        // The mask decides, not the buffer: source pixel (0, 0) legitimately draws the value 0.
        // The 64-bit result keeps -1 apart from all 32-bit pixel values.
        return mask[0] ? static_cast<int64_t>(buffer[0]) : -1;
    }
};

TEST_F(TileGridTest, TileArrayStorage) {
    struct Case {
        uint16_t sheet_w, width, height;
        bool inline_tiles;
    };
    // Sheets of 16 and 300 tiles (16 x 1 and 20 x 15 tiles of 2 x 2 pixels).
    const Case cases[] = {{8, 2, 2, true}, {40, 2, 1, true}, {40, 3, 1, false}, {8, 5, 1, false}};
    // The cases sit on both sides of a four-byte limit. Four one-byte cells and two two-byte cells
    // take 4 bytes and are stored inline; three two-byte cells (6 bytes) and five one-byte cells
    // (5 bytes) are not.
    for (const Case &c : cases) {
        // The height follows from the width: 8 x 8 pixels give 16 tiles, 40 x 30 give 300.
        uint16_t sheet_h = c.sheet_w == 8 ? 8 : 30;
        displayio_tilegrid_t *g = grid(bitmap(c.sheet_w, sheet_h, 1), ko_const_none, c.width, c.height, 2, 2);
        EXPECT_EQ(g->inline_tiles, c.inline_tiles) << c.sheet_w << " " << c.width << "x" << c.height;
        // Writes the highest tile number into the last cell of the top row. On the large sheet
        // that is 299, which one byte could not hold, and cell 0 must still read 0 afterwards.
        common_hal_displayio_tilegrid_set_tile(g, static_cast<uint16_t>(c.width - 1), 0,
                                               static_cast<uint16_t>(g->tiles_in_bitmap - 1));
        EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(g, static_cast<uint16_t>(c.width - 1), 0),
                  g->tiles_in_bitmap - 1);
        EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(g, 0, 0), 0);
    }
    // 255 tiles take one byte per cell, 256 take two.
    displayio_tilegrid_t *g255 = grid(bitmap(255, 1, 1), ko_const_none, 3, 3, 1, 1);
    // Index 255 would fit a byte, yet the wider cell is expected: the number of tiles decides the
    // cell size, not the highest index. Nine cells are too many for inline storage, so tiles can
    // be read as a plain array below.
    displayio_tilegrid_t *g256 = grid(bitmap(256, 1, 1), ko_const_none, 3, 3, 1, 1);
    common_hal_displayio_tilegrid_set_tile(g255, 1, 0, 254);
    common_hal_displayio_tilegrid_set_tile(g256, 1, 0, 255);
    EXPECT_EQ(static_cast<uint8_t *>(g255->tiles)[1], 254);
    EXPECT_EQ(static_cast<uint16_t *>(g256->tiles)[1], 255);
    // With 255 tiles the valid numbers are 0 to 254, so 255 is the first one refused. The cell
    // must keep its old 0 after the raise.
    ko_obj_t exc = catch_raise([&] { common_hal_displayio_tilegrid_set_tile(g255, 0, 0, 255); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(message_of(exc), "Tile index out of bounds");
    EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(g255, 0, 0), 0);
    // Construction fills every cell with the default tile.
    displayio_tilegrid_t *g = ko_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // The last argument is the default tile. Tile 5 exists, since the 8 x 8 sheet holds 16 tiles
    // of 2 x 2, and being non-zero it can't be mistaken for cleared memory.
    common_hal_displayio_tilegrid_construct(g, KO_OBJ_FROM_PTR(bitmap(8, 8, 1)), 4, 4, ko_const_none, 3, 2, 2, 2, 0, 0,
                                            5);
    for (uint16_t i = 0; i < 6; i++) {
        EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(g, i % 3, i / 3), 5);
    }
    // A grid without an array reads 0 and ignores writes, but still checks the number.
    g->tiles = nullptr;
    // A null pointer with inline_tiles off leaves no array in either form.
    g->inline_tiles = false;
    // Cleared first, so that the flag still being false after the write shows the write marked
    // nothing.
    g->partial_change = false;
    EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(g, 1, 1), 0);
    common_hal_displayio_tilegrid_set_tile(g, 1, 1, 3);
    EXPECT_FALSE(g->partial_change);
    // 16 is one past the last of the 16 tiles. It raises even without an array, so the range check
    // must come before the early exit for a missing one.
    EXPECT_NE(catch_raise([&] { common_hal_displayio_tilegrid_set_tile(g, 0, 0, 16); }), KO_OBJ_NULL);
}

TEST_F(TileGridTest, MarkTileDirtyWithScroll) {
    displayio_tilegrid_t *g = grid(bitmap(32, 8, 1), ko_const_none, 4, 1, 8, 8);
    // Scrolling by two moves cell c to screen column (c - 2) mod 4. Cell 1 wraps round to column
    // 3, which is x 24 to 32.
    common_hal_displayio_tilegrid_set_top_left(g, 2, 0);
    displayio_tilegrid_mark_tile_dirty(g, 1, 0);
    EXPECT_TRUE(same(g->dirty_area, 24, 0, 32, 8)) << g->dirty_area;
    // Without this reset the next marks would extend the earlier area, and the result would reach
    // to x 32.
    g->partial_change = false;
    displayio_tilegrid_mark_tile_dirty(g, 0, 0);
    // Cells 0 and 3 lie far apart in the array but show at columns 2 and 1. Their union is
    // therefore the unbroken stretch 8 to 24.
    displayio_tilegrid_mark_tile_dirty(g, 3, 0);
    EXPECT_TRUE(same(g->dirty_area, 8, 0, 24, 8)) << g->dirty_area;
}

TEST_F(TileGridTest, Footprint) {
    // Origin 10 with a step of 2 per grid pixel: the grid at x 3, 16 wide, spans 10 + 2 * 3 = 16
    // to 10 + 2 * 19 = 48.
    const displayio_buffer_transform_t step2 = {10, 0, 2, 2, 2, 0, 0, false, false, false};
    displayio_tilegrid_t *g = grid(bitmap(16, 4, 1), ko_const_none, 1, 1, 0, 0, 3, 0);
    displayio_tilegrid_update_transform(g, &step2);
    EXPECT_EQ(g->current_area.x1, 16);
    EXPECT_EQ(g->current_area.x2, 48);
    // A negative step runs leftwards from 100: the edges 5 and 15 become 95 and 85. They have to
    // be swapped so that x1 stays the smaller one.
    const displayio_buffer_transform_t back = {100, 0, -1, 1, 1, 0, 0, true, false, false};
    displayio_tilegrid_t *h = grid(bitmap(10, 4, 1), ko_const_none, 1, 1, 0, 0, 5, 0);
    displayio_tilegrid_update_transform(h, &back);
    EXPECT_EQ(h->current_area.x1, 85);
    EXPECT_EQ(h->current_area.x2, 95);
    g->moved = false;
    // The grid was made at x 3 already, so setting the same position must not count as a move.
    common_hal_displayio_tilegrid_set_x(g, 3);
    EXPECT_FALSE(g->moved);
    // A transpose of a non-square grid turns its footprint; of a square one it only redraws it.
    displayio_tilegrid_update_transform(g, &null_transform);
    common_hal_displayio_tilegrid_set_transpose_xy(g, true);
    // Back at scale 1, the 16 x 4 grid becomes 4 x 16 as soon as the transpose is set, without
    // another update_transform call.
    EXPECT_EQ(displayio_area_width(&g->current_area), 4);
    EXPECT_EQ(displayio_area_height(&g->current_area), 16);
    displayio_tilegrid_t *sq = grid(bitmap(16, 16, 1), ko_const_none);
    // Cleared so that the flag seen below can come from nothing but the transpose.
    sq->full_change = false;
    common_hal_displayio_tilegrid_set_transpose_xy(sq, true);
    EXPECT_TRUE(sq->full_change);
    EXPECT_FALSE(sq->moved);
    displayio_tilegrid_t *c = grid(bitmap(32, 16, 1), ko_const_none, 2, 1, 16, 16, 10, 0);
    // Two cells of 16 pixels from x 10 cover 10 to 41. The far edge, 42, is exclusive.
    EXPECT_TRUE(common_hal_displayio_tilegrid_contains(c, 10, 0));
    EXPECT_TRUE(common_hal_displayio_tilegrid_contains(c, 41, 15));
    EXPECT_FALSE(common_hal_displayio_tilegrid_contains(c, 9, 0));
    EXPECT_FALSE(common_hal_displayio_tilegrid_contains(c, 42, 0));
    c->full_change = false;
    // Showing a grid requests a full redraw even though nothing in this test had hidden it.
    common_hal_displayio_tilegrid_set_hidden(c, false);
    EXPECT_TRUE(c->full_change);
}

TEST_F(TileGridTest, PixelMapping) {
    displayio_tilegrid_t *g = grid(coordinates(32, 32), ko_const_none, 1, 1, 0, 0, 20, 30);
    // Display (25, 36) less the grid's place (20, 30) is offset (5, 6).
    EXPECT_EQ(probe(g, &null_transform, 25, 36), 6 << 8 | 5);
    common_hal_displayio_tilegrid_set_flip_x(g, true);
    // The flip counts from the far edge: 31 - 5 = 26 for x, and likewise 31 - 6 = 25 for y below.
    EXPECT_EQ(probe(g, &null_transform, 25, 36), 6 << 8 | 26);
    // Undone before the other flip is set, so that each axis is tested alone.
    common_hal_displayio_tilegrid_set_flip_x(g, false);
    common_hal_displayio_tilegrid_set_flip_y(g, true);
    EXPECT_EQ(probe(g, &null_transform, 25, 36), 25 << 8 | 5);
    EXPECT_EQ(probe(g, &null_transform, 19, 36), -1);

    // 2 x 1 cells of 4 x 4 tiles, scale 2: display (9, 3) is grid pixel (4, 1), cell 1, tile 3.
    const displayio_buffer_transform_t scaled = {0, 0, 2, 2, 2, 0, 0, false, false, false};
    displayio_tilegrid_t *s = grid(coordinates(8, 8), ko_const_none, 2, 1, 4, 4);
    common_hal_displayio_tilegrid_set_tile(s, 1, 0, 2);
    // The sheet is two tiles wide, so tile 2 starts at source (0, 4). Offset (0, 1) inside the
    // cell then gives source (0, 5).
    EXPECT_EQ(probe(s, &scaled, 9, 3), 5 << 8 | 0);

    // Transposed 8 x 4 pixels: covers 4 columns and 8 rows; offset (1, 6) shows grid pixel (6, 1).
    displayio_tilegrid_t *t = grid(coordinates(8, 4), ko_const_none);
    common_hal_displayio_tilegrid_set_transpose_xy(t, true);
    EXPECT_EQ(probe(t, &null_transform, 1, 6), 1 << 8 | 6);
    // Column 4 lies inside the 8 wide box the grid had before the transpose, so drawing nothing
    // there proves that the clipping turned along with the pixels.
    EXPECT_EQ(probe(t, &null_transform, 4, 0), -1);

    // Scrolled: with top_left_x 1 on three cells, screen column 0 shows cell 1.
    displayio_tilegrid_t *r = grid(coordinates(3, 1), ko_const_none, 3, 1, 1, 1);
    // On a one-row sheet of 1 x 1 tiles, tile i has the value i. With tile i in cell i, a probed
    // value is directly the cell number.
    for (uint16_t i = 0; i < 3; i++) {
        common_hal_displayio_tilegrid_set_tile(r, i, 0, i);
    }
    common_hal_displayio_tilegrid_set_top_left(r, 1, 0);
    EXPECT_EQ(probe(r, &null_transform, 0, 0), 1);
    // Column 2 shows cell (2 + 1) mod 3 = 0: the scroll wraps round at the grid's width.
    EXPECT_EQ(probe(r, &null_transform, 2, 0), 0);

    // A sheet of 20 columns and 400 tiles: tile 300 is column 0, row 15.
    displayio_tilegrid_t *big = grid(coordinates(40, 40), ko_const_none, 1, 1, 2, 2);
    common_hal_displayio_tilegrid_set_tile(big, 0, 0, 300);
    // 300 / 20 = 15 with no remainder, so the tile starts at source (0, 30) and offset (1, 1)
    // reads (1, 31). The tile number also needs a two-byte cell.
    EXPECT_EQ(probe(big, &null_transform, 1, 1), 31 << 8 | 1);
}

TEST_F(TileGridTest, Coverage) {
    displayio_palette_t *p = palette(2);
    // Index 1 becomes see-through, while the untouched bitmap holds index 0 and stays opaque.
    common_hal_displayio_palette_make_transparent(p, 1);
    displayio_bitmap_t *b = bitmap(4, 4, 1);
    displayio_tilegrid_t *g = grid(b, KO_OBJ_FROM_PTR(p));
    displayio_tilegrid_update_transform(g, &null_transform);
    _displayio_colorspace_t cs = {};
    cs.depth = 16;
    uint32_t mask[1] = {0}, buffer[8] = {0};
    // The wider area adds a fifth row below the grid, so 4 of its 20 pixels can't be covered and
    // the fill has to report false.
    displayio_area_t whole = area(0, 0, 4, 4), wider = area(0, 0, 4, 5);
    EXPECT_TRUE(displayio_tilegrid_fill_area(g, &cs, &whole, mask, buffer));
    mask[0] = 0;
    EXPECT_FALSE(displayio_tilegrid_fill_area(g, &cs, &wider, mask, buffer));
    // Pixel (2, 2) now has the transparent index. In the mask it is bit 2 * 4 + 2 = 10.
    displayio_bitmap_write_pixel(b, 2, 2, 1);
    // Bits left over from the previous fill would make pixel 10 count as done already and hide the
    // gap.
    mask[0] = 0;
    EXPECT_FALSE(displayio_tilegrid_fill_area(g, &cs, &whole, mask, buffer));
    // A pixel whose mask bit is set is neither read nor counted.
    mask[0] = 1u << 10;
    // The preset bit stands for something drawn above at the transparent pixel. The other 15
    // pixels complete the area, so it counts as fully covered again.
    EXPECT_TRUE(displayio_tilegrid_fill_area(g, &cs, &whole, mask, buffer));
    EXPECT_EQ(mask[0], 0xffffu);
}

TEST_F(TileGridTest, Packing) {
    struct Case {
        uint8_t depth;
        bool share_row, reverse;
        uint16_t x, y;  // the one pixel drawn, in a 16 x 16 area
        size_t byte;
        uint8_t value;
    };
    // Without row sharing a byte holds a vertical run of pixels: at depth 1, (3, 9) is byte 9 / 8
    // * 16 + 3 = 19, bit 1. With sharing it is pixel 9 * 16 + 3 = 147, so byte 18, bit 3.
    // Reversing counts the places from the other end of the byte, turning bit 1 into bit 6. At
    // depth 2 a vertical byte spans four rows, so (0, 5) is byte 16, shifted by 2.
    const Case cases[] = {
        {1, false, false, 3, 9, 19, 0x02}, {1, false, true, 3, 9, 19, 0x40}, {1, true, false, 3, 9, 18, 0x08},
        {4, true, false, 5, 0, 2, 0x10},   {4, true, true, 5, 0, 2, 0x01},   {2, false, false, 0, 5, 16, 0x04},
    };
    for (const Case &c : cases) {
        displayio_bitmap_t *b = bitmap(1, 1, 1);
        displayio_bitmap_write_pixel(b, 0, 0, 1);
        displayio_tilegrid_t *g =
            grid(b, ko_const_none, 1, 1, 0, 0, static_cast<int16_t>(c.x), static_cast<int16_t>(c.y));
        displayio_tilegrid_update_transform(g, &null_transform);
        _displayio_colorspace_t cs = {};
        cs.depth = c.depth;
        cs.pixels_in_byte_share_row = c.share_row;
        cs.reverse_pixels_in_byte = c.reverse;
        uint32_t mask[9] = {}, buffer[64] = {};
        displayio_area_t a = area(0, 0, 16, 16);
        displayio_tilegrid_fill_area(g, &cs, &a, mask, buffer);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
        // Walks the whole buffer, not just the expected byte, so that a stray write elsewhere
        // fails too.
        for (size_t i = 0; i < sizeof(buffer); i++) {
            EXPECT_EQ(bytes[i], i == c.byte ? c.value : 0) << int(c.depth) << " byte " << i;
        }
    }
    // 24 bits: pixel 2 fills bytes 6, 7 and 8, lowest first.
    displayio_bitmap_t *b = bitmap(1, 1, 32);
    displayio_bitmap_write_pixel(b, 0, 0, 0x00abcdef);
    displayio_tilegrid_t *g = grid(b, ko_const_none, 1, 1, 0, 0, 2, 0);
    displayio_tilegrid_update_transform(g, &null_transform);
    _displayio_colorspace_t cs = {};
    cs.depth = 24;
    uint32_t mask[1] = {}, buffer[4] = {};
    displayio_area_t a = area(0, 0, 4, 1);
    displayio_tilegrid_fill_area(g, &cs, &a, mask, buffer);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
    // Three bytes per pixel put pixel 2 at byte 2 * 3 = 6.
    EXPECT_EQ(bytes[6], 0xef);
    EXPECT_EQ(bytes[7], 0xcd);
    EXPECT_EQ(bytes[8], 0xab);
    EXPECT_EQ(bytes[9], 0);
}

// Pixel indexes past 32767 land where they belong.
TEST_F(TileGridTest, LargeAreas) {
    displayio_bitmap_t *b = bitmap(1, 1, 1);
    displayio_bitmap_write_pixel(b, 0, 0, 1);
    displayio_tilegrid_t *g = grid(b, ko_const_none, 1, 1, 0, 0, 199, 199);
    displayio_tilegrid_update_transform(g, &null_transform);
    _displayio_colorspace_t cs = {};
    cs.depth = 1;
    cs.pixels_in_byte_share_row = true;
    // Static storage keeps some 10 KB off the stack and starts out zeroed, which the exact
    // comparison of the mask word relies on.
    static uint32_t mask[40000 / 32 + 1], buffer[40000 / 32 + 1];
    displayio_area_t a = area(0, 0, 200, 200);
    displayio_tilegrid_fill_area(g, &cs, &a, mask, buffer);
    // Pixel (199, 199) of a 200 wide area has index 199 * 200 + 199 = 39999, more than a signed
    // 16-bit number holds. It lands in mask word 1249, bit 31, and buffer byte 4999, bit 7.
    EXPECT_EQ(mask[39999 / 32], 1u << (39999 % 32));
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(buffer)[39999 / 8], 1u << 7);
}

TEST_F(TileGridTest, RefreshAreas) {
    TestScreen screen(100, 60);
    displayio_group_t *root = group();
    displayio_tilegrid_t *g = grid(bitmap(10, 10, 1), ko_const_none);
    append(root, g);
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, root));
    screen.refresh();
    // The first refresh draws the new scene. The second must find nothing left to do, which shows
    // that the first one cleared the change flags.
    screen.refresh();
    EXPECT_TRUE(screen.areas.empty());
    common_hal_displayio_tilegrid_set_x(g, 5);
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    // The old place, 0 to 10, and the new one, 5 to 15, overlap, so they are sent as one joined
    // area.
    EXPECT_TRUE(same(screen.areas[0], 0, 0, 15, 10)) << screen.areas[0];
    common_hal_displayio_tilegrid_set_x(g, 55);
    screen.refresh();
    // This time the two places are 40 pixels apart. They stay separate, the new one first, instead
    // of redrawing the gap between them.
    ASSERT_EQ(screen.areas.size(), 2u);
    EXPECT_TRUE(same(screen.areas[0], 55, 0, 65, 10)) << screen.areas[0];
    EXPECT_TRUE(same(screen.areas[1], 5, 0, 15, 10)) << screen.areas[1];
    // Hidden: the old place once, then nothing.
    common_hal_displayio_tilegrid_set_hidden(g, true);
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    EXPECT_TRUE(same(screen.areas[0], 55, 0, 65, 10));
    screen.refresh();
    EXPECT_TRUE(screen.areas.empty());
    // Records that the hiding has reached the screen; the old place is not sent again.
    EXPECT_TRUE(g->rendered_hidden);
}

TEST_F(TileGridTest, SourceChanges) {
    TestScreen screen(80, 80);
    displayio_group_t *root = group();
    displayio_bitmap_t *b = bitmap(32, 32, 1);
    displayio_palette_t *p = palette(2);
    displayio_tilegrid_t *g = grid(b, KO_OBJ_FROM_PTR(p), 1, 1, 0, 0, 20, 30);
    displayio_bitmap_t *sheet = bitmap(8, 8, 1);
    // Placed clear of the first grid, 0 to 8 by 70 to 78 against 20 to 52 by 30 to 62, so each
    // refreshed area can be traced to one source.
    displayio_tilegrid_t *tiles = grid(sheet, ko_const_none, 2, 2, 4, 4, 0, 70);
    append(root, g);
    append(root, tiles);
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, root));
    screen.refresh();
    common_hal_displayio_bitmap_set_pixel(b, 5, 6, 1);
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    EXPECT_TRUE(same(screen.areas[0], 25, 36, 26, 37)) << screen.areas[0];
    common_hal_displayio_tilegrid_set_flip_x(g, true);
    // Uses up the full redraw caused by the flip, so that the next refresh reports the single
    // pixel alone.
    screen.refresh();
    common_hal_displayio_bitmap_set_pixel(b, 5, 6, 0);
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    // The dirty area is mirrored with the grid: source column 5 shows at 20 + 31 - 5 = 46.
    EXPECT_TRUE(same(screen.areas[0], 46, 36, 47, 37)) << screen.areas[0];
    // A sheet of several tiles: any change redraws the whole grid.
    common_hal_displayio_bitmap_set_pixel(sheet, 0, 0, 1);
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    EXPECT_TRUE(same(screen.areas[0], 0, 70, 8, 78)) << screen.areas[0];
    // A palette change redraws every grid it shades.
    common_hal_displayio_palette_set_color(p, 1, 0x123456);
    screen.refresh();
    // One area, although two grids are on screen: the tiled grid has no palette and stays out of
    // it.
    ASSERT_EQ(screen.areas.size(), 1u);
    EXPECT_TRUE(same(screen.areas[0], 20, 30, 52, 62)) << screen.areas[0];
    // The refresh has to clear the palette's own flag as well, or later refreshes would keep
    // redrawing the grid.
    EXPECT_FALSE(p->needs_refresh);
}

}  // namespace
