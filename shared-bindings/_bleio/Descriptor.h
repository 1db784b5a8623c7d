// _bleio.Descriptor: a GATT descriptor of a characteristic.
#pragma once

#include "common-hal/_bleio/Characteristic.h"
#include "common-hal/_bleio/Descriptor.h"
#include "py/obj.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/_bleio/UUID.h"

// Declares the descriptor type and the port functions its Python binding calls. A descriptor is
// built with its characteristic, UUID, permissions and length rules; its value is afterwards read
// into a caller's buffer or replaced from a buffer description.
extern const ko_obj_type_t bleio_descriptor_type;

void common_hal_bleio_descriptor_construct(bleio_descriptor_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                           bleio_uuid_obj_t *uuid, bleio_attribute_security_mode_t read_perm,
                                           bleio_attribute_security_mode_t write_perm, ko_int_t max_length,
                                           bool fixed_length, ko_buffer_info_t *initial_value_bufinfo);
bleio_uuid_obj_t *common_hal_bleio_descriptor_get_uuid(bleio_descriptor_obj_t *self);
bleio_characteristic_obj_t *common_hal_bleio_descriptor_get_characteristic(bleio_descriptor_obj_t *self);
// The caller owns buf and passes its capacity in len; the result is the number of bytes to take
// from it.
size_t common_hal_bleio_descriptor_get_value(bleio_descriptor_obj_t *self, uint8_t *buf, size_t len);
void common_hal_bleio_descriptor_set_value(bleio_descriptor_obj_t *self, ko_buffer_info_t *bufinfo);
