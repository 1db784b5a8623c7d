// _bleio.UUID: a 16-bit or 128-bit Bluetooth UUID.
#pragma once

#include <cstdint>

#include "common-hal/_bleio/UUID.h"
#include "py/obj.h"

extern const ko_obj_type_t bleio_uuid_type;

// uuid16 in 0..0xFFFF; uuid128 null for a 16-bit UUID, else 16 bytes whose bytes 12 and 13 are 0
// and take uuid16.
void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, ko_int_t uuid16, const uint8_t uuid128[16]);
uint32_t common_hal_bleio_uuid_get_uuid16(bleio_uuid_obj_t *self);
void common_hal_bleio_uuid_get_uuid128(bleio_uuid_obj_t *self, uint8_t uuid128[16]);
uint32_t common_hal_bleio_uuid_get_size(bleio_uuid_obj_t *self);
// Two bytes for a 16-bit UUID, sixteen for a 128-bit one; the caller sees to the room.
void common_hal_bleio_uuid_pack_into(bleio_uuid_obj_t *self, uint8_t *buf);
void bleio_uuid_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);
