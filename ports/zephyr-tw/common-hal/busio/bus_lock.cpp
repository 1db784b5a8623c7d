// The lock of an I2C or SPI bus, held either by the program or by background work.
#include "ports/zephyr-tw/common-hal/busio/bus_lock.h"

#include "supervisor/shared/background_callback.h"

// Taking and releasing both compare the recorded holder with the kind of user now running, then
// work on the RTOS mutex, whose count follows the nesting. The record is cleared once that count
// is back at zero.
static uint8_t current_user(void) {
    return background_callback_running() ? BUS_HOLDER_BACKGROUND : BUS_HOLDER_PROGRAM;
}

bool busio_bus_try_lock(struct k_mutex *mutex, uint8_t *holder, bool *has_lock) {
    uint8_t user = current_user();
    // A refusal here leaves has_lock untouched, because the flag then describes the other user's
    // hold.
    if (*holder != BUS_HOLDER_NONE && *holder != user) {
        return false;
    }
    *has_lock = k_mutex_lock(mutex, K_NO_WAIT) == 0;
    if (*has_lock) {
        *holder = user;
    }
    return *has_lock;
}

void busio_bus_unlock(struct k_mutex *mutex, uint8_t *holder, bool *has_lock) {
    if (*holder != BUS_HOLDER_NONE && *holder != current_user()) {
        return;
    }
    *has_lock = false;
    k_mutex_unlock(mutex);
    // After two takes, the first release leaves the count at 1 and the holder recorded; the second
    // frees the bus.
    if (mutex->lock_count == 0) {
        *holder = BUS_HOLDER_NONE;
    }
}

void busio_bus_lock_init(struct k_mutex *mutex, uint8_t *holder, bool *has_lock) {
    k_mutex_init(mutex);
    *holder = BUS_HOLDER_NONE;
    *has_lock = false;
}

bool busio_bus_try_lock_exclusive(struct k_mutex *mutex, uint8_t *holder, bool *has_lock) {
    if (*holder != BUS_HOLDER_NONE) {
        return false;
    }
    return busio_bus_try_lock(mutex, holder, has_lock);
}
