// A GATT characteristic. This port has no GATT server or client, so no record is ever made
// through Python; the fields keep the zeros of their allocation.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/_bleio/Attribute.h"

struct bleio_service_obj_t;
struct bleio_uuid_obj_t;

// The module's own bit values, not those of the characteristic-properties byte on air.
typedef uint8_t bleio_characteristic_properties_t;
enum : bleio_characteristic_properties_t {
    CHAR_PROP_NONE = 0x00,
    CHAR_PROP_BROADCAST = 0x01,
    CHAR_PROP_INDICATE = 0x02,
    CHAR_PROP_NOTIFY = 0x04,
    CHAR_PROP_READ = 0x08,
    CHAR_PROP_WRITE = 0x10,
    CHAR_PROP_WRITE_NO_RESPONSE = 0x20,
    CHAR_PROP_ALL = 0x3F,
};

struct bleio_characteristic_obj_t {
    ko_obj_base_t base;
    bleio_service_obj_t *service;  // null: deinitialised
    bleio_uuid_obj_t *uuid;
    ko_obj_t observer;
    uint8_t *current_value;
    uint16_t current_value_len;
    uint16_t current_value_alloc;
    uint16_t max_length;
    uint16_t def_handle;
    uint16_t handle;
    bleio_characteristic_properties_t props;
    bleio_attribute_security_mode_t read_perm;
    bleio_attribute_security_mode_t write_perm;
    ko_obj_list_t *descriptor_list;
    uint16_t user_desc_handle;
    uint16_t cccd_handle;
    uint16_t sccd_handle;
    bool fixed_length;
};
