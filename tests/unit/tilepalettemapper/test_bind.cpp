// A binding the heap refuses leaves the mapper unbound, and the grid that took it still draws,
// its values passed to the wrapped palette unmapped.
#include "displayio_fixture.h"
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

namespace {

class MapperTest : public DisplayTest {};

TEST_F(MapperTest, BindRefusedByTheHeapLeavesItUnboundAndTheGridDrawing) {
    displayio_bitmap_t *b = bitmap(2, 1, 2);
    common_hal_displayio_bitmap_set_pixel(b, 1, 0, 1);
    displayio_palette_t *p = palette(2);
    common_hal_displayio_palette_set_color(p, 1, 0xFFFFFF);
    displayio_tilegrid_t *g = grid(b, KO_OBJ_FROM_PTR(p), 100, 100, 1, 1);
    common_hal_displayio_tilegrid_set_tile(g, 1, 0, 1);
    auto *m = ko_obj_malloc(tilepalettemapper_tilepalettemapper_t, &tilepalettemapper_tilepalettemapper_type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(m, KO_OBJ_FROM_PTR(p), 2);

    KO_STATE_THREAD(gc_lock_depth) += 2;
    std::string err = error_of([&] { common_hal_displayio_tilegrid_set_pixel_shader(g, KO_OBJ_FROM_PTR(m)); });
    KO_STATE_THREAD(gc_lock_depth) -= 2;
    EXPECT_EQ(err.rfind("MemoryError", 0), 0u) << err;
    EXPECT_EQ(m->tilegrid, ko_const_none);
    EXPECT_EQ(m->width_in_tiles, 0);
    EXPECT_EQ(m->tile_mappings, nullptr);
    EXPECT_EQ(common_hal_displayio_tilegrid_get_pixel_shader(g), KO_OBJ_FROM_PTR(m));

    TestScreen screen(4, 1);
    displayio_group_t *root = group();
    append(root, g);
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, root));
    screen.refresh();
    EXPECT_EQ(screen.at(0, 0), 0u);
    EXPECT_EQ(screen.at(1, 0), 0xFFFFFFu);

    // The heap back, the same mapper binds once to another grid.
    displayio_tilegrid_t *h = grid(b, KO_OBJ_FROM_PTR(m), 2, 1, 1, 1);
    EXPECT_EQ(m->tilegrid, KO_OBJ_FROM_PTR(h));
    EXPECT_EQ(m->width_in_tiles, 2);
}

}  // namespace
