// _bleio.CharacteristicBuffer: a byte stream over a characteristic.
#pragma once

#include "common-hal/_bleio/Characteristic.h"
#include "common-hal/_bleio/CharacteristicBuffer.h"
#include "py/obj.h"

// Declares the stream type and the common_hal functions behind it, which hold the received bytes
// and know the timeout and connection state.
extern const ko_obj_type_t bleio_characteristic_buffer_type;

// The binding guarantees a timeout that is not negative and a buffer_size of at least 1.
void common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                      bleio_characteristic_obj_t *characteristic, ko_float_t timeout,
                                                      size_t buffer_size);
// Called with len above 0 and after the connection check; returns the number of bytes read, with
// errors passed through errcode.
uint32_t common_hal_bleio_characteristic_buffer_read(bleio_characteristic_buffer_obj_t *self, uint8_t *data, size_t len,
                                                     int *errcode);
uint32_t common_hal_bleio_characteristic_buffer_rx_characters_available(bleio_characteristic_buffer_obj_t *self);
void common_hal_bleio_characteristic_buffer_clear_rx_buffer(bleio_characteristic_buffer_obj_t *self);
bool common_hal_bleio_characteristic_buffer_deinited(bleio_characteristic_buffer_obj_t *self);
void common_hal_bleio_characteristic_buffer_deinit(bleio_characteristic_buffer_obj_t *self);
// Separate from deinited: a buffer can outlive its connection and still hold unread bytes.
bool common_hal_bleio_characteristic_buffer_connected(bleio_characteristic_buffer_obj_t *self);
