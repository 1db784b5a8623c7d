// The lock of a shared bus. Every user runs on the main thread and the RTOS mutex admits its
// owner again, so the mutex alone cannot keep a native user inside a background callback (a
// display refresh) off a bus the running program holds: the lock also records which of the two
// took it, and the other is refused until it is free again.
#pragma once

#include <cstdint>

#include <zephyr/kernel.h>

typedef enum : uint8_t {
    BUS_HOLDER_NONE = 0,
    BUS_HOLDER_PROGRAM = 1,
    BUS_HOLDER_BACKGROUND = 2,
} busio_bus_holder_t;

// Never waits. The holder may take it again, one level more each time.
bool busio_bus_try_lock(struct k_mutex *mutex, uint8_t *holder, bool *has_lock);
// One level; a caller that does not hold the bus changes nothing.
void busio_bus_unlock(struct k_mutex *mutex, uint8_t *holder, bool *has_lock);
// Free again, with a mutex made afresh in place.
void busio_bus_lock_init(struct k_mutex *mutex, uint8_t *holder, bool *has_lock);
// For a native user that must have the bus to itself (a display): refused while anyone holds it,
// also the same kind of user one level up.
bool busio_bus_try_lock_exclusive(struct k_mutex *mutex, uint8_t *holder, bool *has_lock);
