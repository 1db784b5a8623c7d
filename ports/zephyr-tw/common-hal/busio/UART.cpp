#include "ports/zephyr-tw/common-hal/busio/UART.h"

#include <zephyr/drivers/uart.h>
#include <zephyr/logging/log.h>

#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"

LOG_MODULE_REGISTER(busio_uart);

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(busio_uart_type, KO_QSTR_UART, KO_TYPEFLAG_NONE);

// While code runs, a full queue drops bytes and pauses receiving (CTRL-C still gets through and
// empties the queue). While no code runs nothing may be lost: a full queue leaves the bytes in
// the UART, with its receive interrupt off until a read makes room.
void serial_cb(const struct device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    while (uart_irq_update(dev) && uart_irq_rx_ready(dev)) {
        if (ko_interrupt_char == -1 && k_msgq_num_free_get(&self->msgq) == 0) {
            self->rx_held = true;
            uart_irq_rx_disable(dev);
            return;
        }
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            return;
        }
        if (c == ko_interrupt_char) {
            k_msgq_purge(&self->msgq);
            self->rx_paused = false;
            ko_sched_keyboard_interrupt();
            port_wake_main_task();
        } else if (!self->rx_paused) {
            if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
                self->rx_paused = true;
            } else {
                port_wake_main_task();
            }
        }
    }
}

ko_obj_t common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
    uint16_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->base.type = &busio_uart_type;
    self->uart_device = uart_device;
    int err = uart_irq_callback_user_data_set(uart_device, serial_cb, self);
    if (err != 0) {
        LOG_ERR("Failed to set UART IRQ callback: %d", err);
    }
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(receiver_buffer), 1, receiver_buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    self->rx_held = false;
    uart_irq_rx_enable(uart_device);
    return KO_OBJ_FROM_PTR(self);
}

// A byte taken from the queue ends both kinds of pause.
static void resume_receive(busio_uart_obj_t *self) {
    self->rx_paused = false;
    if (self->rx_held) {
        self->rx_held = false;
        uart_irq_rx_enable(self->uart_device);
    }
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    size_t count = 0;
    while (count < len && k_msgq_get(&self->msgq, &data[count], self->timeout) == 0) {
        ++count;
    }
    if (count > 0) {
        resume_receive(self);
    }
    return count;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    for (size_t i = 0; i < len; ++i) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void common_hal_busio_uart_interrupt_char_changed(busio_uart_obj_t *self) {
    if (ko_interrupt_char != -1 && self->rx_held) {
        self->rx_held = false;
        uart_irq_rx_enable(self->uart_device);
    }
}
