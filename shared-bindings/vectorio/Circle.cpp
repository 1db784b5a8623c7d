// vectorio.Circle(): argument checks, then the radius property.
#include "shared-bindings/vectorio/Circle.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-bindings/vectorio/VectorShape.h"

// Presents a native circle to Python as a type with a constructor, its own radius and color_index
// properties, and position, visibility, shader and hit-test members shared with other vector
// shapes. The constructor builds the circle record first and then a VectorShape around it, kept in
// draw_protocol_instance. The draw protocol at the end lets code that holds a circle reach that
// shape. The circle's own accessors first resolve the native record, so they also work on
// instances of Python subclasses.
static ko_obj_t vectorio_circle_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    enum { ARG_pixel_shader, ARG_radius, ARG_x, ARG_y, ARG_color_index };
    // The entries follow the order of the enum above, whose values index parsed, so both must
    // change together. Only radius may be given by position; the shader is required but must be
    // named.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_pixel_shader, KO_ARG_OBJ | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_radius, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_color_index, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
    };
    ko_arg_val_t parsed[5];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 5, allowed_args, parsed);
    // A radius of 0 or less raises here, before any memory is allocated.
    ko_int_t radius = ko_arg_validate_int_min(parsed[ARG_radius].u_int, 1, KO_QSTR_radius);
    vectorio_circle_t *self = ko_obj_malloc(vectorio_circle_t, &vectorio_circle_type);
    common_hal_vectorio_circle_construct(self, static_cast<uint16_t>(radius),
                                         static_cast<uint16_t>(parsed[ARG_color_index].u_int));
    // Comes after the construct call, so the circle handed to the new shape already holds its
    // radius and colour index. If creating the shape raises, the half-built circle is never
    // returned to Python.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(KO_OBJ_FROM_PTR(self), parsed[ARG_pixel_shader].u_obj,
                                                                  parsed[ARG_x].u_int, parsed[ARG_y].u_int);
    return KO_OBJ_FROM_PTR(self);
}

static vectorio_circle_t *native_circle(ko_obj_t obj) {
    // A subclass instance is a different record that wraps the native one, so casting obj directly
    // would read the wrong memory. The lookup raises for an object of another type.
    return static_cast<vectorio_circle_t *>(tw_native_obj(obj, &vectorio_circle_type));
}

static ko_obj_t vectorio_circle_obj_get_radius(ko_obj_t self_in) {
    // A 16-bit value fits a small int, which is stored in the object word itself and needs no
    // allocation.
    return ko_obj_new_small_int(common_hal_vectorio_circle_get_radius(native_circle(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_circle_get_radius_obj, vectorio_circle_obj_get_radius);

static ko_obj_t vectorio_circle_obj_set_radius(ko_obj_t self_in, ko_obj_t radius) {
    common_hal_vectorio_circle_set_radius(native_circle(self_in), static_cast<int16_t>(ko_obj_get_int(radius)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_circle_set_radius_obj, vectorio_circle_obj_set_radius);
// Joins the two function objects into one property, so c.radius calls the getter and c.radius = 5
// the setter. The macro leaves the delete entry as None.
static TW_DEFINE_PROPERTY_GETSET(vectorio_circle_radius_obj, vectorio_circle_get_radius_obj,
                                 vectorio_circle_set_radius_obj);

static ko_obj_t vectorio_circle_obj_get_color_index(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_vectorio_circle_get_color_index(native_circle(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(vectorio_circle_get_color_index_obj, vectorio_circle_obj_get_color_index);

static ko_obj_t vectorio_circle_obj_set_color_index(ko_obj_t self_in, ko_obj_t color_index) {
    common_hal_vectorio_circle_set_color_index(native_circle(self_in),
                                               static_cast<uint16_t>(ko_obj_get_int(color_index)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(vectorio_circle_set_color_index_obj, vectorio_circle_obj_set_color_index);
static TW_DEFINE_PROPERTY_GETSET(vectorio_circle_color_index_obj, vectorio_circle_get_color_index_obj,
                                 vectorio_circle_set_color_index_obj);

// The vectorio_vector_shape entries are common objects that Rectangle lists as well; radius and
// color_index are separate because their values belong to the circle record.
static const ko_rom_map_elem_t vectorio_circle_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_contains), KO_ROM_PTR(&vectorio_vector_shape_contains_obj)},
    {KO_ROM_QSTR(KO_QSTR_radius), KO_ROM_PTR(&vectorio_circle_radius_obj)},
    {KO_ROM_QSTR(KO_QSTR_x), KO_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {KO_ROM_QSTR(KO_QSTR_y), KO_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {KO_ROM_QSTR(KO_QSTR_hidden), KO_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {KO_ROM_QSTR(KO_QSTR_color_index), KO_ROM_PTR(&vectorio_circle_color_index_obj)},
    {KO_ROM_QSTR(KO_QSTR_location), KO_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {KO_ROM_QSTR(KO_QSTR_pixel_shader), KO_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
};
static KO_DEFINE_CONST_DICT(vectorio_circle_locals_dict, vectorio_circle_locals_dict_table);

// Pairs the lookup of a circle's VectorShape with the drawing functions common to vector shapes,
// so drawing code needs no knowledge of circles.
static const vectorio_draw_protocol_t circle_draw_protocol = {
    KO_QSTR_protocol_draw, common_hal_vectorio_circle_get_draw_protocol, &vectorio_vector_shape_draw_protocol_impl};

// The flag belongs with the property objects in the locals table: attribute access has to call
// their getters and setters instead of returning the objects themselves.
KO_DEFINE_CONST_OBJ_TYPE(vectorio_circle_type, KO_QSTR_Circle, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         vectorio_circle_make_new, locals_dict, &vectorio_circle_locals_dict, protocol,
                         &circle_draw_protocol);
