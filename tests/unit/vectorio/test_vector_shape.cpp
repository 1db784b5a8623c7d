// The VectorShape: filling at every depth and packing, refresh areas of moved and hidden shapes,
// group transforms, and the polygon's store when the heap refuses it.
#include <vector>

#include "displayio_fixture.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "shared-bindings/vectorio/Polygon.h"
#include "shared-bindings/vectorio/Rectangle.h"
#include "shared-bindings/vectorio/VectorShape.h"

namespace {

class VectorShapeTest : public DisplayTest {
public:
    // Rectangle and VectorShape point at each other, so the order matters: the rectangle is
    // constructed first, handed to make_new, and only then gets the result as its
    // draw_protocol_instance, where vs() looks for it.
    static vectorio_rectangle_t *rectangle(uint16_t w, uint16_t h, int32_t x, int32_t y, ko_obj_t shader,
                                           uint16_t color_index = 0) {
        vectorio_rectangle_t *r = ko_obj_malloc(vectorio_rectangle_t, &vectorio_rectangle_type);
        common_hal_vectorio_rectangle_construct(r, w, h, color_index);
        r->draw_protocol_instance = vectorio_vector_shape_make_new(KO_OBJ_FROM_PTR(r), shader, x, y);
        return r;
    }
    static vectorio_vector_shape_t *vs(vectorio_rectangle_t *r) {
        return static_cast<vectorio_vector_shape_t *>(KO_OBJ_TO_PTR(r->draw_protocol_instance));
    }
    static ko_obj_t obj(vectorio_vector_shape_t *s) { return KO_OBJ_FROM_PTR(s); }
    // One refresh: the areas reported, in list order, then the finish.
    static std::vector<displayio_area_t> refresh(vectorio_vector_shape_t *s) {
        // The areas are copied out before the finish, so what a test compares doesn't depend on
        // what finish_refresh does to the list.
        std::vector<displayio_area_t> out;
        for (displayio_area_t *a = vectorio_vector_shape_get_refresh_areas(obj(s), nullptr); a != nullptr;
             a = a->next) {
            out.push_back(*a);
        }
        vectorio_vector_shape_finish_refresh(obj(s));
        return out;
    }
    static displayio_palette_t *white(uint16_t count = 2) {
        displayio_palette_t *p = palette(count);
        for (uint16_t i = 0; i < count; i++) {
            common_hal_displayio_palette_set_color(p, i, 0xFFFFFF);
        }
        return p;
    }
    // Depths below 8 are set up as grayscale, with grayscale_bit 8 - depth: 7 for depth 1 and 4
    // for depth 4, the shift that leaves the top depth bits of an 8-bit value.
    static _displayio_colorspace_t colorspace(uint8_t depth, bool share_row = true, bool reverse = false) {
        _displayio_colorspace_t cs = {};
        cs.depth = depth;
        cs.bytes_per_cell = 1;
        cs.grayscale = depth < 8;
        cs.grayscale_bit = static_cast<uint8_t>(depth < 8 ? 8 - depth : 0);
        cs.pixels_in_byte_share_row = share_row;
        cs.reverse_pixels_in_byte = reverse;
        return cs;
    }
};

TEST_F(VectorShapeTest, MovedShapeReportsOneOrTwoAreasByTheMergeRule) {
    struct Case {
        int16_t x, y;
        std::vector<displayio_area_t> want;
    };
    // The shape is 10 by 10 and starts at (0, 0). Moved to (0, 12) the common box holds 220
    // pixels, only 20 more than both squares, and one area is wanted; moved to (10, 10) the box
    // would hold 400, 200 of them unneeded, so old and new stay apart, old first.
    const Case cases[] = {
        {5, 0, {area(0, 0, 15, 10)}},
        {100, 0, {area(0, 0, 10, 10), area(100, 0, 110, 10)}},
        {10, 10, {area(0, 0, 10, 10), area(10, 10, 20, 20)}},
        {3, 3, {area(0, 0, 13, 13)}},
        {0, 12, {area(0, 0, 10, 22)}},
    };
    for (const Case &c : cases) {
        // A new shape per case, refreshed twice: the first call takes the area of the new shape
        // itself, the second proves that nothing is pending, so what comes after the move is due
        // to the move alone.
        vectorio_vector_shape_t *s = vs(rectangle(10, 10, 0, 0, KO_OBJ_FROM_PTR(white())));
        refresh(s);
        ASSERT_TRUE(refresh(s).empty());
        common_hal_vectorio_vector_shape_set_location(
            s,
            ko_obj_new_tuple(2, std::array<ko_obj_t, 2>{ko_obj_new_small_int(c.x), ko_obj_new_small_int(c.y)}.data()));
        std::vector<displayio_area_t> got = refresh(s);
        ASSERT_EQ(got.size(), c.want.size()) << "moved to " << c.x << ", " << c.y;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(displayio_area_equal(&got[i], &c.want[i])) << got[i] << " wanted " << c.want[i];
        }
        EXPECT_TRUE(refresh(s).empty());
    }
}

TEST_F(VectorShapeTest, UnchangedXMarksNothingAndHidingRepaintsBelow) {
    vectorio_vector_shape_t *s = vs(rectangle(4, 4, 2, 2, KO_OBJ_FROM_PTR(white())));
    refresh(s);
    common_hal_vectorio_vector_shape_set_x(s, 2);
    EXPECT_TRUE(refresh(s).empty());
    // The shape is already visible, yet setting hidden to false still reports one area, unlike
    // set_x with an equal value above.
    common_hal_vectorio_vector_shape_set_hidden(s, false);
    ASSERT_EQ(refresh(s).size(), 1u);
    common_hal_vectorio_vector_shape_set_hidden(s, true);
    std::vector<displayio_area_t> got = refresh(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same(got[0], 2, 2, 6, 6));
    _displayio_colorspace_t cs = colorspace(32);
    displayio_area_t a = area(2, 2, 6, 6);
    // Sixteen pixels need sixteen mask bits, so one word will do. The area lies exactly on the
    // shape, but a hidden one must leave the mask at 0 and report the area as not covered.
    uint32_t mask[1] = {0}, buffer[16] = {0};
    EXPECT_FALSE(vectorio_vector_shape_fill_area(obj(s), &cs, &a, mask, buffer));
    EXPECT_EQ(mask[0], 0u);
}

TEST_F(VectorShapeTest, PaletteChangeAloneRedrawsTheCurrentArea) {
    displayio_palette_t *p = white();
    vectorio_vector_shape_t *s = vs(rectangle(3, 3, 1, 1, KO_OBJ_FROM_PTR(p)));
    refresh(s);
    // The rectangle uses color index 0, so this change shows. The shape hasn't moved: the
    // palette's flag alone makes it report its area, and refresh() leaves the flag clear.
    common_hal_displayio_palette_set_color(p, 0, 0x123456);
    std::vector<displayio_area_t> got = refresh(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same(got[0], 1, 1, 4, 4));
    EXPECT_FALSE(displayio_palette_needs_refresh(p));
}

TEST_F(VectorShapeTest, TransformsScalePositionsAndMirrorEnds) {
    vectorio_vector_shape_t *s = vs(rectangle(10, 10, 10, 0, KO_OBJ_FROM_PTR(white())));
    // A scale of 2 moves the start from 10 to 20 but leaves the width at 10 pixels, so the area
    // ends at 30, not 40.
    displayio_buffer_transform_t scaled = {0, 0, 2, 2, 2, 0, 0, false, false, false};
    vectorio_vector_shape_update_transform(obj(s), &scaled);
    EXPECT_TRUE(same(s->current_area, 20, 0, 30, 10));

    vectorio_vector_shape_t *m = vs(rectangle(1, 1, 10, 0, KO_OBJ_FROM_PTR(white())));
    // Mirrored from 100 with a step of -1, the half-open span from 10 to 11 becomes 100 - 11 = 89
    // to 100 - 10 = 90. The ends trade places, so pixel 89 is inside and 90 isn't; a width of 10
    // gives 80 to 90 the same way.
    displayio_buffer_transform_t mirrored = {100, 0, -1, 1, 1, 0, 0, true, false, false};
    vectorio_vector_shape_update_transform(obj(m), &mirrored);
    EXPECT_TRUE(same(m->current_area, 89, 0, 90, 1));
    EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(m, 89, 0));
    EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(m, 90, 0));
    vectorio_vector_shape_t *wide = vs(rectangle(10, 1, 10, 0, KO_OBJ_FROM_PTR(white())));
    vectorio_vector_shape_update_transform(obj(wide), &mirrored);
    EXPECT_TRUE(same(wide->current_area, 80, 0, 90, 1));

    // Transposed: the shape's x position runs down the display and its width along y.
    vectorio_vector_shape_t *t = vs(rectangle(3, 2, 5, 1, KO_OBJ_FROM_PTR(white())));
    displayio_buffer_transform_t transposed = {0, 0, 1, 1, 1, 0, 0, false, false, true};
    vectorio_vector_shape_update_transform(obj(t), &transposed);
    EXPECT_TRUE(same(t->current_area, 1, 5, 3, 8));
    vectorio_vector_shape_update_transform(obj(t), nullptr);
    EXPECT_TRUE(same(t->current_area, 5, 1, 8, 3));
}

TEST_F(VectorShapeTest, CoverageNeedsTheWholeAreaInsideAndOpaque) {
    displayio_palette_t *p = white(2);
    common_hal_displayio_palette_make_transparent(p, 1);
    _displayio_colorspace_t cs = colorspace(32);
    uint32_t mask[4] = {0}, buffer[100] = {0};

    vectorio_vector_shape_t *s = vs(rectangle(4, 4, 0, 0, KO_OBJ_FROM_PTR(p)));
    displayio_area_t inside = area(1, 1, 3, 3);
    EXPECT_TRUE(vectorio_vector_shape_fill_area(obj(s), &cs, &inside, mask, buffer));
    EXPECT_EQ(mask[0], 0xFu);
    // Every pixel already drawn by an upper layer: covered, nothing written.
    buffer[0] = 7;
    // The mask still holds 0xF from the call before. Since all four pixels are taken, the 7
    // planted in the buffer must survive, while the return value still says covered.
    EXPECT_TRUE(vectorio_vector_shape_fill_area(obj(s), &cs, &inside, mask, buffer));
    EXPECT_EQ(buffer[0], 7u);
    displayio_area_t beyond = area(2, 2, 6, 6);
    mask[0] = 0;
    EXPECT_FALSE(vectorio_vector_shape_fill_area(obj(s), &cs, &beyond, mask, buffer));

    vectorio_vector_shape_t *clear = vs(rectangle(4, 4, 0, 0, KO_OBJ_FROM_PTR(p), 1));
    mask[0] = 0;
    EXPECT_FALSE(vectorio_vector_shape_fill_area(obj(clear), &cs, &inside, mask, buffer));
    EXPECT_EQ(mask[0], 0u);
    // Index 65535 lies far past the two palette entries: such a shape draws nothing and contains
    // no point, even inside its outline.
    vectorio_vector_shape_t *nothing = vs(rectangle(4, 4, 0, 0, KO_OBJ_FROM_PTR(p), 65535));
    EXPECT_FALSE(vectorio_vector_shape_fill_area(obj(nothing), &cs, &inside, mask, buffer));
    EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(nothing, 1, 1));
}

// Where pixel (c, r) of an area w wide lands in a buffer of packed pixels, as the display formats
// define it: byte and bit shift.
std::pair<uint32_t, uint32_t> packed_place(uint32_t depth, bool share_row, bool reverse, uint32_t w, uint32_t c,
                                           uint32_t r) {
    // Meant for depths that divide a byte, here 1 and 4. At depth 1 and width 8, pixel (2, 5) is
    // number 42 when a row shares its bytes: byte 5, slot 2. With columns packed instead it is
    // byte 2, slot 5. Reversing counts the slots from the top, so slot 2 then shifts by 5.
    uint32_t per_byte = 8 / depth;
    uint32_t byte, slot;
    if (share_row) {
        byte = (r * w + c) / per_byte;
        slot = (r * w + c) % per_byte;
    } else {
        byte = (r / per_byte) * w + c;
        slot = r % per_byte;
    }
    return {byte, (reverse ? per_byte - 1 - slot : slot) * depth};
}

TEST_F(VectorShapeTest, FillsEveryDepthAndPacking) {
    struct Case {
        uint8_t depth;
        bool share_row, reverse;
    };
    const Case cases[] = {{1, true, false},  {1, true, true},   {1, false, false}, {1, false, true},
                          {4, true, false},  {4, true, true},   {4, false, false}, {8, true, false},
                          {16, true, false}, {24, true, false}, {32, true, false}};
    const uint32_t w = 8, h = 16;
    for (const Case &c : cases) {
        displayio_palette_t *p = white();
        vectorio_vector_shape_t *s = vs(rectangle(3, 9, 2, 5, KO_OBJ_FROM_PTR(p)));
        _displayio_colorspace_t cs = colorspace(c.depth, c.share_row, c.reverse);
        displayio_input_pixel_t in = {0, 0, 0, 0, 0, 0};
        displayio_output_pixel_t out = {0, true};
        displayio_palette_get_color(p, &cs, &in, &out);
        // A zero pixel would look the same as one that was not written, so the comparison below
        // would prove nothing.
        ASSERT_NE(out.pixel, 0u);
        displayio_area_t a = area(0, 0, w, h);
        std::vector<uint32_t> mask(4, 0), buffer(w * h, 0);
        EXPECT_FALSE(vectorio_vector_shape_fill_area(obj(s), &cs, &a, mask.data(), buffer.data()));
        // 512 bytes, the size of the whole buffer at 32 bits a pixel. Comparing all of them also
        // catches a write outside the shape or past the packed pixels.
        std::vector<uint8_t> want(w * h * 4, 0);
        for (uint32_t r = 0; r < h; r++) {
            for (uint32_t col = 0; col < w; col++) {
                bool in_shape = col >= 2 && col < 5 && r >= 5 && r < 14;
                uint32_t i = r * w + col;
                EXPECT_EQ((mask[i / 32] >> (i % 32)) & 1, in_shape ? 1u : 0u);
                if (!in_shape) {
                    continue;
                }
                if (c.depth >= 8) {
                    for (uint32_t b = 0; b < c.depth / 8u; b++) {
                        want[i * (c.depth / 8) + b] = static_cast<uint8_t>(out.pixel >> (8 * b));
                    }
                } else {
                    auto [byte, shift] = packed_place(c.depth, c.share_row, c.reverse, w, col, r);
                    want[byte] = static_cast<uint8_t>(want[byte] | (out.pixel << shift));
                }
            }
        }
        const uint8_t *got = reinterpret_cast<const uint8_t *>(buffer.data());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got))
            << "depth " << int(c.depth) << " share_row " << c.share_row << " reverse " << c.reverse;
    }
}

TEST_F(VectorShapeTest, AreasPastSixteenBitsOfPixelsFillEveryPixel) {
    vectorio_vector_shape_t *s = vs(rectangle(300, 300, 0, 0, KO_OBJ_FROM_PTR(white())));
    _displayio_colorspace_t cs = colorspace(8);
    // 90000 pixels don't fit a 16-bit index, which would wrap at 65536 and leave the rest
    // unwritten. White is nonzero at depth 8, so a zero byte among the 90000 gives a skipped pixel
    // away.
    displayio_area_t a = area(0, 0, 300, 300);
    std::vector<uint32_t> mask(90000 / 32 + 1, 0), buffer(90000 / 4, 0);
    EXPECT_TRUE(vectorio_vector_shape_fill_area(obj(s), &cs, &a, mask.data(), buffer.data()));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer.data());
    EXPECT_EQ(std::count(bytes, bytes + 90000, 0), 0);
}

TEST_F(VectorShapeTest, PolygonStoreRefusedByTheHeapKeepsTheOldPoints) {
    auto point = [](int x, int y) {
        ko_obj_t xy[2] = {ko_obj_new_small_int(x), ko_obj_new_small_int(y)};
        return ko_obj_new_tuple(2, xy);
    };
    ko_obj_t three = ko_obj_new_list(0, nullptr);
    for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {0, 4}}) {
        ko_obj_list_append(three, point(x, y));
    }
    ko_obj_t many = ko_obj_new_list(0, nullptr);
    for (int i = 0; i < 200; i++) {
        ko_obj_list_append(many, point(i, i % 7));
    }
    vectorio_polygon_t *poly = ko_obj_malloc(vectorio_polygon_t, &vectorio_polygon_type);
    common_hal_vectorio_polygon_construct(poly, three, 0);
    // Both lists are built before the heap is locked, because making them allocates, and the lock
    // is lifted before get_points and repr need memory of their own. In between, the store for 200
    // points can't be had.
    KO_STATE_THREAD(gc_lock_depth) += 2;
    std::string err = error_of([&] { common_hal_vectorio_polygon_set_points(poly, many); });
    KO_STATE_THREAD(gc_lock_depth) -= 2;
    EXPECT_EQ(err.rfind("MemoryError", 0), 0u) << err;
    // len counts coordinates, two for each of the three points, so 6 shows that the failed call
    // left the old count in place.
    EXPECT_EQ(poly->len, 6);
    EXPECT_EQ(repr(common_hal_vectorio_polygon_get_points(poly)), "[(0, 0), (4, 0), (0, 4)]");
}

}  // namespace
