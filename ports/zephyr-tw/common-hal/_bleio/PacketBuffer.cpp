// PacketBuffer on this port: no GATT, so none can be made.
#include "shared-bindings/_bleio/PacketBuffer.h"

#include "py/runtime.h"

// Answers for PacketBuffer objects in a port without GATT: construction, reads, writes and length
// queries raise NotImplementedError, and the deinited flag is the only state kept.
void common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self,
                                              bleio_characteristic_obj_t *characteristic, size_t buffer_size,
                                              size_t max_packet_size) {
    (void)self, (void)characteristic, (void)buffer_size, (void)max_packet_size;
    ko_raise_NotImplementedError(nullptr);
}

ko_int_t common_hal_bleio_packet_buffer_write(bleio_packet_buffer_obj_t *self, const uint8_t *data, size_t len,
                                              const uint8_t *header, size_t header_len) {
    (void)self, (void)data, (void)len, (void)header, (void)header_len;
    // Neither header nor data is consumed before the raise, and no count is returned.
    ko_raise_NotImplementedError(nullptr);
}

ko_int_t common_hal_bleio_packet_buffer_readinto(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len) {
    (void)self, (void)data, (void)len;
    // data is left untouched; the caller sees the exception rather than a length of zero.
    ko_raise_NotImplementedError(nullptr);
}

ko_int_t common_hal_bleio_packet_buffer_get_incoming_packet_length(bleio_packet_buffer_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

ko_int_t common_hal_bleio_packet_buffer_get_outgoing_packet_length(bleio_packet_buffer_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

bool common_hal_bleio_packet_buffer_deinited(bleio_packet_buffer_obj_t *self) {
    return self->deinited;
}

// Accepts null, and repeating it changes nothing: it only sets the flag that the deinited query
// reads.
void common_hal_bleio_packet_buffer_deinit(bleio_packet_buffer_obj_t *self) {
    if (self != nullptr) {
        self->deinited = true;
    }
}
