// Service on this port: no GATT, so none can be made.
#include "shared-bindings/_bleio/Service.h"

#include "py/objtuple.h"
#include "py/runtime.h"

// Answers for Service objects in a port without GATT: construction raises NotImplementedError
// before storing anything, and the getters read the record's fields.
void common_hal_bleio_service_construct(bleio_service_obj_t *self, bleio_uuid_obj_t *uuid, bool is_secondary) {
    (void)self, (void)uuid, (void)is_secondary;
    ko_raise_NotImplementedError(nullptr);
}

// Construction acquires nothing, so there is nothing to release.
void common_hal_bleio_service_deinit(bleio_service_obj_t *self) {
    (void)self;
}

bleio_uuid_obj_t *common_hal_bleio_service_get_uuid(bleio_service_obj_t *self) {
    return self->uuid;
}

bool common_hal_bleio_service_get_is_remote(bleio_service_obj_t *self) {
    return self->is_remote;
}

bool common_hal_bleio_service_get_is_secondary(bleio_service_obj_t *self) {
    return self->is_secondary;
}

ko_obj_tuple_t *common_hal_bleio_service_get_characteristics(bleio_service_obj_t *self) {
    // A null characteristic_list counts as empty, giving a tuple without elements.
    size_t n = self->characteristic_list ? self->characteristic_list->len : 0;
    ko_obj_t *items = self->characteristic_list ? self->characteristic_list->items : nullptr;
    return static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_obj_new_tuple(n, items)));
}
