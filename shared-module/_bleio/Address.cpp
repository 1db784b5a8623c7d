// A Bluetooth address object: its bytes and type.
#include "shared-bindings/_bleio/Address.h"

#include "py/objstr.h"

// The constructor makes one bytes object from the raw address and keeps the type beside it; the
// getter hands out that same object on each call.
void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type) {
    self->bytes = ko_obj_new_bytes(bytes, NUM_BLEIO_ADDRESS_BYTES);
    self->type = address_type;
}

ko_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self) {
    return self->bytes;
}

uint8_t common_hal_bleio_address_get_type(bleio_address_obj_t *self) {
    return self->type;
}
