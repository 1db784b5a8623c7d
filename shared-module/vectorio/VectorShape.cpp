// A shape as a layer in a display's group: its position, its dirty areas and its rendering.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/pixel_sink.h"

namespace {

// Places a shape on the display and draws it through the get_area and get_pixel functions of its
// ishape. Each change of position, transform, shader or visibility goes through set_dirty, which
// caches the new screen box in current_area and gathers the boxes left behind in
// ephemeral_dirty_area. A refresh then takes the areas to repaint from get_refresh_areas, has
// fill_area paint them, and calls finish_refresh to clear the dirty state. Painting maps each
// screen pixel back into shape coordinates, so _get_screen_area and screen_to_shape_coordinates
// must stay exact inverses.
vectorio_vector_shape_t *native_shape(ko_obj_t obj) {
    return static_cast<vectorio_vector_shape_t *>(KO_OBJ_TO_PTR(obj));
}

void check_bounds_and_set_x(vectorio_vector_shape_t *self, ko_int_t x) {
    self->x = static_cast<int16_t>(displayio_validate_position(x, KO_QSTR_x));
}

void check_bounds_and_set_y(vectorio_vector_shape_t *self, ko_int_t y) {
    self->y = static_cast<int16_t>(displayio_validate_position(y, KO_QSTR_y));
}

// Swaps the two axes of the box, which turns shape axes into screen axes under a transposing
// transform.
void area_transpose(displayio_area_t *area) {
    int16_t t = area->x1;
    area->x1 = area->y1;
    area->y1 = t;
    t = area->x2;
    area->x2 = area->y2;
    area->y2 = t;
}

int16_t mirrored(int16_t v) {
    // Used together with the origin moved back by 1, this reflects a box whose end is excluded.
    // For the span 0 to 4 at origin 10, the ends become 1 and -3, and added to 9 they give 10 and
    // 6. In order that is 6 to 10, where offset 0 lands on 9 and offset 3 on 6.
    return static_cast<int16_t>(1 - v);
}

// The shape's bounding rectangle on the display under the current transform and position. Along
// a mirrored axis shape offset s lands at origin - 1 - s.
void _get_screen_area(vectorio_vector_shape_t *self, displayio_area_t *out_area) {
    const displayio_buffer_transform_t *t = self->absolute_transform;
    self->ishape.get_area(self->ishape.shape, out_area);
    int32_t x, y;
    if (!t->transpose_xy) {
        // The sum is taken in 32 bits so that it cannot wrap before the clamped shift below. dx
        // and dy multiply the position only; the shape's own size is not scaled.
        x = static_cast<int16_t>(t->x) + t->dx * self->x;
        y = static_cast<int16_t>(t->y) + t->dy * self->y;
        if (t->dx <= 0) {
            x -= 1;
            out_area->x1 = mirrored(out_area->x1);
            out_area->x2 = mirrored(out_area->x2);
        }
        if (t->dy <= 0) {
            y -= 1;
            out_area->y1 = mirrored(out_area->y1);
            out_area->y2 = mirrored(out_area->y2);
        }
    } else {
        // With the axes swapped, the shape's y runs along the screen's x. The box is still in
        // shape axes at this point, so dx mirrors its y ends and dy its x ends, and the transpose
        // comes last.
        x = static_cast<int16_t>(t->x) + t->dx * self->y;
        y = static_cast<int16_t>(t->y) + t->dy * self->x;
        if (t->dx <= 0) {
            x -= 1;
            out_area->y1 = mirrored(out_area->y1);
            out_area->y2 = mirrored(out_area->y2);
        }
        if (t->dy <= 0) {
            y -= 1;
            out_area->x1 = mirrored(out_area->x1);
            out_area->x2 = mirrored(out_area->x2);
        }
        area_transpose(out_area);
    }
    // Mirroring leaves the ends in reverse order, so they are put in order before the box is
    // moved.
    displayio_area_canon(out_area);
    // A shape that reaches past the 16-bit range stops at its end, off every display.
    displayio_area_shift_clamped(out_area, x, y);
}

void screen_to_shape_coordinates(vectorio_vector_shape_t *self, uint16_t x, uint16_t y, int16_t *out_shape_x,
                                 int16_t *out_shape_y) {
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int16_t sx, sy;
    if (!t->transpose_xy) {
        // The cast to int16 undoes the unsigned passing of x: a screen x of -3 arrives as 65533
        // and comes out as -3 again when the origin is 0.
        sx = static_cast<int16_t>(x - t->x - t->dx * self->x);
        sy = static_cast<int16_t>(y - t->y - t->dy * self->y);
        if (t->dx <= 0) {
            // Undoes the mirroring. With t->x 100, dx -1 and the shape at x 10, screen x 88 gives
            // 88 - 100 + 10 = -2, and then 2 - 1 = 1. In the other direction, offset 1 lands on 90
            // - 1 - 1 = 88.
            sx = static_cast<int16_t>(-sx - 1);
        }
        if (t->dy <= 0) {
            sy = static_cast<int16_t>(-sy - 1);
        }
    } else {
        // The shape's x is read from the screen's y here, so dy decides whether sx is mirrored and
        // dx whether sy is.
        sx = static_cast<int16_t>(y - t->y - t->dy * self->x);
        sy = static_cast<int16_t>(x - t->x - t->dx * self->y);
        if (t->dx <= 0) {
            sy = static_cast<int16_t>(-sy - 1);
        }
        if (t->dy <= 0) {
            sx = static_cast<int16_t>(-sx - 1);
        }
    }
    *out_shape_x = sx;
    *out_shape_y = sy;
}

bool shader_needs_refresh(ko_obj_t shader) {
    if (ko_obj_is_exact_type(shader, &displayio_palette_type)) {
        return displayio_palette_needs_refresh(static_cast<displayio_palette_t *>(KO_OBJ_TO_PTR(shader)));
    }
    if (ko_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        return displayio_colorconverter_needs_refresh(static_cast<displayio_colorconverter_t *>(KO_OBJ_TO_PTR(shader)));
    }
    // A shader of another type never causes a redraw by itself.
    return false;
}

void push(displayio_area_t *area, displayio_area_t **tail) {
    // The area goes to the front of the list, so *tail is its first entry. The areas linked are
    // the shape's own fields, not copies, and must stay unchanged until the refresh has used them.
    area->next = *tail;
    *tail = area;
}

}  // namespace

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
                                                ko_obj_t pixel_shader, int32_t x, int32_t y) {
    check_bounds_and_set_x(self, x);
    check_bounds_and_set_y(self, y);
    self->pixel_shader = pixel_shader;
    self->ishape = ishape;
    self->absolute_transform = &null_transform;
    // Equal x ends make the area empty: nothing has been left behind yet.
    self->ephemeral_dirty_area.x1 = self->ephemeral_dirty_area.x2;
    self->ephemeral_dirty_area.next = nullptr;
    self->current_area_dirty = true;
    // This comes last because it reads the position, the ishape and the transform set above.
    _get_screen_area(self, &self->current_area);
}

ko_int_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self) {
    return self->x;
}

void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, ko_int_t x) {
    // Setting the same position again returns early and costs no redraw.
    if (x == self->x) {
        return;
    }
    check_bounds_and_set_x(self, x);
    common_hal_vectorio_vector_shape_set_dirty(KO_OBJ_FROM_PTR(self));
}

ko_int_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self) {
    return self->y;
}

void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, ko_int_t y) {
    if (y == self->y) {
        return;
    }
    check_bounds_and_set_y(self, y);
    common_hal_vectorio_vector_shape_set_dirty(KO_OBJ_FROM_PTR(self));
}

ko_obj_t common_hal_vectorio_vector_shape_get_location(vectorio_vector_shape_t *self) {
    ko_obj_t pair[2] = {ko_obj_new_small_int(self->x), ko_obj_new_small_int(self->y)};
    return ko_obj_new_tuple(2, pair);
}

void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, ko_obj_t xy) {
    if (!ko_obj_is_tuple_compatible(xy)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), KO_QSTR_location, KO_QSTR_tuple,
                                static_cast<qstr>(ko_obj_get_type(xy)->name));
    }
    size_t len;
    ko_obj_t *items;
    ko_obj_tuple_get(xy, &len, &items);
    ko_arg_validate_length(len, 2, KO_QSTR_location);
    // Both items are converted before either is stored, so an item that is not an integer leaves
    // the position unchanged.
    ko_int_t x = ko_arg_validate_type_int(items[0], KO_QSTR_x);
    ko_int_t y = ko_arg_validate_type_int(items[1], KO_QSTR_y);
    bool changed = false;
    if (x != self->x) {
        check_bounds_and_set_x(self, x);
        changed = true;
    }
    if (y != self->y) {
        check_bounds_and_set_y(self, y);
        changed = true;
    }
    // One call covers both axes, so a diagonal move leaves one old box behind and not a further
    // one for the halfway position.
    if (changed) {
        common_hal_vectorio_vector_shape_set_dirty(KO_OBJ_FROM_PTR(self));
    }
}

ko_int_t common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self) {
    return self->hidden;
}

void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    self->hidden = hidden;
    // The box stays the same, but it has to be repainted: fill_area skips a hidden shape, and what
    // lies beneath must show in its place.
    common_hal_vectorio_vector_shape_set_dirty(KO_OBJ_FROM_PTR(self));
}

ko_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self) {
    return self->pixel_shader;
}

void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, ko_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    common_hal_vectorio_vector_shape_set_dirty(KO_OBJ_FROM_PTR(self));
}

bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, ko_int_t x, ko_int_t y) {
    // Called only for the range check, which must pass before the casts to 16 bits below.
    displayio_validate_position(x, KO_QSTR_x);
    displayio_validate_position(y, KO_QSTR_y);
    int16_t sx, sy;
    screen_to_shape_coordinates(self, static_cast<uint16_t>(x), static_cast<uint16_t>(y), &sx, &sy);
    // Tests the shape alone: a hidden shape, or a pixel that the shader makes transparent, still
    // counts as contained.
    return self->ishape.get_pixel(self->ishape.shape, sx, sy) != 0;
}

void common_hal_vectorio_vector_shape_set_dirty(ko_obj_t vector_shape) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    displayio_area_t now;
    _get_screen_area(self, &now);
    // current_area still holds the box from before the change, so it is saved as left behind
    // before it is overwritten. Several moves between refreshes add up: a shape 4 wide going from
    // x 0 to 10 to 20 leaves 0 to 14 to repaint and has 20 to 24 as its current box.
    if (!displayio_area_equal(&now, &self->current_area)) {
        displayio_area_union(&self->current_area, &self->ephemeral_dirty_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&now, &self->current_area);
    }
    // Set even when the box is unchanged, since a new colour or shader alters pixels without
    // moving them.
    self->current_area_dirty = true;
}

bool vectorio_vector_shape_get_dirty_area(ko_obj_t vector_shape, displayio_area_t *out_area) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    // The current box is included even when nothing has changed, and the result is true in each
    // case.
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out_area);
    return true;
}

void vectorio_vector_shape_update_transform(ko_obj_t vector_shape,
                                            const displayio_buffer_transform_t *group_transform) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    // Only the pointer is kept, so the transform must outlive its use here. Since current_area is
    // cached, this has to be called again after the transform's contents change.
    self->absolute_transform = group_transform == nullptr ? &null_transform : group_transform;
    common_hal_vectorio_vector_shape_set_dirty(vector_shape);
}

bool vectorio_vector_shape_set_in_group(ko_obj_t vector_shape, bool in_group) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    bool was = self->in_group;
    self->in_group = in_group;
    // The previous state is returned, so a caller can tell whether the shape was already in a
    // group.
    return was;
}

displayio_area_t *vectorio_vector_shape_get_refresh_areas(ko_obj_t vector_shape, displayio_area_t *tail) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    displayio_area_t *dirty = &self->ephemeral_dirty_area;
    displayio_area_t *current = &self->current_area;
    bool redraw = self->current_area_dirty || shader_needs_refresh(self->pixel_shader);
    if (redraw && !displayio_area_empty(dirty)) {
        displayio_area_t overlap, joined;
        uint32_t overlap_size =
            displayio_area_compute_overlap(dirty, current, &overlap) ? displayio_area_size(&overlap) : 0;
        displayio_area_union(dirty, current, &joined);
        uint32_t union_size = displayio_area_size(&joined);
        uint32_t current_size = displayio_area_size(current);
        uint32_t dirty_size = displayio_area_size(dirty);
        // Pixels of the joined rectangle that neither area covers: worth one area when few.
        uint32_t waste = union_size - dirty_size - current_size + overlap_size;
        if (waste <= (dirty_size < current_size ? dirty_size : current_size)) {
            // The joined box contains the current one, so pushing dirty alone repaints both.
            displayio_area_copy(&joined, dirty);
        } else {
            push(current, &tail);
        }
        push(dirty, &tail);
    } else if (redraw) {
        // The redraw may come from the shader alone. Without the flag, finish_refresh would return
        // early and never finish the shader's refresh, and the shape would be redrawn each time.
        self->current_area_dirty = true;
        push(current, &tail);
    } else if (!displayio_area_empty(dirty)) {
        push(dirty, &tail);
    }
    return tail;
}

void vectorio_vector_shape_finish_refresh(ko_obj_t vector_shape) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    // With nothing reported for repainting, the shader is left alone too.
    if (displayio_area_empty(&self->ephemeral_dirty_area) && !self->current_area_dirty) {
        return;
    }
    self->ephemeral_dirty_area.x1 = self->ephemeral_dirty_area.x2;
    self->ephemeral_dirty_area.next = nullptr;
    self->current_area_dirty = false;
    // The link belongs to the list of the refresh just ended and must not lead into the next one.
    self->current_area.next = nullptr;
    ko_obj_t shader = self->pixel_shader;
    if (ko_obj_is_exact_type(shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(static_cast<displayio_palette_t *>(KO_OBJ_TO_PTR(shader)));
    } else if (ko_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_finish_refresh(static_cast<displayio_colorconverter_t *>(KO_OBJ_TO_PTR(shader)));
    }
}

bool vectorio_vector_shape_fill_area(ko_obj_t vector_shape, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    vectorio_vector_shape_t *self = native_shape(vector_shape);
    if (self->hidden) {
        return false;
    }
    displayio_area_t overlap;
    // The cached box limits the work, so a shape whose box is out of date would be cut off at its
    // old place.
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    // True is returned only when the shape's box spans the whole requested area and no pixel of it
    // turns out to be empty or transparent. The loop can only clear the flag.
    bool full_coverage = displayio_area_equal(&overlap, area);
    uint32_t linestride_px = displayio_area_width(area);
    displayio_pixel_sink_t sink = {colorspace->depth, colorspace->pixels_in_byte_share_row,
                                   colorspace->reverse_pixels_in_byte, linestride_px, buffer};
    bool palette = ko_obj_is_exact_type(self->pixel_shader, &displayio_palette_type);
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        uint32_t row_start = static_cast<uint32_t>(y - area->y1) * linestride_px;
        for (int32_t x = overlap.x1; x < overlap.x2; x++) {
            // Pixels are numbered row by row within the requested area, and mask has one bit for
            // each. In an area 20 wide, the pixel 5 across and 2 down is 45: word 1, bit 13.
            uint32_t pixel_index = row_start + static_cast<uint32_t>(x - area->x1);
            uint32_t bit = 1u << (pixel_index & 31);
            // A set bit means that the pixel is already painted, so it is kept. It does not count
            // against full coverage.
            if (mask[pixel_index >> 5] & bit) {
                continue;
            }
            int16_t sx, sy;
            screen_to_shape_coordinates(self, static_cast<uint16_t>(x), static_cast<uint16_t>(y), &sx, &sy);
            uint32_t value = self->ishape.get_pixel(self->ishape.shape, sx, sy);
            if (value == 0) {
                full_coverage = false;
                continue;
            }
            // The stored colour index is one higher than the real one, so 1 is taken off for the
            // shader. The screen position goes along with it.
            displayio_input_pixel_t input = {value - 1, static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0, 0};
            displayio_output_pixel_t output = {0, true};
            if (palette) {
                displayio_palette_get_color(static_cast<displayio_palette_t *>(KO_OBJ_TO_PTR(self->pixel_shader)),
                                            colorspace, &input, &output);
            } else {
                displayio_colorconverter_convert(
                    static_cast<displayio_colorconverter_t *>(KO_OBJ_TO_PTR(self->pixel_shader)), colorspace, &input,
                    &output);
            }
            // The mask bit stays clear for a transparent pixel, so a layer drawn later can still
            // fill it.
            if (!output.opaque) {
                full_coverage = false;
                continue;
            }
            mask[pixel_index >> 5] |= bit;
            sink.store(pixel_index, output.pixel);
        }
    }
    return full_coverage;
}

// The entries are matched by position, so their order must follow the fields of
// vectorio_draw_protocol_impl_t.
const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl = {
    vectorio_vector_shape_fill_area,         vectorio_vector_shape_get_dirty_area,
    vectorio_vector_shape_update_transform,  vectorio_vector_shape_finish_refresh,
    vectorio_vector_shape_get_refresh_areas, common_hal_vectorio_vector_shape_set_dirty,
    vectorio_vector_shape_set_in_group,
};
