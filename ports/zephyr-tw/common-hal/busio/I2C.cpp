// I2C buses over the RTOS's synchronous transfers.
#include "shared-bindings/busio/I2C.h"

#include <cerrno>
#include <cstring>

#include "ports/zephyr-tw/common-hal/busio/bus_lock.h"
#include "py/runtime.h"

// Wraps a device-tree I2C controller as a bus object; construction from pins is refused. An object
// is set up from its device or copied from another, and both paths give it a fresh lock. The lock
// is the mutex, holder and has_lock fields, passed together to the shared bus-lock helpers.
// Transfers do not test the lock themselves; they call the driver and return 0 or a negative error
// code narrowed by fold_error.
void common_hal_busio_i2c_construct(busio_i2c_obj_t *self, const mcu_pin_obj_t *scl, const mcu_pin_obj_t *sda,
                                    uint32_t frequency, uint32_t timeout_ms) {
    (void)self;
    (void)scl;
    (void)sda;
    (void)frequency;
    (void)timeout_ms;
    ko_raise_NotImplementedError_varg(KO_ERROR_TEXT("Use device tree to define %q devices"), KO_QSTR_I2C);
}

// Fills an object whose storage the caller provides, and keeps only a pointer to the device.
ko_obj_t common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *i2c_device) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = i2c_device;
    common_hal_busio_i2c_reset_lock(self);
    return KO_OBJ_FROM_PTR(self);
}

void common_hal_busio_i2c_reset_lock(busio_i2c_obj_t *self) {
    busio_bus_lock_init(&self->mutex, &self->holder, &self->has_lock);
}

// The byte copy also takes over the mutex, whose owner and wait queue belong to the original. The
// lock is therefore set up anew, and the copy starts out unlocked even if the original is held.
void common_hal_busio_i2c_copy_to(const busio_i2c_obj_t *from, busio_i2c_obj_t *to) {
    std::memcpy(static_cast<void *>(to), from, sizeof(busio_i2c_obj_t));
    common_hal_busio_i2c_reset_lock(to);
}

// Buses of the device tree stay usable for the life of the process.
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) {
    (void)self;
    return false;
}

// Releases nothing, in keeping with deinited, which stays false.
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {
    (void)self;
}

void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self) {
    (void)self;
}

void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self) {
    (void)self;
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    if (common_hal_busio_i2c_deinited(self)) {
        return false;
    }
    // A write of no bytes puts just the address on the bus; success means a device acknowledged
    // it. Any error, not only a missing acknowledgement, reads as no device.
    return i2c_write(self->i2c_device, nullptr, 0, addr) == 0;
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    if (common_hal_busio_i2c_deinited(self)) {
        return false;
    }
    return busio_bus_try_lock(&self->mutex, &self->holder, &self->has_lock);
}

bool common_hal_busio_i2c_try_lock_exclusive(busio_i2c_obj_t *self) {
    if (common_hal_busio_i2c_deinited(self)) {
        return false;
    }
    return busio_bus_try_lock_exclusive(&self->mutex, &self->holder, &self->has_lock);
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) {
    // Reads the flag alone: it tells that the bus is locked, not by whom.
    return self->has_lock;
}

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    busio_bus_unlock(&self->mutex, &self->holder, &self->has_lock);
}

// Every failure but a busy bus and an unsupported operation is an I/O error.
static int fold_error(int ret) {
    // These codes pass unchanged so that callers can tell them apart; -ENXIO, for instance,
    // becomes -EIO.
    if (ret == 0 || ret == -EOPNOTSUPP || ret == -EBUSY) {
        return ret;
    }
    return -EIO;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    if (common_hal_busio_i2c_deinited(self)) {
        return -EIO;
    }
    return fold_error(i2c_write(self->i2c_device, data, static_cast<uint32_t>(len), addr));
}

// Sends several buffers as one write without joining them in memory first.
int common_hal_busio_i2c_write_parts(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *const *parts,
                                     const size_t *lens, size_t count) {
    // The driver call takes the message count as a uint8_t, so 256 parts would wrap to 0.
    if (common_hal_busio_i2c_deinited(self) || count > 255) {
        return -EIO;
    }
    struct i2c_msg msgs[255];
    for (size_t i = 0; i < count; i++) {
        // Only the last message carries the stop flag: of three parts, the first two leave the
        // transaction open and the third ends it. The const_cast is needed because i2c_msg has a
        // non-const buffer pointer for both directions; a write only reads from it.
        msgs[i] = {const_cast<uint8_t *>(parts[i]), static_cast<uint32_t>(lens[i]),
                   static_cast<uint8_t>(I2C_MSG_WRITE | (i + 1 == count ? I2C_MSG_STOP : 0))};
    }
    return fold_error(i2c_transfer(self->i2c_device, msgs, static_cast<uint8_t>(count), addr));
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    if (common_hal_busio_i2c_deinited(self)) {
        return -EIO;
    }
    // An empty read succeeds without touching the bus, so it does not show whether a device is
    // present; probe does that.
    if (len == 0) {
        return 0;
    }
    return fold_error(i2c_read(self->i2c_device, data, static_cast<uint32_t>(len), addr));
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len) {
    if (common_hal_busio_i2c_deinited(self)) {
        return -EIO;
    }
    // The write is followed by a repeated start rather than a stop, so no other controller can
    // take the bus between the two halves.
    return fold_error(i2c_write_read(self->i2c_device, addr, out_data, out_len, in_data, in_len));
}
