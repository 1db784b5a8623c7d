// Characteristic on this port: no GATT, so none can be made.
#include "shared-bindings/_bleio/Characteristic.h"

#include "py/objtuple.h"
#include "py/runtime.h"

// Answers for Characteristic objects in a port without GATT. Construction, value access, adding
// descriptors and setting the CCCD raise NotImplementedError, while the property getters read the
// record's fields directly. Construction raises before it stores anything, so those getters report
// whatever the record's memory already held.
void common_hal_bleio_characteristic_construct(bleio_characteristic_obj_t *self, bleio_service_obj_t *service,
                                               uint16_t handle, bleio_uuid_obj_t *uuid,
                                               bleio_characteristic_properties_t props,
                                               bleio_attribute_security_mode_t read_perm,
                                               bleio_attribute_security_mode_t write_perm, ko_int_t max_length,
                                               bool fixed_length, ko_buffer_info_t *initial_value_bufinfo,
                                               const char *user_description) {
    (void)self, (void)service, (void)handle, (void)uuid, (void)props, (void)read_perm, (void)write_perm;
    (void)max_length, (void)fixed_length, (void)initial_value_bufinfo, (void)user_description;
    ko_raise_NotImplementedError(nullptr);
}

bleio_characteristic_properties_t common_hal_bleio_characteristic_get_properties(bleio_characteristic_obj_t *self) {
    return self->props;
}

// A null descriptor_list counts as an empty list: n becomes 0 and items null, so the list is never
// dereferenced and the caller gets a tuple without elements.
ko_obj_tuple_t *common_hal_bleio_characteristic_get_descriptors(bleio_characteristic_obj_t *self) {
    size_t n = self->descriptor_list ? self->descriptor_list->len : 0;
    ko_obj_t *items = self->descriptor_list ? self->descriptor_list->items : nullptr;
    return static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_obj_new_tuple(n, items)));
}

bleio_uuid_obj_t *common_hal_bleio_characteristic_get_uuid(bleio_characteristic_obj_t *self) {
    return self->uuid;
}

size_t common_hal_bleio_characteristic_get_max_length(bleio_characteristic_obj_t *self) {
    return self->max_length;
}

size_t common_hal_bleio_characteristic_get_value(bleio_characteristic_obj_t *self, uint8_t *buf, size_t len) {
    (void)self, (void)buf, (void)len;
    // Control leaves through the raise, so there is no size to return and buf stays unwritten.
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_characteristic_set_value(bleio_characteristic_obj_t *self, ko_buffer_info_t *bufinfo) {
    (void)self, (void)bufinfo;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_characteristic_add_descriptor(bleio_characteristic_obj_t *self,
                                                    bleio_descriptor_obj_t *descriptor) {
    (void)self, (void)descriptor;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_characteristic_set_cccd(bleio_characteristic_obj_t *self, bool notify, bool indicate) {
    (void)self, (void)notify, (void)indicate;
    ko_raise_NotImplementedError(nullptr);
}

// The null service pointer is itself the deinitialised mark; there is no separate flag, so a
// zero-filled record also reads as deinitialised.
bool common_hal_bleio_characteristic_deinited(bleio_characteristic_obj_t *self) {
    return self->service == nullptr;
}

// Construction acquires nothing, so there is nothing to give back here, and the record's fields
// stay as they were.
void common_hal_bleio_characteristic_deinit(bleio_characteristic_obj_t *self) {
    (void)self;
}
