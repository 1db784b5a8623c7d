// A GATT descriptor; none can be made in this port.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/_bleio/Attribute.h"

struct bleio_uuid_obj_t;

struct bleio_descriptor_obj_t {
    ko_obj_base_t base;
    bleio_uuid_obj_t *uuid;
    uint16_t handle;
    bleio_attribute_security_mode_t read_perm;
    bleio_attribute_security_mode_t write_perm;
    uint16_t max_length;
    bool fixed_length;
    uint8_t *value;
    uint16_t value_length;
};
