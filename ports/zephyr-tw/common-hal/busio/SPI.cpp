// SPI buses over the RTOS's asynchronous transfers: the main thread polls the transfer's signal and
// keeps the background work going meanwhile.
#include "shared-bindings/busio/SPI.h"

#include <cstring>

#include "py/mpzkernel.h"
#include "supervisor/shared/tick.h"

bool ko_hal_is_interrupted(void);

ko_obj_t common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *spi_device) {
    self->base.type = &busio_spi_type;
    self->spi_device = spi_device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    std::memset(self->config, 0, sizeof self->config);
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
    return KO_OBJ_FROM_PTR(self);
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    (void)self;
    return false;
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) {
    (void)self;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    while (supervisor_ticks_ms64() < deadline && !ko_hal_is_interrupted()) {
        if (common_hal_busio_spi_try_lock(self)) {
            return true;
        }
        background_callback_run_all();
    }
    return false;
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
    uint8_t bits) {
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    spi_operation_t operation = static_cast<spi_operation_t>(SPI_WORD_SET(bits) | (polarity ? SPI_MODE_CPOL : 0) |
        (phase ? SPI_MODE_CPHA : 0));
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

static bool transceive(busio_spi_obj_t *self, const struct spi_buf_set *tx, const struct spi_buf_set *rx) {
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], tx, rx, &self->signal) != 0) {
        return false;
    }
    unsigned int signaled = 0;
    int result = 0;
    while (signaled == 0 && !ko_hal_is_interrupted()) {
        background_callback_run_all();
        // The controller's interrupt comes once the bytes' time has passed.
        k_busy_wait(1);
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    bool completed = signaled != 0;
    // A transfer whose wait was cut short still uses the caller's buffers: let it end first.
    while (signaled == 0) {
        k_busy_wait(1);
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    return completed && result == 0;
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
    return transceive(self, &tx, nullptr);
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
        return transceive(self, &tx, &rx);
    }
    // The fill value goes out from a static buffer, in chunks: nothing is allocated per read.
    static uint8_t fill[64];
    std::memset(fill, write_value, sizeof fill);
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof fill ? len - done : sizeof fill;
        struct spi_buf out = {fill, n};
        struct spi_buf in = {data + done, n};
        struct spi_buf_set tx = {&out, 1};
        struct spi_buf_set rx = {&in, 1};
        if (!transceive(self, &tx, &rx)) {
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
    return transceive(self, &tx, &rx);
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}
