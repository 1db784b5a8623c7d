// SPI buses over the RTOS's asynchronous transfers: the main thread polls the transfer's signal and
// keeps the background work going meanwhile.
#include "shared-bindings/busio/SPI.h"

#include <cstring>

#include "ports/zephyr-tw/common-hal/busio/bus_lock.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

void common_hal_busio_spi_construct(busio_spi_obj_t *self, const mcu_pin_obj_t *clock, const mcu_pin_obj_t *mosi,
                                    const mcu_pin_obj_t *miso, bool half_duplex) {
    (void)self;
    (void)clock;
    (void)mosi;
    (void)miso;
    (void)half_duplex;
    ko_raise_NotImplementedError_varg(KO_ERROR_TEXT("Use device tree to define %q devices"), KO_QSTR_SPI);
}

ko_obj_t common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *spi_device) {
    self->base.type = &busio_spi_type;
    self->spi_device = spi_device;
    // Until the first configure the bus runs at configure's defaults: 100 kHz, mode 0, 8 bits.
    std::memset(self->config, 0, sizeof self->config);
    self->config[0].frequency = 100000;
    self->config[0].operation = SPI_WORD_SET(8);
    self->active_config = 0;
    common_hal_busio_spi_reset_lock(self);
    return KO_OBJ_FROM_PTR(self);
}

void common_hal_busio_spi_reset_lock(busio_spi_obj_t *self) {
    busio_bus_lock_init(&self->mutex, &self->holder, &self->has_lock);
    k_poll_signal_init(&self->signal);
}

void common_hal_busio_spi_copy_to(const busio_spi_obj_t *from, busio_spi_obj_t *to) {
    std::memcpy(static_cast<void *>(to), from, sizeof(busio_spi_obj_t));
    common_hal_busio_spi_reset_lock(to);
}

// Buses of the device tree stay usable for the life of the process.
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    (void)self;
    return false;
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) {
    (void)self;
}

void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self) {
    (void)self;
}

void common_hal_busio_spi_never_reset(busio_spi_obj_t *self) {
    (void)self;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    return busio_bus_try_lock(&self->mutex, &self->holder, &self->has_lock);
}

bool common_hal_busio_spi_try_lock_exclusive(busio_spi_obj_t *self) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    return busio_bus_try_lock_exclusive(&self->mutex, &self->holder, &self->has_lock);
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    busio_bus_unlock(&self->mutex, &self->holder, &self->has_lock);
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    spi_operation_t operation =
        static_cast<spi_operation_t>(SPI_WORD_SET(bits) | (polarity ? SPI_MODE_CPOL : 0) | (phase ? SPI_MODE_CPHA : 0));
    const struct spi_config &current = self->config[self->active_config];
    if (current.frequency == baudrate && current.operation == operation) {
        return true;
    }
    // A driver may know a configuration by its address: the record it was given last stays as it was.
    self->active_config = static_cast<uint8_t>(1 - self->active_config);
    self->config[self->active_config].frequency = baudrate;
    self->config[self->active_config].operation = operation;
    return true;
}

// One asynchronous transfer of len bytes, waited for with the background work running. A pending
// exception ends the wait early, but the driver still uses the buffers until it raises the signal,
// which it does within the transfer's time: that last wait runs no background work.
static bool transceive(busio_spi_obj_t *self, const struct spi_buf_set *tx, const struct spi_buf_set *rx, size_t len) {
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], tx, rx, &self->signal) != 0) {
        return false;
    }
    unsigned int signaled = 0;
    int result = 0;
    while (signaled == 0 && !ko_hal_is_interrupted()) {
        background_callback_run_all();
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    if (signaled != 0) {
        return result == 0;
    }
    uint32_t frequency = self->config[self->active_config].frequency;
    uint32_t byte_us = frequency == 0 || frequency >= 8000000 ? 1 : 8000000 / frequency;
    for (size_t steps = 0; signaled == 0 && steps <= len + 1; ++steps) {
        k_busy_wait(byte_us);
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    return false;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    if (len == 0) {
        return true;
    }
    struct spi_buf buf = {const_cast<uint8_t *>(data), len};
    struct spi_buf_set tx = {&buf, 1};
    return transceive(self, &tx, nullptr, len);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    if (len == 0) {
        return true;
    }
    if (write_value == 0) {
        struct spi_buf in = {data, len};
        struct spi_buf_set rx = {&in, 1};
        struct spi_buf_set tx = {nullptr, 0};
        return transceive(self, &tx, &rx, len);
    }
    // The fill value goes out in chunks from a buffer of this frame: nothing is allocated per read.
    uint8_t fill[64];
    std::memset(fill, write_value, sizeof fill);
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof fill ? len - done : sizeof fill;
        struct spi_buf out = {fill, n};
        struct spi_buf in = {data + done, n};
        struct spi_buf_set tx = {&out, 1};
        struct spi_buf_set rx = {&in, 1};
        if (!transceive(self, &tx, &rx, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    if (len == 0) {
        return true;
    }
    struct spi_buf out = {const_cast<uint8_t *>(data_out), len};
    struct spi_buf in = {data_in, len};
    struct spi_buf_set tx = {&out, 1};
    struct spi_buf_set rx = {&in, 1};
    return transceive(self, &tx, &rx, len);
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}
