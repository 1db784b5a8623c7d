// What the vectorio shapes share as Python objects: the shader check, the shape record and the
// position, hidden, location and pixel_shader properties.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/map.h"
#include "py/objdict.h"
#include "py/proto.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/util.h"
#include "shared-bindings/vectorio/Circle.h"
#include "shared-bindings/vectorio/Polygon.h"
#include "shared-bindings/vectorio/Rectangle.h"

// Builds the drawable record behind a circle, rectangle or polygon and defines the Python
// properties that the shapes share. vectorio_vector_shape_make_new checks the shader, picks the
// geometry functions by the shape's type and connects the shape's change notification to the new
// record. Each property accessor receives the Python-visible shape, finds its record through
// shape_of and calls the matching common_hal operation. The shader check runs both at creation and
// on assignment; it compares exact types, so an instance of a Palette subclass is refused too.
void vectorio_vector_shape_validate_pixel_shader(ko_obj_t pixel_shader) {
    if (!ko_obj_is_exact_type(pixel_shader, &displayio_palette_type) &&
        !ko_obj_is_exact_type(pixel_shader, &displayio_colorconverter_type)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported %q type"), KO_QSTR_pixel_shader);
    }
}

// Both type checks come before the allocation, so an unsupported shader or shape raises with no
// record created and no notification hooked up. The shape tests are exact as well, so the caller
// has to pass the native shape object rather than an instance of a Python subclass.
ko_obj_t vectorio_vector_shape_make_new(ko_obj_t shape, ko_obj_t pixel_shader, int32_t x, int32_t y) {
    vectorio_vector_shape_validate_pixel_shader(pixel_shader);
    vectorio_ishape_t ishape;
    void (*set_on_dirty)(void *shape, vectorio_event_t on_dirty);
    if (ko_obj_is_exact_type(shape, &vectorio_polygon_type)) {
        // Pairs the shape with its own area and pixel functions, so code that holds the ishape can
        // query the geometry without knowing which kind of shape it is. A new kind of shape needs
        // a branch here that sets both ishape and set_on_dirty.
        ishape = {shape, common_hal_vectorio_polygon_get_area, common_hal_vectorio_polygon_get_pixel};
        set_on_dirty = common_hal_vectorio_polygon_set_on_dirty;
    } else if (ko_obj_is_exact_type(shape, &vectorio_rectangle_type)) {
        ishape = {shape, common_hal_vectorio_rectangle_get_area, common_hal_vectorio_rectangle_get_pixel};
        set_on_dirty = common_hal_vectorio_rectangle_set_on_dirty;
    } else if (ko_obj_is_exact_type(shape, &vectorio_circle_type)) {
        ishape = {shape, common_hal_vectorio_circle_get_area, common_hal_vectorio_circle_get_pixel};
        set_on_dirty = common_hal_vectorio_circle_set_on_dirty;
    } else {
        // The raise does not return, so ishape and set_on_dirty are set on every path that reaches
        // the allocation.
        ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported %q type"), KO_QSTR_shape);
    }
    vectorio_vector_shape_t *self = ko_obj_malloc(vectorio_vector_shape_t, &vectorio_vector_shape_type);
    common_hal_vectorio_vector_shape_construct(self, ishape, pixel_shader, x, y);
    // Hooked up last, because from here on a change to the shape can call set_dirty on the record,
    // which must be constructed by then. The event carries the record together with the function
    // to call.
    set_on_dirty(KO_OBJ_TO_PTR(shape), {KO_OBJ_FROM_PTR(self), common_hal_vectorio_vector_shape_set_dirty});
    return KO_OBJ_FROM_PTR(self);
}

// The empty locals dictionary gives the record's own type no Python members; the property objects
// below are meant for the shape classes.
KO_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, KO_QSTR_VectorShape, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &ko_const_empty_dict_obj);

// The VectorShape of a shape object, found through its draw protocol.
static vectorio_vector_shape_t *shape_of(ko_obj_t wrapper_shape) {
    // Raises when the object's type has no draw protocol, so the accessors need no type check of
    // their own.
    auto draw =
        static_cast<const vectorio_draw_protocol_t *>(ko_proto_get_or_throw(KO_QSTR_protocol_draw, wrapper_shape));
    // The protocol maps the wrapper to its record, which lets one set of accessors serve all the
    // shape classes.
    return static_cast<vectorio_vector_shape_t *>(KO_OBJ_TO_PTR(draw->draw_get_protocol_self(wrapper_shape)));
}

static ko_obj_t vectorio_vector_shape_obj_contains(ko_obj_t wrapper_shape, ko_obj_t x_obj, ko_obj_t y_obj) {
    // Both coordinates are converted before the shape is looked up, so a value that is not an
    // integer raises before any hit test.
    ko_int_t x = ko_obj_get_int(x_obj);
    ko_int_t y = ko_obj_get_int(y_obj);
    return ko_obj_new_bool(common_hal_vectorio_vector_shape_contains(shape_of(wrapper_shape), x, y));
}
KO_DEFINE_CONST_FUN_OBJ_3(vectorio_vector_shape_contains_obj, vectorio_vector_shape_obj_contains);

static ko_obj_t vectorio_vector_shape_obj_get_x(ko_obj_t wrapper_shape) {
    return ko_obj_new_small_int(common_hal_vectorio_vector_shape_get_x(shape_of(wrapper_shape)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_vector_shape_get_x_obj, vectorio_vector_shape_obj_get_x);

static ko_obj_t vectorio_vector_shape_obj_set_x(ko_obj_t wrapper_shape, ko_obj_t value) {
    // The value is converted and the record found before the setter runs, so a bad value raises
    // and leaves the position as it was.
    common_hal_vectorio_vector_shape_set_x(shape_of(wrapper_shape), ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_vector_shape_set_x_obj, vectorio_vector_shape_obj_set_x);
TW_DEFINE_PROPERTY_GETSET(vectorio_vector_shape_x_obj, vectorio_vector_shape_get_x_obj,
                          vectorio_vector_shape_set_x_obj);

static ko_obj_t vectorio_vector_shape_obj_get_y(ko_obj_t wrapper_shape) {
    return ko_obj_new_small_int(common_hal_vectorio_vector_shape_get_y(shape_of(wrapper_shape)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_vector_shape_get_y_obj, vectorio_vector_shape_obj_get_y);

static ko_obj_t vectorio_vector_shape_obj_set_y(ko_obj_t wrapper_shape, ko_obj_t value) {
    common_hal_vectorio_vector_shape_set_y(shape_of(wrapper_shape), ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_vector_shape_set_y_obj, vectorio_vector_shape_obj_set_y);
TW_DEFINE_PROPERTY_GETSET(vectorio_vector_shape_y_obj, vectorio_vector_shape_get_y_obj,
                          vectorio_vector_shape_set_y_obj);

static ko_obj_t vectorio_vector_shape_obj_get_location(ko_obj_t wrapper_shape) {
    return common_hal_vectorio_vector_shape_get_location(shape_of(wrapper_shape));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_vector_shape_get_location_obj, vectorio_vector_shape_obj_get_location);

static ko_obj_t vectorio_vector_shape_obj_set_location(ko_obj_t wrapper_shape, ko_obj_t value) {
    // Unlike x and y, the value is passed on unconverted; taking the pair apart is left to the
    // common_hal setter.
    common_hal_vectorio_vector_shape_set_location(shape_of(wrapper_shape), value);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_vector_shape_set_location_obj, vectorio_vector_shape_obj_set_location);
TW_DEFINE_PROPERTY_GETSET(vectorio_vector_shape_location_obj, vectorio_vector_shape_get_location_obj,
                          vectorio_vector_shape_set_location_obj);

static ko_obj_t vectorio_vector_shape_obj_get_hidden(ko_obj_t wrapper_shape) {
    return ko_obj_new_bool(common_hal_vectorio_vector_shape_get_hidden(shape_of(wrapper_shape)) != 0);
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_vector_shape_get_hidden_obj, vectorio_vector_shape_obj_get_hidden);

static ko_obj_t vectorio_vector_shape_obj_set_hidden(ko_obj_t wrapper_shape, ko_obj_t value) {
    // Goes by truth value, so 0, None or an empty list shows the shape again.
    common_hal_vectorio_vector_shape_set_hidden(shape_of(wrapper_shape), ko_obj_is_true(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_vector_shape_set_hidden_obj, vectorio_vector_shape_obj_set_hidden);
TW_DEFINE_PROPERTY_GETSET(vectorio_vector_shape_hidden_obj, vectorio_vector_shape_get_hidden_obj,
                          vectorio_vector_shape_set_hidden_obj);

static ko_obj_t vectorio_vector_shape_obj_get_pixel_shader(ko_obj_t wrapper_shape) {
    return common_hal_vectorio_vector_shape_get_pixel_shader(shape_of(wrapper_shape));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_vector_shape_get_pixel_shader_obj,
                                 vectorio_vector_shape_obj_get_pixel_shader);

static ko_obj_t vectorio_vector_shape_obj_set_pixel_shader(ko_obj_t wrapper_shape, ko_obj_t value) {
    vectorio_vector_shape_t *self = shape_of(wrapper_shape);
    // Must come before the setter call: a wrong type raises here and the previous shader stays in
    // place.
    vectorio_vector_shape_validate_pixel_shader(value);
    common_hal_vectorio_vector_shape_set_pixel_shader(self, value);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_vector_shape_set_pixel_shader_obj,
                                 vectorio_vector_shape_obj_set_pixel_shader);
TW_DEFINE_PROPERTY_GETSET(vectorio_vector_shape_pixel_shader_obj, vectorio_vector_shape_get_pixel_shader_obj,
                          vectorio_vector_shape_set_pixel_shader_obj);
