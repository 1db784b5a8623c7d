// Descriptor on this port: no GATT, so none can be made.
#include "shared-bindings/_bleio/Descriptor.h"

#include "py/runtime.h"

// Answers for Descriptor objects in a port without GATT: the UUID getter reads its field, and
// construction, value access and the characteristic lookup raise NotImplementedError.
void common_hal_bleio_descriptor_construct(bleio_descriptor_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                           bleio_uuid_obj_t *uuid, bleio_attribute_security_mode_t read_perm,
                                           bleio_attribute_security_mode_t write_perm, ko_int_t max_length,
                                           bool fixed_length, ko_buffer_info_t *initial_value_bufinfo) {
    (void)self, (void)characteristic, (void)uuid, (void)read_perm, (void)write_perm, (void)max_length;
    (void)fixed_length, (void)initial_value_bufinfo;
    ko_raise_NotImplementedError(nullptr);
}

bleio_uuid_obj_t *common_hal_bleio_descriptor_get_uuid(bleio_descriptor_obj_t *self) {
    return self->uuid;
}

// The record holds no link back to a characteristic, so there is nothing to look up.
bleio_characteristic_obj_t *common_hal_bleio_descriptor_get_characteristic(bleio_descriptor_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

// buf is left unwritten, and the record's value and value_length are not consulted.
size_t common_hal_bleio_descriptor_get_value(bleio_descriptor_obj_t *self, uint8_t *buf, size_t len) {
    (void)self, (void)buf, (void)len;
    ko_raise_NotImplementedError(nullptr);
}

// Raises before touching bufinfo, so the record's value stays unchanged.
void common_hal_bleio_descriptor_set_value(bleio_descriptor_obj_t *self, ko_buffer_info_t *bufinfo) {
    (void)self, (void)bufinfo;
    ko_raise_NotImplementedError(nullptr);
}
