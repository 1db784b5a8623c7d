// _bleio.PacketBuffer: whole packets over a characteristic.
#pragma once

#include "common-hal/_bleio/Characteristic.h"
#include "common-hal/_bleio/PacketBuffer.h"
#include "py/obj.h"

// Declares the packet buffer type and its port functions. The object is constructed first, then
// packets are written, with an optional header, or read into a caller's buffer, until it is
// deinitialised.
extern const ko_obj_type_t bleio_packet_buffer_type;

void common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self,
                                              bleio_characteristic_obj_t *characteristic, size_t buffer_size,
                                              size_t max_packet_size);
ko_int_t common_hal_bleio_packet_buffer_write(bleio_packet_buffer_obj_t *self, const uint8_t *data, size_t len,
                                              const uint8_t *header, size_t header_len);
// Results are signed on purpose: the binding treats a negative value as the number of bytes the
// buffer lacks, and 0 or more as the packet size.
ko_int_t common_hal_bleio_packet_buffer_readinto(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len);
// For both length queries a negative result tells the binding that no length can be determined.
ko_int_t common_hal_bleio_packet_buffer_get_incoming_packet_length(bleio_packet_buffer_obj_t *self);
ko_int_t common_hal_bleio_packet_buffer_get_outgoing_packet_length(bleio_packet_buffer_obj_t *self);
bool common_hal_bleio_packet_buffer_deinited(bleio_packet_buffer_obj_t *self);
void common_hal_bleio_packet_buffer_deinit(bleio_packet_buffer_obj_t *self);
