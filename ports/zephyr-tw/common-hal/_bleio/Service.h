// A GATT service; none can be made in this port.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct bleio_uuid_obj_t;

struct bleio_service_obj_t {
    ko_obj_base_t base;
    bleio_uuid_obj_t *uuid;
    ko_obj_t connection;
    ko_obj_list_t *characteristic_list;
    uint16_t start_handle;
    uint16_t end_handle;
    bool is_remote;
    bool is_secondary;
};
