// Groups: transforms, membership, removal areas, hiding, the fill walk and deep trees.
#include "displayio_fixture.h"
#include "py/proto.h"
#include "shared-bindings/vectorio/__init__.h"

namespace {

// A shape of the draw protocol that records what the group asks of it.
struct FakeShape {
    ko_obj_base_t base;
    bool in_group;
    // Returned by the fill callback, so a test decides whether the shape reports that it covered
    // the whole area.
    bool covers;
    int fills;
    int dirty_marks;
    // Points at the owning group's transform while the shape is a member and is null after
    // removal; the shape stores the pointer, not a copy.
    const displayio_buffer_transform_t *transform;
};

FakeShape *shape_of(ko_obj_t o) {
    return static_cast<FakeShape *>(KO_OBJ_TO_PTR(o));
}

const vectorio_draw_protocol_impl_t fake_shape_impl = {
    [](ko_obj_t s, const _displayio_colorspace_t *, const displayio_area_t *, uint32_t *, uint32_t *) {
        // Counting happens even when the shape covers nothing, so the count tells whether the walk
        // reached this shape at all.
        shape_of(s)->fills++;
        return shape_of(s)->covers;
    },
    [](ko_obj_t, displayio_area_t *out) {
        *out = {1, 1, 2, 2, nullptr};
        return true;
    },
    [](ko_obj_t s, const displayio_buffer_transform_t *t) { shape_of(s)->transform = t; },
    [](ko_obj_t) {},
    [](ko_obj_t, displayio_area_t *tail) { return tail; },
    [](ko_obj_t s) { shape_of(s)->dirty_marks++; },
    [](ko_obj_t s, bool in_group) {
        // The old flag is returned while the new one is stored, so one call both claims the shape
        // and reveals that it was already a member.
        bool was = shape_of(s)->in_group;
        shape_of(s)->in_group = in_group;
        return was;
    },
};
const vectorio_draw_protocol_t fake_shape_protocol = {KO_QSTR_protocol_draw, [](ko_obj_t s) { return s; },
                                                      &fake_shape_impl};
KO_DEFINE_CONST_OBJ_TYPE(fake_shape_type, KO_QSTR_object, KO_TYPEFLAG_NONE, protocol, &fake_shape_protocol);

class GroupTest : public DisplayTest {
public:
    static FakeShape *shape(bool covers) {
        FakeShape *s = ko_obj_malloc(FakeShape, &fake_shape_type);
        s->covers = covers;
        return s;
    }
    static displayio_tilegrid_t *square(uint16_t size, int16_t x, int16_t y) {
        return grid(bitmap(size, size, 1), ko_const_none, 1, 1, 0, 0, x, y);
    }
    template <typename F>
    static void expect_value_error(const char *message, F f) {
        // The null object means that nothing was raised. The ASSERT below leaves only this helper,
        // so a failed case does not stop the calling test.
        ko_obj_t exc = catch_raise(f);
        ASSERT_NE(exc, KO_OBJ_NULL) << message;
        EXPECT_EQ(type_of(exc), &ko_type_ValueError);
        EXPECT_EQ(message_of(exc), message);
    }
};

// Read as x 10, y 20, a step of 2 on both axes and scale 2, with nothing mirrored or transposed.
// The numbers expected below are built on these.
const displayio_buffer_transform_t parent = {10, 20, 2, 2, 2, 0, 0, false, false, false};

TEST_F(GroupTest, TransformComposition) {
    displayio_group_t *g = group(3, 3, 4);
    displayio_group_update_transform(g, &parent);
    const displayio_buffer_transform_t &t = g->absolute_transform;
    // The group's own offset is measured in parent steps: 10 + 2 * 3 = 16, and for y 20 + 2 * 4 =
    // 28. Step and scale multiply, 2 * 3 = 6.
    EXPECT_EQ(t.x, 16);
    EXPECT_EQ(t.y, 28);
    EXPECT_EQ(t.dx, 6);
    EXPECT_EQ(t.dy, 6);
    EXPECT_EQ(t.scale, 6);
    // A move must reach the absolute transform at once, without another update from the parent: 10
    // + 2 * 5 = 20, while y stays as it was.
    common_hal_displayio_group_set_x(g, 5);
    EXPECT_EQ(t.x, 20);
    EXPECT_EQ(t.y, 28);
    // Rescaling changes the step and scale to 2 * 1 but must leave the position alone, because the
    // offset depends on the parent's step and not on the group's own scale.
    common_hal_displayio_group_set_scale(g, 1);
    EXPECT_EQ(t.dx, 2);
    EXPECT_EQ(t.scale, 2);
    EXPECT_EQ(t.x, 20);

    displayio_buffer_transform_t transposed = parent;
    transposed.transpose_xy = true;
    displayio_group_t *gt = group(3, 3, 4);
    displayio_group_update_transform(gt, &transposed);
    // Under a transposed parent the offsets swap axes: x takes the group's y, 10 + 2 * 4 = 18, and
    // y takes its x, 20 + 2 * 3 = 26.
    EXPECT_EQ(gt->absolute_transform.x, 18);
    EXPECT_EQ(gt->absolute_transform.y, 26);
    EXPECT_TRUE(gt->absolute_transform.transpose_xy);

    const displayio_buffer_transform_t mirrored = {100, 0, -1, 1, 1, 0, 0, true, false, false};
    displayio_group_t *gm = group(1, 0, 0);
    displayio_group_update_transform(gm, &mirrored);
    // The mirrored parent has a step of -1, so moving right by 5 in the group goes left on the
    // screen: 100 - 5 = 95.
    common_hal_displayio_group_set_x(gm, 5);
    EXPECT_EQ(gm->absolute_transform.x, 95);
}

// Scales that do not fit the 8-bit steps saturate; moves still follow the parent's exact step.
TEST_F(GroupTest, ScalesSaturate) {
    displayio_group_t *outer = group(16), *inner = group(16);
    append(outer, inner);
    displayio_group_update_transform(outer, &null_transform);
    // 16 * 16 is 256, which would wrap to 0 in eight bits; it is held at 127 instead.
    EXPECT_EQ(inner->absolute_transform.scale, 127);
    EXPECT_EQ(inner->absolute_transform.dx, 127);
    EXPECT_EQ(outer->absolute_transform.scale, 16);
    // The move uses the outer group's step of 16, so 2 * 16 = 32. Working back from the inner
    // group's saturated 127 would give a wrong step.
    common_hal_displayio_group_set_x(inner, 2);
    EXPECT_EQ(inner->absolute_transform.x, 32);
    // Leaving saturation must recover the exact product, 16 * 1, so the clamped value cannot be
    // the base for the next scale.
    common_hal_displayio_group_set_scale(inner, 1);
    EXPECT_EQ(inner->absolute_transform.scale, 16);
    const displayio_buffer_transform_t mirrored = {200, 0, -1, 1, 1, 0, 0, true, false, false};
    displayio_group_t *big = group(32767);
    displayio_group_update_transform(big, &mirrored);
    // The negative side stops at -127, so the range is symmetric and the sign of a mirrored step
    // survives.
    EXPECT_EQ(big->absolute_transform.dx, -127);
    // A grid under a saturated group still draws.
    TestScreen screen(8, 8);
    displayio_group_t *root = group(200);
    displayio_palette_t *p = palette(1);
    common_hal_displayio_palette_set_color(p, 0, 0xffffff);
    append(root, grid(bitmap(1, 1, 1), KO_OBJ_FROM_PTR(p)));
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, root));
    screen.refresh();
    // One bitmap pixel scaled this far covers the whole 8 by 8 screen, so even the far corner must
    // be white.
    EXPECT_EQ(screen.at(7, 7), 0xffffffu);
}

TEST_F(GroupTest, Membership) {
    displayio_group_t *a = group(), *b = group();
    displayio_tilegrid_t *t = square(4, 0, 0);
    append(a, t);
    expect_value_error("Layer already in a group", [&] { append(b, t); });
    expect_value_error("Layer must be a Group or TileGrid subclass",
                       [&] { common_hal_displayio_group_insert(a, 0, ko_obj_new_small_int(3)); });
    // Replacing a member with itself is refused as well: the new layer is checked while it still
    // belongs to the group.
    expect_value_error("Layer already in a group", [&] { common_hal_displayio_group_set(a, 0, KO_OBJ_FROM_PTR(t)); });
    // The refusals must leave no trace: the group keeps its one member, and that member stays
    // marked as belonging to it.
    EXPECT_EQ(common_hal_displayio_group_get_len(a), 1u);
    EXPECT_TRUE(t->in_group);
    TestScreen screen(4, 4);
    // Being the root of a display counts as membership, so this group can no longer be put inside
    // another one.
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, b));
    expect_value_error("Layer already in a group", [&] { append(a, b); });
    // The same shape twice.
    FakeShape *s = shape(false);
    append(a, s);
    EXPECT_EQ(s->transform, &a->absolute_transform);
    expect_value_error("Layer already in a group", [&] { append(a, s); });
    // The grid is still at index 0, so the shape sits at 1. Popping must clear both the flag and
    // the transform pointer, or the shape would keep pointing into a group it has left.
    EXPECT_EQ(common_hal_displayio_group_pop(a, 1), KO_OBJ_FROM_PTR(s));
    EXPECT_FALSE(s->in_group);
    EXPECT_EQ(s->transform, nullptr);
}

// A group may not hold itself, directly or below: the walks would never end.
TEST_F(GroupTest, CyclesAreRefused) {
    displayio_group_t *a = group(), *b = group(), *c = group();
    expect_value_error("Layer already in a group", [&] { append(a, a); });
    append(a, b);
    append(b, c);
    // The top group has never been a member of anything, so its flag alone cannot refuse this; the
    // check has to notice that c lies below a.
    expect_value_error("Layer already in a group", [&] { append(c, a); });
    expect_value_error("Layer already in a group", [&] { append(b, a); });
    // A refused insert must not leave the layer marked as a member, or it could never be added
    // anywhere later.
    EXPECT_FALSE(a->in_group);
    EXPECT_EQ(common_hal_displayio_group_get_len(c), 0u);
}

TEST_F(GroupTest, RemovalAreas) {
    TestScreen screen(40, 40);
    displayio_group_t *root = group();
    // The third grid is added after the first refresh and popped before the next one, so it never
    // reaches the screen.
    displayio_tilegrid_t *t1 = square(16, 0, 0), *t2 = square(10, 20, 20), *never = square(4, 0, 0);
    append(root, t1);
    append(root, t2);
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, root));
    screen.refresh();
    append(root, never);
    common_hal_displayio_group_pop(root, 2);
    // Nothing was drawn for that grid, so its removal leaves nothing to repaint.
    EXPECT_FALSE(root->item_removed);
    common_hal_displayio_group_pop(root, 0);
    // Index 0 again, because the second grid moved down when the first was popped.
    common_hal_displayio_group_pop(root, 0);
    screen.refresh();
    ASSERT_EQ(screen.areas.size(), 1u);
    // Both removals merge into one bounding area: 0 to 16 and 20 to 30 on each axis give 0 to 30,
    // including the gap between them.
    EXPECT_TRUE(same(screen.areas[0], 0, 0, 30, 30)) << screen.areas[0];
    // The finished refresh clears the record of the removal, so the next refresh sends no areas.
    EXPECT_FALSE(root->item_removed);
    screen.refresh();
    EXPECT_TRUE(screen.areas.empty());
}

TEST_F(GroupTest, FillWalkStopsAtFullCover) {
    displayio_group_t *g = group();
    FakeShape *below = shape(true), *top = shape(true);
    append(g, below);
    append(g, top);
    displayio_group_update_transform(g, &null_transform);
    _displayio_colorspace_t cs = {};
    cs.depth = 16;
    displayio_area_t a = area(0, 0, 4, 4);
    // The area has 16 pixels: one mask bit each fits in a single word, and at 16 bits each they
    // need 32 bytes, the eight words of the buffer.
    uint32_t mask[2] = {}, buffer[8] = {};
    EXPECT_TRUE(displayio_group_fill_area(g, &cs, &a, mask, buffer));
    EXPECT_EQ(top->fills, 1);
    // The member added last is on top and is asked first. Since it covers everything, the one
    // below must not be drawn.
    EXPECT_EQ(below->fills, 0);
    // Now the walk has to go on, and the true result comes from the lower shape.
    top->covers = false;
    EXPECT_TRUE(displayio_group_fill_area(g, &cs, &a, mask, buffer));
    EXPECT_EQ(below->fills, 1);
    common_hal_displayio_group_set_hidden(g, true);
    EXPECT_FALSE(displayio_group_fill_area(g, &cs, &a, mask, buffer));
    // Still 2 from the earlier calls: a hidden group returns before asking its members.
    EXPECT_EQ(top->fills, 2);
    EXPECT_EQ(top->dirty_marks, 1);  // shapes are told to redraw where hiding changes them
    displayio_group_t *empty = group();
    displayio_area_t tail;
    // With nothing to add, the list handed in comes back as its own head.
    EXPECT_EQ(displayio_group_get_refresh_areas(empty, &tail), &tail);
}

TEST_F(GroupTest, HiddenByParent) {
    displayio_group_t *outer = group(), *inner = group();
    displayio_tilegrid_t *t = square(2, 0, 0);
    append(outer, inner);
    append(inner, t);
    common_hal_displayio_group_set_hidden(outer, true);
    EXPECT_TRUE(inner->hidden_by_parent);
    // Hiding travels through every level below, not just to the direct members.
    EXPECT_TRUE(t->hidden_by_parent);
    common_hal_displayio_group_set_hidden(inner, true);
    // Showing the outer group clears the mark on the inner one, but the grid stays hidden because
    // the inner group is now hidden in its own right.
    common_hal_displayio_group_set_hidden(outer, false);
    EXPECT_FALSE(inner->hidden_by_parent);
    EXPECT_TRUE(t->hidden_by_parent);
}

ko_obj_t key_x(ko_obj_t member) {
    // The cast is unchecked, so this key only works for groups whose members are all groups.
    return ko_obj_new_small_int(static_cast<displayio_group_t *>(KO_OBJ_TO_PTR(member))->x);
}
KO_DEFINE_CONST_FUN_OBJ_1(key_x_obj, key_x);

TEST_F(GroupTest, ReadOnly) {
    displayio_group_t *g = group(2, 3, 4);
    g->readonly = true;
    // Writing the value a property already has is accepted on a read-only group; only a real
    // change raises.
    common_hal_displayio_group_set_x(g, 3);
    common_hal_displayio_group_set_y(g, 4 + 65536);  // the same once cut to 16 bits
    common_hal_displayio_group_set_scale(g, 2);
    common_hal_displayio_group_set_hidden(g, false);
    // The lambdas capture nothing so that they convert to plain function pointers; the group comes
    // in as the argument.
    const std::initializer_list<void (*)(displayio_group_t *)> changes = {
        [](displayio_group_t *s) { common_hal_displayio_group_set_x(s, 9); },
        [](displayio_group_t *s) { common_hal_displayio_group_set_scale(s, 1); },
        [](displayio_group_t *s) { common_hal_displayio_group_set_hidden(s, true); },
        [](displayio_group_t *s) { common_hal_displayio_group_insert(s, 0, KO_OBJ_FROM_PTR(group())); },
    };
    for (auto change : changes) {
        ko_obj_t exc = catch_raise([&] { change(g); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(message_of(exc), "Read-only");
    }
    EXPECT_EQ(g->x, 3);
    EXPECT_EQ(common_hal_displayio_group_get_len(g), 0u);
    // Sorting bypasses the core: it still reorders a read-only group's members.
    displayio_group_t *member_a = group(1, 5, 0);
    displayio_group_t *member_b = group(1, 1, 0);
    // Inserting would raise, so the flag is lifted just long enough to add the members.
    g->readonly = false;
    common_hal_displayio_group_insert(g, 0, KO_OBJ_FROM_PTR(member_a));
    common_hal_displayio_group_insert(g, 1, KO_OBJ_FROM_PTR(member_b));
    g->readonly = true;
    ko_obj_t dest[3];
    ko_load_method(KO_OBJ_FROM_PTR(g), KO_QSTR_sort, dest);
    ko_obj_t key = ko_obj_new_qstr(KO_QSTR_key);
    ko_obj_t by_x = KO_OBJ_FROM_PTR(&key_x_obj);
    // The call array holds the method, its self, then the keyword name and value. The counts below
    // are 0 positional and 1 keyword, since self is not counted.
    ko_obj_t call[4] = {dest[0], dest[1], key, by_x};
    ko_call_method_n_kw(0, 1, call);
    // Ordered by x, the member at 1 now comes before the one at 5.
    EXPECT_EQ(common_hal_displayio_group_get(g, 0), KO_OBJ_FROM_PTR(member_b));
    EXPECT_EQ(common_hal_displayio_group_get(g, 1), KO_OBJ_FROM_PTR(member_a));
}

// A chain of nested groups: Python-side walks raise near the stack limit, refresh walks stop.
TEST_F(GroupTest, DeepNesting) {
    displayio_group_t *top = group();
    append(top, square(2, 0, 0));
    // Each pass wraps the previous top in a new group, giving 401 groups around one grid.
    for (int i = 0; i < 400; i++) {
        displayio_group_t *g = group();
        append(g, top);
        top = g;
    }
    TestScreen screen(4, 4);
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, top));
    screen.refresh();
    // Leaves 6 KiB above the present use, about 15 bytes for each of the 401 levels, so no
    // recursive walk can reach the bottom.
    ko_stack_set_limit(ko_cstack_usage() + 6 * 1024);
    screen.core.full_refresh = true;
    screen.refresh();
    EXPECT_EQ(screen.areas.size(), 1u);
    displayio_group_t *deeper = group();
    // The chain must stop being a root first, or the append would be refused for membership with a
    // ValueError before the depth mattered.
    ASSERT_TRUE(displayio_display_core_set_root_group(&screen.core, nullptr));
    ko_obj_t exc = catch_raise([&] { append(deeper, top); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    // The limit outlives this test, so it is raised again for whatever runs next.
    ko_stack_set_limit(256 * 1024);
}

}  // namespace
