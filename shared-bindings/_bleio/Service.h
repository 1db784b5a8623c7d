// _bleio.Service: a GATT service.
#pragma once

#include "common-hal/_bleio/Service.h"
#include "py/obj.h"
#include "shared-bindings/_bleio/UUID.h"

// Declares the service type and its port functions. Construction takes the UUID and the primary or
// secondary choice; the getters then report these along with the characteristics and whether the
// service is remote.
extern const ko_obj_type_t bleio_service_type;

void common_hal_bleio_service_construct(bleio_service_obj_t *self, bleio_uuid_obj_t *uuid, bool is_secondary);
void common_hal_bleio_service_deinit(bleio_service_obj_t *self);
bleio_uuid_obj_t *common_hal_bleio_service_get_uuid(bleio_service_obj_t *self);
bool common_hal_bleio_service_get_is_remote(bleio_service_obj_t *self);
bool common_hal_bleio_service_get_is_secondary(bleio_service_obj_t *self);
ko_obj_tuple_t *common_hal_bleio_service_get_characteristics(bleio_service_obj_t *self);
