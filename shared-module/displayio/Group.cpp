// Groups: a list of layers with a position, scale and hidden flag, rendered and refreshed as one.
#include "shared-bindings/displayio/Group.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/proto.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/vectorio/__init__.h"

namespace {

// A group's members are a mix of shapes, TileGrids, nested groups and subclasses of these. Each
// walk over the members calls layer_of to find the kind and then switches on it; LAYER_OTHER is
// skipped in the walks and refused in add_layer.
enum layer_kind_t { LAYER_SHAPE, LAYER_TILEGRID, LAYER_GROUP, LAYER_OTHER };

struct layer_t {
    layer_kind_t kind;
    void *native;  // the shape object, or the TileGrid or Group record
    // Set only for LAYER_SHAPE, where each operation goes through this function table; null for
    // the other kinds.
    const vectorio_draw_protocol_impl_t *shape;
};

// The draw protocol is asked first, so an object that offers it is treated as a shape. The casts
// to a native base also accept Python subclasses and give the native record inside them.
layer_t layer_of(ko_obj_t obj) {
    auto draw = static_cast<const vectorio_draw_protocol_t *>(ko_proto_get(KO_QSTR_protocol_draw, obj));
    if (draw != nullptr) {
        return {LAYER_SHAPE, draw->draw_get_protocol_self(obj), draw->draw_protocol_impl};
    }
    ko_obj_t native = ko_obj_cast_to_native_base(obj, &displayio_tilegrid_type);
    if (native != KO_OBJ_NULL) {
        return {LAYER_TILEGRID, native, nullptr};
    }
    native = ko_obj_cast_to_native_base(obj, &displayio_group_type);
    if (native != KO_OBJ_NULL) {
        return {LAYER_GROUP, native, nullptr};
    }
    return {LAYER_OTHER, nullptr, nullptr};
}

displayio_tilegrid_t *as_tilegrid(const layer_t &layer) {
    return static_cast<displayio_tilegrid_t *>(layer.native);
}

displayio_group_t *as_group(const layer_t &layer) {
    return static_cast<displayio_group_t *>(layer.native);
}

// Does no range check: index must be below the list's current length.
ko_obj_t member(const displayio_group_t *self, size_t i) {
    return self->members->items[i];
}

// Refresh walks run from the display and may not raise: near the stack limit they go no deeper.
bool stack_has_room(void) {
    return ko_cstack_usage() < KO_STATE_THREAD(stack_limit);
}

// The limits are symmetric, so a mirrored axis with a negative step saturates at the same size as
// a plain one.
int8_t saturate_step(int32_t step) {
    return static_cast<int8_t>(step > 127 ? 127 : step < -127 ? -127 : step);
}

// The group's absolute transform from its parent's and its own position and scale.
void compose_transform(displayio_group_t *self) {
    const displayio_buffer_transform_t *p = &self->parent_transform;
    displayio_buffer_transform_t *abs = &self->absolute_transform;
    // Under a transposed parent the group's own y moves it along the parent's x axis, and its x
    // along the parent's y axis.
    int32_t u = p->transpose_xy ? self->y : self->x;
    int32_t v = p->transpose_xy ? self->x : self->y;
    // Positions are signed 16-bit values held in the transform's 16 bits; a sum past that range is
    // held at its end (off every display) rather than wrapped onto the display.
    abs->x = static_cast<uint16_t>(displayio_clamp16(static_cast<int16_t>(p->x) + p->dx * u));
    abs->y = static_cast<uint16_t>(displayio_clamp16(static_cast<int16_t>(p->y) + p->dy * v));
    // With a parent at x = 10 and dx = 2, a group at x = 5 with scale 3 gets an absolute x of 10 +
    // 2 * 5 = 20 and a dx of 6. Its own scale affects its members but not its own position.
    abs->dx = saturate_step(p->dx * static_cast<int32_t>(self->scale));
    abs->dy = saturate_step(p->dy * static_cast<int32_t>(self->scale));
    uint32_t scale = static_cast<uint32_t>(p->scale) * self->scale;
    abs->scale = static_cast<uint8_t>(scale > 127 ? 127 : scale);
    abs->transpose_xy = p->transpose_xy;
    abs->mirror_x = p->mirror_x;
    abs->mirror_y = p->mirror_y;
}

void update_child_transforms(displayio_group_t *self) {
    // A detached group has no valid place to pass down. Its members get their transforms when
    // displayio_group_update_transform attaches it and calls this again.
    if (!self->in_group) {
        return;
    }
    for (size_t i = 0; i < self->members->len; i++) {
        layer_t layer = layer_of(member(self, i));
        switch (layer.kind) {
            case LAYER_SHAPE: layer.shape->draw_update_transform(layer.native, &self->absolute_transform); break;
            case LAYER_TILEGRID:
                displayio_tilegrid_update_transform(as_tilegrid(layer), &self->absolute_transform);
                break;
            case LAYER_GROUP: displayio_group_update_transform(as_group(layer), &self->absolute_transform); break;
            case LAYER_OTHER: break;
        }
    }
}

void pass_hidden(displayio_group_t *self, bool hidden) {
    for (size_t i = 0; i < self->members->len; i++) {
        layer_t layer = layer_of(member(self, i));
        switch (layer.kind) {
            // Shapes are not told the hidden state, only marked dirty so that their area is
            // redrawn. What hides them is displayio_group_fill_area, which returns early for a
            // hidden group.
            case LAYER_SHAPE: layer.shape->draw_set_dirty(layer.native); break;
            case LAYER_TILEGRID: displayio_tilegrid_set_hidden_by_parent(as_tilegrid(layer), hidden); break;
            case LAYER_GROUP: displayio_group_set_hidden_by_parent(as_group(layer), hidden); break;
            case LAYER_OTHER: break;
        }
    }
}

// Whether target is root or lies anywhere below it.
bool subtree_holds(displayio_group_t *root, displayio_group_t *target) {
    ko_cstack_check();
    if (root == target) {
        return true;
    }
    for (size_t i = 0; i < root->members->len; i++) {
        layer_t layer = layer_of(member(root, i));
        if (layer.kind == LAYER_GROUP && subtree_holds(as_group(layer), target)) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void raise_in_group(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("Layer already in a group"));
}

// Claims the layer and gives it this group's transform and hidden state, but does not touch the
// member list; the caller stores it there. The checks come before the layer is changed, so a
// refused layer keeps its state.
void add_layer(displayio_group_t *self, ko_obj_t obj) {
    displayio_group_check_readonly(self);
    layer_t layer = layer_of(obj);
    bool hidden = self->hidden || self->hidden_by_parent;
    switch (layer.kind) {
        case LAYER_SHAPE:
            // The call both tests and claims: a true result means the shape was already in a
            // group.
            if (layer.shape->draw_set_in_group(layer.native, true)) {
                raise_in_group();
            }
            layer.shape->draw_update_transform(layer.native, &self->absolute_transform);
            return;
        case LAYER_TILEGRID: {
            ko_obj_assert_native_inited(KO_OBJ_FROM_PTR(layer.native));
            displayio_tilegrid_t *grid = as_tilegrid(layer);
            if (grid->in_group) {
                raise_in_group();
            }
            grid->in_group = true;
            displayio_tilegrid_update_transform(grid, &self->absolute_transform);
            displayio_tilegrid_set_hidden_by_parent(grid, hidden);
            return;
        }
        case LAYER_GROUP: {
            ko_obj_assert_native_inited(KO_OBJ_FROM_PTR(layer.native));
            displayio_group_t *group = as_group(layer);
            // A group may not hold itself, directly or below.
            if (group->in_group || subtree_holds(group, self)) {
                raise_in_group();
            }
            group->in_group = true;
            displayio_group_update_transform(group, &self->absolute_transform);
            displayio_group_set_hidden_by_parent(group, hidden);
            return;
        }
        case LAYER_OTHER: break;
    }
    ko_raise_ValueError(KO_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Detaches the member and records the screen area it leaves behind. The list is not changed here,
// so the caller must drop or replace the entry afterwards.
void remove_layer(displayio_group_t *self, size_t index) {
    displayio_group_check_readonly(self);
    layer_t layer = layer_of(member(self, index));
    displayio_area_t area;
    bool rendered_last_frame = false;
    switch (layer.kind) {
        case LAYER_SHAPE:
            // The area has to be fetched before the transform is taken away and the shape
            // released.
            rendered_last_frame = layer.shape->draw_get_dirty_area(layer.native, &area);
            layer.shape->draw_update_transform(layer.native, nullptr);
            layer.shape->draw_set_in_group(layer.native, false);
            break;
        case LAYER_TILEGRID:
            as_tilegrid(layer)->in_group = false;
            rendered_last_frame = displayio_tilegrid_get_previous_area(as_tilegrid(layer), &area);
            displayio_tilegrid_update_transform(as_tilegrid(layer), nullptr);
            break;
        case LAYER_GROUP:
            as_group(layer)->in_group = false;
            rendered_last_frame = displayio_group_get_previous_area(as_group(layer), &area);
            displayio_group_update_transform(as_group(layer), nullptr);
            break;
        case LAYER_OTHER: break;
    }
    // Nothing of the layer was on the display, so there is nothing to clear.
    if (!rendered_last_frame) {
        return;
    }
    // dirty_area counts only while item_removed is set. The first removal since a refresh
    // overwrites the old area, and later ones widen it to cover them all.
    if (self->item_removed) {
        displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
    } else {
        displayio_area_copy(&area, &self->dirty_area);
    }
    self->item_removed = true;
}

// Room for one more member, taken before any layer changes so that the insert cannot fail after.
void reserve_member(displayio_group_t *self) {
    size_t len = self->members->len;
    // The placeholder makes the list grow, and cutting the length back hides it again while the
    // room remains for the real insert.
    ko_obj_list_append(KO_OBJ_FROM_PTR(self->members), ko_const_none);
    ko_obj_list_set_len(KO_OBJ_FROM_PTR(self->members), len);
}

}  // namespace

void displayio_group_check_readonly(displayio_group_t *self) {
    if (self->readonly) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Read-only"));
    }
}

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, ko_int_t x, ko_int_t y) {
    ko_obj_list_t *members = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(ko_obj_new_list(0, nullptr)));
    displayio_group_construct(self, members, scale, x, y);
}

// Takes the member list from the caller, which allows a list made elsewhere. As readonly is
// cleared here, a group meant to be read-only must be marked after this call.
void displayio_group_construct(displayio_group_t *self, ko_obj_list_t *members, uint32_t scale, ko_int_t x,
                               ko_int_t y) {
    self->x = static_cast<int16_t>(x);
    self->y = static_cast<int16_t>(y);
    self->members = members;
    self->scale = static_cast<uint16_t>(scale);
    self->item_removed = false;
    self->in_group = false;
    self->readonly = false;
}

bool common_hal_displayio_group_get_hidden(displayio_group_t *self) {
    return self->hidden;
}

void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    // Setting the present value returns before the read-only check, so it does not raise even on a
    // read-only group. The scale, x and y setters do the same.
    if (self->hidden == hidden) {
        return;
    }
    displayio_group_check_readonly(self);
    self->hidden = hidden;
    // The members are already hidden through the parent, so only the flag changes. Once the parent
    // shows this group again, set_hidden_by_parent looks at the flag and passes the news on if
    // needed.
    if (self->hidden_by_parent) {
        return;
    }
    pass_hidden(self, hidden);
}

void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    ko_cstack_check();
    if (self->hidden_by_parent == hidden) {
        return;
    }
    displayio_group_check_readonly(self);
    self->hidden_by_parent = hidden;
    // Hidden by its own flag, the group keeps its members hidden whatever the parent does. Two
    // flags are needed so that showing the parent does not reveal a group the program hid itself.
    if (self->hidden) {
        return;
    }
    pass_hidden(self, hidden);
}

uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) {
    return self->scale;
}

void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    if (self->scale == scale) {
        return;
    }
    displayio_group_check_readonly(self);
    self->scale = static_cast<uint16_t>(scale);
    // The absolute transform must be recomputed before the members are updated, because they
    // derive theirs from it.
    compose_transform(self);
    update_child_transforms(self);
}

ko_int_t common_hal_displayio_group_get_x(displayio_group_t *self) {
    return self->x;
}

void common_hal_displayio_group_set_x(displayio_group_t *self, ko_int_t x) {
    if (self->x == static_cast<int16_t>(x)) {
        return;
    }
    displayio_group_check_readonly(self);
    self->x = static_cast<int16_t>(x);
    compose_transform(self);
    update_child_transforms(self);
}

ko_int_t common_hal_displayio_group_get_y(displayio_group_t *self) {
    return self->y;
}

void common_hal_displayio_group_set_y(displayio_group_t *self, ko_int_t y) {
    if (self->y == static_cast<int16_t>(y)) {
        return;
    }
    displayio_group_check_readonly(self);
    self->y = static_cast<int16_t>(y);
    compose_transform(self);
    update_child_transforms(self);
}

void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, ko_obj_t layer) {
    // Before the room: a read-only group's member list may be static and cannot grow.
    displayio_group_check_readonly(self);
    reserve_member(self);
    // Raises for a layer that is refused, and then the list still has its old members. The list
    // entry is made only once the layer is claimed.
    add_layer(self, layer);
    ko_obj_list_insert(KO_OBJ_FROM_PTR(self->members), index, layer);
}

ko_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    // Must come before the pop, since it reads the member from the list by index.
    remove_layer(self, index);
    return ko_obj_list_pop(KO_OBJ_FROM_PTR(self->members), index);
}

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, ko_obj_t layer) {
    // The new layer is claimed first, so if it is refused the old one stays in place. Putting a
    // member back into its own slot is refused too, because it is already in a group.
    add_layer(self, layer);
    remove_layer(self, index);
    self->members->items[index] = layer;
}

ko_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) {
    return member(self, index);
}

size_t common_hal_displayio_group_get_len(displayio_group_t *self) {
    return self->members->len;
}

ko_int_t common_hal_displayio_group_index(displayio_group_t *self, ko_obj_t layer) {
    ko_obj_t args[2] = {KO_OBJ_FROM_PTR(self->members), layer};
    // Over a copy: a layer's __eq__ may change the group.
    size_t len = self->members->len;
    return ko_obj_small_int_value(ko_seq_index_obj(ko_obj_copy_items(len, self->members->items), len, 2, args));
}

// Attaches the group below a transform and passes the result down the tree; null detaches it.
// Detaching leaves the members' own in_group flags and transforms alone, as they still belong to
// this group, and the next attach recomputes their transforms.
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent_transform) {
    ko_cstack_check();
    self->in_group = parent_transform != nullptr;
    if (parent_transform == nullptr) {
        return;
    }
    self->parent_transform = *parent_transform;
    compose_transform(self);
    update_child_transforms(self);
}

// Joins the areas of all members that report one, and the area of members removed since the last
// refresh. Returns false when there is none, and then out is not written.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out) {
    ko_cstack_check();
    bool first = true;
    for (size_t i = 0; i < self->members->len; i++) {
        layer_t layer = layer_of(member(self, i));
        displayio_area_t area;
        bool drawn = false;
        switch (layer.kind) {
            case LAYER_SHAPE: drawn = layer.shape->draw_get_dirty_area(layer.native, &area); break;
            case LAYER_TILEGRID: drawn = displayio_tilegrid_get_previous_area(as_tilegrid(layer), &area); break;
            case LAYER_GROUP: drawn = displayio_group_get_previous_area(as_group(layer), &area); break;
            case LAYER_OTHER: break;
        }
        if (!drawn) {
            continue;
        }
        // The first area is copied because out holds nothing usable yet; joining with it would
        // bring in stray corners.
        if (first) {
            displayio_area_copy(&area, out);
            first = false;
        } else {
            displayio_area_union(out, &area, out);
        }
    }
    if (self->item_removed) {
        if (first) {
            displayio_area_copy(&self->dirty_area, out);
            first = false;
        } else {
            displayio_area_union(out, &self->dirty_area, out);
        }
    }
    return !first;
}

// Builds a linked list by putting areas in front of tail and returns the new head. The nodes are
// the records' own areas, so no memory is allocated. Removed members' area goes in first and so
// ends up behind the areas of the current members.
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    if (self->item_removed) {
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    for (size_t i = self->members->len; i-- > 0;) {
        layer_t layer = layer_of(member(self, i));
        switch (layer.kind) {
            case LAYER_SHAPE: tail = layer.shape->draw_get_refresh_areas(layer.native, tail); break;
            case LAYER_TILEGRID:
                if (!displayio_tilegrid_get_rendered_hidden(as_tilegrid(layer))) {
                    tail = displayio_tilegrid_get_refresh_areas(as_tilegrid(layer), tail);
                }
                break;
            case LAYER_GROUP:
                // A group too deep for the stack is left out of this refresh, and its tail passes
                // through unchanged.
                if (stack_has_room()) {
                    tail = displayio_group_get_refresh_areas(as_group(layer), tail);
                }
                break;
            case LAYER_OTHER: break;
        }
    }
    return tail;
}

// Draws from the last member, which lies on top, down to the first. The shared mask goes to each
// layer in turn, and a true result means the area is fully covered, so the layers below need not
// be drawn.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Testing the group's own flag is enough: a group hidden by its parent is not reached, as the
    // walk has already stopped at that parent.
    if (self->hidden) {
        return false;
    }
    for (size_t i = self->members->len; i-- > 0;) {
        // A member's on-disk bitmap may run Python code that takes members out of the group.
        if (i >= self->members->len) {
            continue;
        }
        layer_t layer = layer_of(member(self, i));
        bool covered = false;
        switch (layer.kind) {
            case LAYER_SHAPE:
                covered = layer.shape->draw_fill_area(layer.native, colorspace, area, mask, buffer);
                break;
            case LAYER_TILEGRID:
                covered = displayio_tilegrid_fill_area(as_tilegrid(layer), colorspace, area, mask, buffer);
                break;
            case LAYER_GROUP:
                // Without stack room the nested group counts as not covering, so the layers below
                // it are still drawn.
                covered =
                    stack_has_room() && displayio_group_fill_area(as_group(layer), colorspace, area, mask, buffer);
                break;
            case LAYER_OTHER: break;
        }
        if (covered) {
            return true;
        }
    }
    return false;
}

// Closes a refresh: forgets the area of removed members and lets each member reset its own state.
// It must run after the areas have been drawn, because later refreshes no longer report the
// removed area.
void displayio_group_finish_refresh(displayio_group_t *self) {
    self->item_removed = false;
    for (size_t i = self->members->len; i-- > 0;) {
        layer_t layer = layer_of(member(self, i));
        switch (layer.kind) {
            case LAYER_SHAPE: layer.shape->draw_finish_refresh(layer.native); break;
            case LAYER_TILEGRID: displayio_tilegrid_finish_refresh(as_tilegrid(layer)); break;
            case LAYER_GROUP:
                if (stack_has_room()) {
                    displayio_group_finish_refresh(as_group(layer));
                }
                break;
            case LAYER_OTHER: break;
        }
    }
}
