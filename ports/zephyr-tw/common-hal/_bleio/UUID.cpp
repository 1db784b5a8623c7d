// Bluetooth UUIDs: 16-bit ones are kept inside the Bluetooth base UUID.
#include "shared-bindings/_bleio/UUID.h"

#include <cstring>

// Stores each UUID as 16 bytes, least significant first, with the 16-bit part in bytes 12 and 13;
// size tells whether the short form applies.
const uint8_t bleio_uuid_base[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                     0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, ko_int_t uuid16, const uint8_t uuid128[16]) {
    self->size = uuid128 == nullptr ? 16 : 128;
    std::memcpy(self->uuid128, uuid128 == nullptr ? bleio_uuid_base : uuid128, 16);
    // Written for both sizes, so with a uuid128 the caller's uuid16 must match its bytes 12 and
    // 13. For example, 0x180F stores 0x0F, then 0x18.
    self->uuid128[12] = static_cast<uint8_t>(uuid16);
    self->uuid128[13] = static_cast<uint8_t>(uuid16 >> 8);
}

uint32_t common_hal_bleio_uuid_get_uuid16(bleio_uuid_obj_t *self) {
    return self->size == 16 ? self->uuid128[12] | (uint32_t(self->uuid128[13]) << 8) : 0;
}

void common_hal_bleio_uuid_get_uuid128(bleio_uuid_obj_t *self, uint8_t uuid128[16]) {
    std::memcpy(uuid128, self->uuid128, 16);
}

uint32_t common_hal_bleio_uuid_get_size(bleio_uuid_obj_t *self) {
    return self->size;
}

// buf needs room for 2 bytes or 16, depending on size.
void common_hal_bleio_uuid_pack_into(bleio_uuid_obj_t *self, uint8_t *buf) {
    if (self->size == 16) {
        buf[0] = self->uuid128[12];
        buf[1] = self->uuid128[13];
    } else {
        std::memcpy(buf, self->uuid128, 16);
    }
}
