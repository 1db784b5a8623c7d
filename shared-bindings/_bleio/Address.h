// _bleio.Address: a Bluetooth device address and its type.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/_bleio/Address.h"

#define NUM_BLEIO_ADDRESS_BYTES 6

enum : uint8_t {
    BLEIO_ADDRESS_TYPE_PUBLIC = 0,
    BLEIO_ADDRESS_TYPE_RANDOM_STATIC = 1,
    BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE = 2,
    BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE = 3,
};

extern const ko_obj_type_t bleio_address_type;

// Stores a copy of the six bytes (least significant first) and the type.
void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type);
ko_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self);
uint8_t common_hal_bleio_address_get_type(bleio_address_obj_t *self);
