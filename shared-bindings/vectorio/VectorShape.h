// The VectorShape behind every vectorio shape: its operations, the shared constructor step and the
// members every shape class exposes.
#pragma once

#include <cstdint>

#include "py/objfun.h"
#include "py/objproperty.h"
#include "shared-module/vectorio/VectorShape.h"

extern const ko_obj_type_t vectorio_vector_shape_type;

// Checks the shader, creates the VectorShape for shape (a Circle, Rectangle or Polygon whose
// geometry is constructed) and hooks it to the shape's change notification.
ko_obj_t vectorio_vector_shape_make_new(ko_obj_t shape, ko_obj_t pixel_shader, int32_t x, int32_t y);
// TypeError "unsupported %q type" unless pixel_shader is exactly a Palette or a ColorConverter.
void vectorio_vector_shape_validate_pixel_shader(ko_obj_t pixel_shader);

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
                                                ko_obj_t pixel_shader, int32_t x, int32_t y);
ko_int_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, ko_int_t x);
ko_int_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, ko_int_t y);
ko_obj_t common_hal_vectorio_vector_shape_get_location(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, ko_obj_t xy);
ko_int_t common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
ko_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, ko_obj_t pixel_shader);
// Display coordinates.
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, ko_int_t x, ko_int_t y);
// The shapes' change notification and the draw protocol's set-dirty operation.
void common_hal_vectorio_vector_shape_set_dirty(ko_obj_t vector_shape);

KO_DECLARE_CONST_FUN_OBJ_3(vectorio_vector_shape_contains_obj);
extern const ko_obj_property_t vectorio_vector_shape_x_obj;
extern const ko_obj_property_t vectorio_vector_shape_y_obj;
extern const ko_obj_property_t vectorio_vector_shape_location_obj;
extern const ko_obj_property_t vectorio_vector_shape_hidden_obj;
extern const ko_obj_property_t vectorio_vector_shape_pixel_shader_obj;
