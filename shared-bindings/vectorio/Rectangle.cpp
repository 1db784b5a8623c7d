// vectorio.Rectangle(): argument checks, then the size and colour properties.
#include "shared-bindings/vectorio/Rectangle.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-bindings/vectorio/VectorShape.h"

// Sides fit the signed 16-bit corners of display areas.
static ko_int_t validate_side(ko_int_t side, qstr name) {
    // The limits are symmetric: 32767 and -32767 pass, while 32768 and -32768 raise. A side that
    // passes can thus be negated and still fit int16_t.
    if (side > 32767 || side < -32767) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be <= %d"), name, 32767);
    }
    return side;
}

static ko_obj_t vectorio_rectangle_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                            const ko_obj_t *args) {
    (void)type;
    // These values index both allowed_args and parsed, so a new argument needs its entry at the
    // same position in the table and a larger count in the parse call.
    enum { ARG_pixel_shader, ARG_width, ARG_height, ARG_x, ARG_y, ARG_color_index };
    // Width and height are required and may be given by position, in that order. The shader is
    // required by keyword, and the remaining arguments are keywords that default to 0.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_pixel_shader, KO_ARG_OBJ | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_width, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_height, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_color_index, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
    };
    ko_arg_val_t parsed[6];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 6, allowed_args, parsed);
    // The inner check sets the minimum and the outer one the maximum, which leaves 1 to 32767: 0
    // fails in the first and 40000 in the second. Both sides are checked before the rectangle is
    // allocated.
    ko_int_t width = validate_side(ko_arg_validate_int_min(parsed[ARG_width].u_int, 1, KO_QSTR_width), KO_QSTR_width);
    ko_int_t height =
        validate_side(ko_arg_validate_int_min(parsed[ARG_height].u_int, 1, KO_QSTR_height), KO_QSTR_height);
    vectorio_rectangle_t *self = ko_obj_malloc(vectorio_rectangle_t, &vectorio_rectangle_type);
    // The casts to unsigned cannot change the sides, which are known to be positive by now.
    common_hal_vectorio_rectangle_construct(self, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                            static_cast<uint16_t>(parsed[ARG_color_index].u_int));
    // The shape is created last because it is given the finished rectangle. The rectangle keeps it
    // in draw_protocol_instance; an exception on the way leaves the constructor without returning
    // the object.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(KO_OBJ_FROM_PTR(self), parsed[ARG_pixel_shader].u_obj,
                                                                  parsed[ARG_x].u_int, parsed[ARG_y].u_int);
    return KO_OBJ_FROM_PTR(self);
}

// Every accessor below goes through this lookup, which finds the native part of a Python subclass
// instance and raises for an object that has none.
static vectorio_rectangle_t *native_rectangle(ko_obj_t obj) {
    return static_cast<vectorio_rectangle_t *>(tw_native_obj(obj, &vectorio_rectangle_type));
}

static ko_obj_t vectorio_rectangle_obj_get_width(ko_obj_t self_in) {
    // The side is read from the native record on each access, so a change made through the setter
    // shows at once.
    return ko_obj_new_small_int(common_hal_vectorio_rectangle_get_width(native_rectangle(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_rectangle_get_width_obj, vectorio_rectangle_obj_get_width);

static ko_obj_t vectorio_rectangle_obj_set_width(ko_obj_t self_in, ko_obj_t width) {
    vectorio_rectangle_t *self = native_rectangle(self_in);
    // The range check runs on the full integer before the cast. Without it 40000 would wrap to
    // -25536 in int16_t; with it the assignment raises and the rectangle keeps its old width.
    common_hal_vectorio_rectangle_set_width(self,
                                            static_cast<int16_t>(validate_side(ko_obj_get_int(width), KO_QSTR_width)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_rectangle_set_width_obj, vectorio_rectangle_obj_set_width);
// The property ties together the two function objects defined above, which is why they must come
// first in the file.
static TW_DEFINE_PROPERTY_GETSET(vectorio_rectangle_width_obj, vectorio_rectangle_get_width_obj,
                                 vectorio_rectangle_set_width_obj);

static ko_obj_t vectorio_rectangle_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_vectorio_rectangle_get_height(native_rectangle(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_rectangle_get_height_obj, vectorio_rectangle_obj_get_height);

static ko_obj_t vectorio_rectangle_obj_set_height(ko_obj_t self_in, ko_obj_t height) {
    vectorio_rectangle_t *self = native_rectangle(self_in);
    // As with the width, the value is checked at full size and only then narrowed; the name passed
    // along makes the error speak of height.
    common_hal_vectorio_rectangle_set_height(
        self, static_cast<int16_t>(validate_side(ko_obj_get_int(height), KO_QSTR_height)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_rectangle_set_height_obj, vectorio_rectangle_obj_set_height);
static TW_DEFINE_PROPERTY_GETSET(vectorio_rectangle_height_obj, vectorio_rectangle_get_height_obj,
                                 vectorio_rectangle_set_height_obj);

static ko_obj_t vectorio_rectangle_obj_get_color_index(ko_obj_t self_in) {
    // The colour index belongs to the rectangle record, not to its VectorShape, so each geometry
    // type has its own accessor pair for it.
    return ko_obj_new_small_int(common_hal_vectorio_rectangle_get_color_index(native_rectangle(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_rectangle_get_color_index_obj, vectorio_rectangle_obj_get_color_index);

static ko_obj_t vectorio_rectangle_obj_set_color_index(ko_obj_t self_in, ko_obj_t color_index) {
    // The index is narrowed to 16 bits, the same type the constructor passes, so both ways of
    // setting it treat a given integer alike.
    common_hal_vectorio_rectangle_set_color_index(native_rectangle(self_in),
                                                  static_cast<uint16_t>(ko_obj_get_int(color_index)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_rectangle_set_color_index_obj, vectorio_rectangle_obj_set_color_index);
static TW_DEFINE_PROPERTY_GETSET(vectorio_rectangle_color_index_obj, vectorio_rectangle_get_color_index_obj,
                                 vectorio_rectangle_set_color_index_obj);

// Names that concern placement, visibility, shading and hit tests point at objects shared by
// vector shapes; only color_index, width and height are defined here. A subclass in Python
// inherits all of them.
static const ko_rom_map_elem_t vectorio_rectangle_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_contains), KO_ROM_PTR(&vectorio_vector_shape_contains_obj)},
    {KO_ROM_QSTR(KO_QSTR_x), KO_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {KO_ROM_QSTR(KO_QSTR_y), KO_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {KO_ROM_QSTR(KO_QSTR_hidden), KO_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {KO_ROM_QSTR(KO_QSTR_color_index), KO_ROM_PTR(&vectorio_rectangle_color_index_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&vectorio_rectangle_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&vectorio_rectangle_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_location), KO_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {KO_ROM_QSTR(KO_QSTR_pixel_shader), KO_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
};
static KO_DEFINE_CONST_DICT(vectorio_rectangle_locals_dict, vectorio_rectangle_locals_dict_table);

// The first entry names the protocol, the second finds the VectorShape of a given rectangle, and
// the third holds the shared drawing functions that work on that shape.
static const vectorio_draw_protocol_t rectangle_draw_protocol = {
    KO_QSTR_protocol_draw, common_hal_vectorio_rectangle_get_draw_protocol, &vectorio_vector_shape_draw_protocol_impl};

// Connects the pieces above: calling the type runs the constructor, attribute lookup uses the
// locals table, and drawing code finds its way through the protocol record. The accessor flag is
// needed because width, height and the like are properties.
KO_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, KO_QSTR_Rectangle, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         vectorio_rectangle_make_new, locals_dict, &vectorio_rectangle_locals_dict, protocol,
                         &rectangle_draw_protocol);
