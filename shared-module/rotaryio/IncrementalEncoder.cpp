// The software quadrature decoder: valid quarter steps count into sub_count, and every divisor of
// them moves the position by one.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "common-hal/microcontroller/critical.h"

// Indexed by old state << 2 | new state: a change of one pin counts +1 or -1 by direction; no
// change and a change of both pins at once count 0.
static const int8_t transitions[16] = {0, -1, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1, 0, 1, -1, 0};

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state) {
    self->state = quiescent_state & 0x3;
    self->sub_count = 0;
    self->position = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    new_state &= 0x3;
    uint8_t idx = static_cast<uint8_t>((self->state << 2) | new_state);
    self->state = new_state;
    self->sub_count = static_cast<int8_t>(self->sub_count + transitions[idx]);
    if (self->sub_count >= self->divisor) {
        self->position += 1;
        self->sub_count = 0;
    } else if (self->sub_count <= -self->divisor) {
        self->position -= 1;
        self->sub_count = 0;
    }
}

ko_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

// The edge handler updates the position by read-modify-write: writes from the program run with
// it held off, so no step is lost or applied to the old value.
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, ko_int_t position) {
    common_hal_mcu_disable_interrupts();
    self->position = position;
    common_hal_mcu_enable_interrupts();
}

ko_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, ko_int_t divisor) {
    common_hal_mcu_disable_interrupts();
    self->divisor = static_cast<int8_t>(divisor);
    common_hal_mcu_enable_interrupts();
}
