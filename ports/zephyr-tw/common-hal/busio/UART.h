// A UART over an RTOS UART device: interrupt-driven receive into a queue of bytes, polled
// transmit.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_uart_obj_t {
    ko_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq;
    k_timeout_t timeout;
    k_timeout_t write_timeout;
    // Receiving drops bytes until a read takes one (the queue overflowed while code ran).
    bool rx_paused;
    // Receiving waits in the UART until a read makes room (the queue filled while no code ran).
    bool rx_held;
};

extern const ko_obj_type_t busio_uart_type;

ko_obj_t common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
                                                     uint16_t receiver_buffer_size, uint8_t *receiver_buffer);
// As construct_from_device, but the object leaves the device's one receive callback to the object
// that has it (the console): it only sends.
ko_obj_t common_hal_busio_uart_construct_sender_from_device(busio_uart_obj_t *self, const struct device *uart_device,
                                                            uint16_t receiver_buffer_size, uint8_t *receiver_buffer);
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
// Drops every waiting byte and ends a pause.
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Takes receiving back up after the interrupt character changed.
void common_hal_busio_uart_interrupt_char_changed(busio_uart_obj_t *self);
// The receive-interrupt callback; its data is the UART object.
void serial_cb(const struct device *dev, void *user_data);
