// The display core: rotation, root groups, refresh bookkeeping, clipping and the cutting of
// refresh areas into pieces of whole rows.
#include "displayio_fixture.h"

namespace {

using CoreTest = DisplayTest;

// Builds a core with defaults for an ordinary colour panel: 16 bits per pixel, one byte per cell.
// The settings fixed to false here are not varied by these tests.
displayio_display_core_t make_core(uint16_t w, uint16_t h, uint16_t rotation, uint16_t depth = 16,
                                   bool share_row = true, uint8_t bytes_per_cell = 1) {
    displayio_display_core_t core = {};
    displayio_display_core_construct(&core, w, h, rotation, depth, false, share_row, bytes_per_cell, false, false);
    return core;
}

TEST_F(CoreTest, RotationTable) {
    struct Case {
        int rotation;
        uint16_t stored;
        int16_t area_w, area_h;
        uint16_t x, y;
        int8_t dx, dy;
        bool transpose, mirror_x, mirror_y;
    };
    // A quarter turn transposes and swaps the area's sides. The transform starts at the far edge
    // of each axis that runs backwards, where dx or dy is -1: at 90 degrees x starts at 240. The
    // last row shows that angles are reduced modulo 360, so 450 is stored as 90.
    const Case cases[] = {
        {0, 0, 320, 240, 0, 0, 1, 1, false, false, false},
        {90, 90, 240, 320, 240, 0, -1, 1, true, true, false},
        {180, 180, 320, 240, 320, 240, -1, -1, false, true, true},
        {270, 270, 240, 320, 0, 320, 1, -1, true, false, true},
        {450, 90, 240, 320, 240, 0, -1, 1, true, true, false},
    };
    for (const Case &c : cases) {
        displayio_display_core_t core = make_core(320, 240, 0);
        displayio_display_core_set_rotation(&core, c.rotation);
        const displayio_buffer_transform_t &t = core.transform;
        EXPECT_EQ(core.rotation, c.stored);
        EXPECT_TRUE(same(core.area, 0, 0, c.area_w, c.area_h)) << c.rotation << " " << core.area;
        EXPECT_EQ(t.x, c.x) << c.rotation;
        EXPECT_EQ(t.y, c.y) << c.rotation;
        EXPECT_EQ(t.dx, c.dx);
        EXPECT_EQ(t.dy, c.dy);
        EXPECT_EQ(t.scale, 1);
        EXPECT_EQ(t.transpose_xy, c.transpose);
        EXPECT_EQ(t.mirror_x, c.mirror_x);
        EXPECT_EQ(t.mirror_y, c.mirror_y);
        // The visible size stays as it was.
        EXPECT_EQ(core.width, 320);
        EXPECT_EQ(core.height, 240);
    }
    // The kinds swap the visible size when the rotation turns between transposed and not.
    displayio_display_core_t core = make_core(320, 240, 0);
    displayio_display_core_change_rotation(&core, 90);
    EXPECT_EQ(core.width, 240);
    EXPECT_EQ(core.height, 320);
    // The visible size was swapped to 240 by 320 first and the transposed rotation swaps it again
    // for the area, which therefore ends as 320 by 240.
    EXPECT_TRUE(same(core.area, 0, 0, 320, 240));
    // From 90 to 270 both rotations are transposed, so the size is left alone. Going on to 180
    // leaves the transposed state and swaps it back.
    displayio_display_core_change_rotation(&core, 270);
    EXPECT_EQ(core.width, 240);
    displayio_display_core_change_rotation(&core, 180);
    EXPECT_EQ(core.width, 320);
}

TEST_F(CoreTest, RootGroups) {
    displayio_display_core_t core = make_core(10, 10, 0), other = make_core(10, 10, 0);
    displayio_group_t *g = group(), *member = group(), *holder = group();
    // Gives member a parent, so that it can later be refused as a root.
    append(holder, member);
    ASSERT_TRUE(displayio_display_core_set_root_group(&core, g));
    EXPECT_TRUE(g->in_group);
    EXPECT_TRUE(core.full_refresh);
    core.full_refresh = false;
    // Setting the group that is already shown succeeds and must not ask for another full refresh,
    // which is why the flag was cleared first.
    EXPECT_TRUE(displayio_display_core_set_root_group(&core, g));
    EXPECT_FALSE(core.full_refresh);
    // A group can have just one owner. Here g belongs to core and member to holder, so both are
    // refused and other keeps no group at all.
    EXPECT_FALSE(displayio_display_core_set_root_group(&other, g));
    EXPECT_FALSE(displayio_display_core_set_root_group(&other, member));
    EXPECT_EQ(other.current_group, nullptr);
    // Passing null detaches the root and clears its in_group mark, which lets another display take
    // it. The screen has to be drawn again without it.
    EXPECT_TRUE(displayio_display_core_set_root_group(&core, nullptr));
    EXPECT_FALSE(g->in_group);
    EXPECT_TRUE(core.full_refresh);
    uint32_t mask[1] = {0}, buffer[1] = {0};
    displayio_area_t a = area(0, 0, 1, 1);
    // With no root group there is nothing to draw, and the fill reports that the area was not
    // covered.
    EXPECT_FALSE(displayio_display_core_fill_area(&core, &a, mask, buffer));
    ASSERT_TRUE(displayio_display_core_set_root_group(&other, g));
    // Releasing the core must free the group as well, or it could never be shown again.
    release_display_core(&other);
    EXPECT_FALSE(g->in_group);
}

TEST_F(CoreTest, RefreshBookkeeping) {
    displayio_display_core_t core = make_core(10, 10, 0);
    EXPECT_TRUE(displayio_display_core_start_refresh(&core));
    // Only one refresh may run at a time, so a second start is refused until the first is
    // finished.
    EXPECT_FALSE(displayio_display_core_start_refresh(&core));
    displayio_display_core_finish_refresh(&core);
    EXPECT_TRUE(displayio_display_core_start_refresh(&core));
    core.full_refresh = true;
    // Finishing clears a pending full refresh along with the progress flag, and finishing again
    // with none running is harmless.
    displayio_display_core_finish_refresh(&core);
    displayio_display_core_finish_refresh(&core);
    EXPECT_FALSE(core.full_refresh);
    EXPECT_FALSE(core.refresh_in_progress);
}

TEST_F(CoreTest, Clipping) {
    struct Case {
        uint16_t w, h, depth;
        bool share_row;
        uint8_t bytes_per_cell;
        displayio_area_t in;
        bool visible;
        displayio_area_t out;
    };
    // Areas are clipped to the display, then widened to whole bytes. Eight pixels share a byte at
    // depth 1, so 3..20 becomes 0..24, along y when bytes run down columns and along x when they
    // run along rows. At depth 4 two pixels share one, so only 3 moves, to 2. Depth 2 with two
    // bytes per cell makes groups of eight. Rounding may pass the display's edge: 13 columns
    // become 16.
    const Case cases[] = {
        {128, 64, 1, false, 1, area(3, 5, 20, 21), true, area(3, 0, 20, 24)},
        {128, 64, 1, true, 1, area(3, 5, 20, 21), true, area(0, 5, 24, 21)},
        {128, 64, 4, true, 1, area(3, 5, 20, 21), true, area(2, 5, 20, 21)},
        {128, 64, 2, true, 2, area(3, 5, 20, 21), true, area(0, 5, 24, 21)},
        {13, 64, 1, true, 1, area(0, 0, 13, 64), true, area(0, 0, 16, 64)},
        {128, 64, 16, true, 1, area(-5, -5, 3, 200), true, area(0, 0, 3, 64)},
        {128, 64, 16, true, 1, area(128, 0, 140, 10), false, {}},
        {128, 64, 16, true, 1, area(0, 64, 10, 70), false, {}},
        {128, 64, 0, true, 1, area(0, 0, 10, 10), false, {}},
    };
    for (const Case &c : cases) {
        displayio_display_core_t core = make_core(c.w, c.h, 0, c.depth, c.share_row, c.bytes_per_cell);
        displayio_area_t out;
        bool visible = displayio_display_core_clip_area(&core, &c.in, &out);
        EXPECT_EQ(visible, c.visible) << c.in << " depth " << c.depth;
        // The output area is compared only when something is visible, since no values are expected
        // of it otherwise.
        if (c.visible) {
            EXPECT_TRUE(displayio_area_equal(&out, &c.out)) << c.in << " gave " << out;
        }
    }
}

struct Piece {
    displayio_area_t area;
    uint32_t bytes;
};

struct Recorder {
    std::vector<Piece> pieces;
    // By default no piece is refused.
    size_t refuse_after = SIZE_MAX;
    static bool take(void *ctx, const displayio_area_t *piece, const uint8_t *, uint32_t length) {
        Recorder *r = static_cast<Recorder *>(ctx);
        // The piece is recorded before the answer is worked out, so a refused piece is counted
        // too: with refuse_after = 3 the third call returns false and three pieces are stored.
        r->pieces.push_back({*piece, length});
        return r->pieces.size() < r->refuse_after;
    }
};

TEST_F(CoreTest, PiecesOfWholeRows) {
    struct Case {
        uint16_t w, h, depth;
        bool share_row, pages;
        displayio_area_t in;
        size_t pieces;
        int16_t rows;    // of the first piece
        uint32_t bytes;  // of the first piece
        uint32_t last_bytes;
    };
    // Without pages a piece holds as many whole rows as fit in 512 bytes. A 16-pixel row at 16
    // bits takes 32 bytes, so 16 rows fit, and 100 rows make six full pieces and one of 4 rows,
    // 128 bytes. A 296-pixel row at depth 1 takes 37 bytes, so 13 rows make 481. Where bytes run
    // down columns the rows go in groups of eight, and with pages set each piece is a single
    // group.
    const Case cases[] = {
        {240, 240, 16, true, false, area(0, 0, 10, 10), 1, 10, 200, 200},
        {240, 240, 16, true, false, area(0, 0, 240, 240), 240, 1, 480, 480},
        {240, 135, 16, true, false, area(0, 0, 240, 135), 135, 1, 480, 480},
        {320, 240, 16, true, false, area(0, 0, 320, 240), 240, 1, 640, 640},
        {320, 240, 16, true, false, area(0, 5, 16, 105), 7, 16, 512, 128},
        {128, 64, 1, false, false, area(0, 0, 128, 64), 2, 32, 512, 512},
        {512, 64, 1, false, false, area(0, 0, 512, 64), 8, 8, 512, 512},
        {296, 200, 1, true, false, area(0, 0, 296, 200), 16, 13, 481, 185},
        {128, 128, 1, false, true, area(0, 0, 128, 128), 16, 8, 128, 128},
        {64, 128, 1, false, true, area(0, 0, 64, 128), 16, 8, 64, 64},
    };
    for (const Case &c : cases) {
        displayio_display_core_t core = make_core(c.w, c.h, 0, c.depth, c.share_row);
        Recorder r;
        EXPECT_TRUE(displayio_display_core_refresh_area(&core, &c.in, c.pages, Recorder::take, &r));
        ASSERT_EQ(r.pieces.size(), c.pieces) << c.w << "x" << c.h << " " << c.in;
        EXPECT_EQ(displayio_area_height(&r.pieces[0].area), c.rows);
        EXPECT_EQ(r.pieces[0].bytes, c.bytes);
        EXPECT_EQ(r.pieces.back().bytes, c.last_bytes);
        // The last piece must end at the bottom of the area, limited to the display's height.
        EXPECT_EQ(r.pieces.back().area.y2, displayio_area_t(c.in).y2 <= c.h ? c.in.y2 : c.h);
    }
}

// Rows wider than the largest buffer are cut across; nothing divides by zero or overruns.
TEST_F(CoreTest, VeryWideRows) {
    // One row takes 4000 * 4 = 16000 bytes, far above the limit of 2048 checked below, so each row
    // needs at least eight pieces.
    displayio_display_core_t wide = make_core(4000, 4, 0, 32);
    displayio_area_t all = area(0, 0, 4000, 4);
    Recorder r;
    EXPECT_TRUE(displayio_display_core_refresh_area(&wide, &all, false, Recorder::take, &r));
    uint32_t total = 0;
    for (const Piece &p : r.pieces) {
        EXPECT_LE(p.bytes, 512u * 4);
        total += p.bytes;
    }
    // The sum proves that the cut pieces neither skip nor repeat any bytes.
    EXPECT_EQ(total, 4000u * 4 * 4);
    displayio_display_core_t columns = make_core(2048, 16, 0, 1, false);
    displayio_area_t band = area(0, 0, 2048, 16);
    Recorder rc;
    EXPECT_TRUE(displayio_display_core_refresh_area(&columns, &band, false, Recorder::take, &rc));
    total = 0;
    for (const Piece &p : rc.pieces) {
        // Even when cut across, a piece must keep whole groups of eight rows, because one byte
        // covers eight rows here.
        EXPECT_EQ(displayio_area_height(&p.area) % 8, 0);
        total += p.bytes;
    }
    EXPECT_EQ(total, 2048u * 16 / 8);
}

TEST_F(CoreTest, RefusedPieceAbandonsTheArea) {
    displayio_display_core_t core = make_core(240, 240, 0);
    displayio_area_t all = area(0, 0, 240, 240);
    Recorder r;
    r.refuse_after = 3;
    // A refusal stops the loop at once and is reported as false, so the remaining rows are not
    // offered.
    EXPECT_FALSE(displayio_display_core_refresh_area(&core, &all, false, Recorder::take, &r));
    EXPECT_EQ(r.pieces.size(), 3u);
    displayio_area_t off = area(300, 0, 310, 10);
    // An area wholly off the display has nothing to send. That counts as success, not refusal, and
    // the piece count stays at three.
    EXPECT_TRUE(displayio_display_core_refresh_area(&core, &off, false, Recorder::take, &r));
    EXPECT_EQ(r.pieces.size(), 3u);
}

// A display with no root group sends its full screen as zero bytes.
TEST_F(CoreTest, FullRefreshWithoutGroup) {
    TestScreen screen(4, 4);
    // Fill the frame with a value other than zero first, so that the zeros found later must have
    // been sent.
    screen.frame.assign(16, 7);
    screen.core.full_refresh = true;
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    for (uint32_t v : screen.frame) {
        EXPECT_EQ(v, 0u);
    }
}

}  // namespace
