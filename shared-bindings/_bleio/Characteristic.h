// _bleio.Characteristic: a GATT characteristic and its property constants.
#pragma once

#include "common-hal/_bleio/Characteristic.h"
#include "common-hal/_bleio/Descriptor.h"
#include "common-hal/_bleio/Service.h"
#include "py/obj.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/_bleio/UUID.h"

// Declares the type object and the common_hal functions that the script-facing code calls after it
// has checked the arguments. Those functions work on the native object and C values, and the
// binding tests for a deinited object before it calls the accessors.
extern const ko_obj_type_t bleio_characteristic_type;

// add_to_service passes 0 as the handle, a filled initial value buffer, and a null
// user_description when the script gave none.
void common_hal_bleio_characteristic_construct(bleio_characteristic_obj_t *self, bleio_service_obj_t *service,
                                               uint16_t handle, bleio_uuid_obj_t *uuid,
                                               bleio_characteristic_properties_t props,
                                               bleio_attribute_security_mode_t read_perm,
                                               bleio_attribute_security_mode_t write_perm, ko_int_t max_length,
                                               bool fixed_length, ko_buffer_info_t *initial_value_bufinfo,
                                               const char *user_description);
bleio_characteristic_properties_t common_hal_bleio_characteristic_get_properties(bleio_characteristic_obj_t *self);
ko_obj_tuple_t *common_hal_bleio_characteristic_get_descriptors(bleio_characteristic_obj_t *self);
// May return null, which scripts see as None.
bleio_uuid_obj_t *common_hal_bleio_characteristic_get_uuid(bleio_characteristic_obj_t *self);
size_t common_hal_bleio_characteristic_get_max_length(bleio_characteristic_obj_t *self);
// len is the capacity of buf; the result is the number of bytes to use from it.
size_t common_hal_bleio_characteristic_get_value(bleio_characteristic_obj_t *self, uint8_t *buf, size_t len);
void common_hal_bleio_characteristic_set_value(bleio_characteristic_obj_t *self, ko_buffer_info_t *bufinfo);
void common_hal_bleio_characteristic_add_descriptor(bleio_characteristic_obj_t *self,
                                                    bleio_descriptor_obj_t *descriptor);
void common_hal_bleio_characteristic_set_cccd(bleio_characteristic_obj_t *self, bool notify, bool indicate);
// Asked before each property access from scripts; when true, the binding raises instead of going
// on.
bool common_hal_bleio_characteristic_deinited(bleio_characteristic_obj_t *self);
void common_hal_bleio_characteristic_deinit(bleio_characteristic_obj_t *self);
