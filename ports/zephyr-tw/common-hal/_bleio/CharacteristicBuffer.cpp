// CharacteristicBuffer on this port: no GATT, so none can be made.
#include "shared-bindings/_bleio/CharacteristicBuffer.h"

#include <cerrno>

#include "py/runtime.h"

// Answers for CharacteristicBuffer objects in a port without GATT: construction and the stream
// calls raise NotImplementedError, and only the deinited flag carries state.
void common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                      bleio_characteristic_obj_t *characteristic, ko_float_t timeout,
                                                      size_t buffer_size) {
    (void)self, (void)characteristic, (void)timeout, (void)buffer_size;
    ko_raise_NotImplementedError(nullptr);
}

uint32_t common_hal_bleio_characteristic_buffer_read(bleio_characteristic_buffer_obj_t *self, uint8_t *data, size_t len,
                                                     int *errcode) {
    (void)self, (void)data, (void)len;
    // errcode is optional. It has to be stored before the raise, because nothing after the raise
    // runs.
    if (errcode != nullptr) {
        *errcode = EAGAIN;
    }
    ko_raise_NotImplementedError(nullptr);
}

uint32_t common_hal_bleio_characteristic_buffer_rx_characters_available(bleio_characteristic_buffer_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_characteristic_buffer_clear_rx_buffer(bleio_characteristic_buffer_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

bool common_hal_bleio_characteristic_buffer_deinited(bleio_characteristic_buffer_obj_t *self) {
    return self->deinited;
}

// Accepts null, and may be called repeatedly: it only sets the flag that the deinited query reads,
// and releases no memory.
void common_hal_bleio_characteristic_buffer_deinit(bleio_characteristic_buffer_obj_t *self) {
    if (self != nullptr) {
        self->deinited = true;
    }
}

// No buffer is ever bound to a connection here, so the answer does not depend on self.
bool common_hal_bleio_characteristic_buffer_connected(bleio_characteristic_buffer_obj_t *self) {
    (void)self;
    return false;
}
