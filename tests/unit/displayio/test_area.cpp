// Rectangle arithmetic and the reflection of an area inside another.
#include <gtest/gtest.h>

#include "shared-module/displayio/area.h"

namespace {

displayio_area_t A(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return {x1, y1, x2, y2, nullptr};
}

bool corners(const displayio_area_t &a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return a.x1 == x1 && a.y1 == y1 && a.x2 == x2 && a.y2 == y2;
}

TEST(Area, CopyAndEqualityIgnoreTheLink) {
    displayio_area_t other = A(0, 0, 1, 1);
    displayio_area_t linked = A(9, 9, 9, 9);
    linked.next = &other;
    displayio_area_t src = A(1, 2, 3, 4);
    // The copy takes only the four corners. The target's link to other survives it, and the two
    // areas compare equal although src has a null link.
    displayio_area_copy(&src, &linked);
    EXPECT_TRUE(corners(linked, 1, 2, 3, 4));
    EXPECT_EQ(linked.next, &other);
    EXPECT_TRUE(displayio_area_equal(&src, &linked));
}

TEST(Area, Overlap) {
    displayio_area_t out = A(7, 7, 7, 7);
    displayio_area_t a = A(0, 0, 10, 10), touching = A(10, 0, 20, 10);
    // Corners x2 and y2 are exclusive, so areas that only share the edge x = 10 have no pixel in
    // common.
    EXPECT_FALSE(displayio_area_compute_overlap(&a, &touching, &out));
    // Missing in x leaves the result's y corners as they were.
    displayio_area_t far = A(30, 3, 40, 5);
    out = A(7, 7, 7, 7);
    EXPECT_FALSE(displayio_area_compute_overlap(&a, &far, &out));
    EXPECT_EQ(out.y1, 7);
    EXPECT_EQ(out.y2, 7);
    // With x1 above x2 the overlap would run from max(10, 0) = 10 to min(5, 20) = 5, so it is
    // refused whichever operand is inverted.
    displayio_area_t inverted = A(10, 0, 5, 5), big = A(0, 0, 20, 20);
    EXPECT_FALSE(displayio_area_compute_overlap(&inverted, &big, &out));
    EXPECT_FALSE(displayio_area_compute_overlap(&big, &inverted, &out));
    // The result may be the first operand: every corner is read before any is written.
    displayio_area_t clip = A(5, -5, 8, 3);
    displayio_area_t b = A(2, 1, 12, 4);
    EXPECT_TRUE(displayio_area_compute_overlap(&clip, &b, &clip));
    EXPECT_TRUE(corners(clip, 5, 1, 8, 3));
}

TEST(Area, UnionAndEmptiness) {
    displayio_area_t empty = A(3, 3, 3, 9), r = A(1, 2, 3, 4), u;
    // An area without width counts as empty even though it spans y 3 to 9, and the union is then
    // the other operand unchanged.
    displayio_area_union(&empty, &r, &u);
    EXPECT_TRUE(corners(u, 1, 2, 3, 4));
    displayio_area_union(&r, &empty, &u);
    EXPECT_TRUE(corners(u, 1, 2, 3, 4));
    displayio_area_t inverted = A(10, 0, 5, 5), small = A(0, 0, 2, 2);
    // An inverted area is not empty, so its corners do take part: x runs from min(10, 0) = 0 to
    // max(5, 2) = 5.
    displayio_area_union(&inverted, &small, &u);
    EXPECT_TRUE(corners(u, 0, 0, 5, 5));
    // Into the second operand.
    displayio_area_t a = A(0, 5, 4, 6), b = A(2, 1, 8, 3);
    displayio_area_union(&a, &b, &b);
    EXPECT_TRUE(corners(b, 0, 1, 8, 6));
    EXPECT_TRUE(displayio_area_empty(&empty));
    // Emptiness means equal corners on an axis, not reversed ones.
    displayio_area_t not_empty = A(3, 3, 2, 9);
    EXPECT_FALSE(displayio_area_empty(&not_empty));
}

TEST(Area, MeasuresAndShiftWrap) {
    displayio_area_t inverted = A(10, 0, 5, 5);
    // The width is an unsigned 16-bit difference: 5 - 10 = -5 reads as 65531, and the size
    // multiplies that by the height of 5.
    EXPECT_EQ(displayio_area_width(&inverted), 65536 - 5);
    EXPECT_EQ(displayio_area_size(&inverted), (65536u - 5) * 5);
    displayio_area_t edge = A(0, 0, 32767, 1);
    displayio_area_shift(&edge, 1, 0);
    EXPECT_EQ(edge.x2, -32768);
}

TEST(Area, TransformWithin) {
    struct Case {
        bool mx, my, tr;
        displayio_area_t expected;
    };
    // Mirroring reflects inside whole: in x, 10 + 30 - 15 = 25 and 10 + 30 - 12 = 28. Transposing
    // swaps the offsets from whole's corner, so y offsets 5 to 10 become x 15 to 20. With all
    // three flags the mirrors come first: y 50 to 55 lies 30 to 35 below the corner, giving x 40
    // to 45.
    const Case cases[] = {
        {true, false, false, A(25, 25, 28, 30)},  {false, true, false, A(12, 50, 15, 55)},
        {false, false, true, A(15, 22, 20, 25)},  {true, true, true, A(40, 35, 45, 38)},
        {false, false, false, A(12, 25, 15, 30)},
    };
    displayio_area_t whole = A(10, 20, 30, 60), original = A(12, 25, 15, 30);
    for (const Case &c : cases) {
        displayio_area_t out;
        displayio_area_transform_within(c.mx, c.my, c.tr, &original, &whole, &out);
        EXPECT_TRUE(displayio_area_equal(&out, &c.expected)) << c.mx << c.my << c.tr;
    }
}

}  // namespace
