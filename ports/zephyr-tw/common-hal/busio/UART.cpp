// UARTs over the RTOS UART driver for the console; programs cannot make one on this port.
#include "ports/zephyr-tw/common-hal/busio/UART.h"

#include <zephyr/drivers/uart.h>
#include <zephyr/logging/log.h>

#include "py/map.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"

LOG_MODULE_REGISTER(busio_uart);

// Programs cannot make a UART on this port, whatever the arguments; the type has no methods.
static ko_obj_t busio_uart_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *all_args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)all_args;
    ko_raise_NotImplementedError(nullptr);
}

static const ko_rom_map_elem_t busio_uart_locals_dict_table[] = {};
static KO_DEFINE_CONST_DICT_WITH_SIZE(busio_uart_locals_dict, busio_uart_locals_dict_table, 0);

KO_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KO_QSTR_UART, KO_TYPEFLAG_NONE, make_new, busio_uart_make_new, locals_dict,
                         &busio_uart_locals_dict);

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
            common_hal_busio_uart_clear_rx_buffer(self);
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

ko_obj_t common_hal_busio_uart_construct_sender_from_device(busio_uart_obj_t *self, const struct device *uart_device,
                                                            uint16_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->base.type = &busio_uart_type;
    self->uart_device = uart_device;
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(receiver_buffer), 1, receiver_buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    self->rx_held = false;
    return KO_OBJ_FROM_PTR(self);
}

ko_obj_t common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
                                                     uint16_t receiver_buffer_size, uint8_t *receiver_buffer) {
    int err = uart_irq_callback_user_data_set(uart_device, serial_cb, self);
    if (err != 0) {
        LOG_ERR("Failed to set UART IRQ callback: %d", err);
    }
    common_hal_busio_uart_construct_sender_from_device(self, uart_device, receiver_buffer_size, receiver_buffer);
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

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
    resume_receive(self);
}

void common_hal_busio_uart_interrupt_char_changed(busio_uart_obj_t *self) {
    if (ko_interrupt_char != -1 && self->rx_held) {
        self->rx_held = false;
        uart_irq_rx_enable(self->uart_device);
    }
}
