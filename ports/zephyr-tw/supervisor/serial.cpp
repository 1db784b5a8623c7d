// The port's console: a UART object over the board's console device, never reset, alive from
// start-up to the end of the process.
#include <zephyr/device.h>

#include "ports/zephyr-tw/common-hal/busio/UART.h"
#include "supervisor/shared/serial.h"

static busio_uart_obj_t uart_console;
static uint8_t uart_console_rx_buf[64];

void port_serial_early_init(void) {
    uart_console.base.type = &busio_uart_type;
    common_hal_busio_uart_construct_from_device(&uart_console, DEVICE_DT_GET(DT_CHOSEN(zephyr_console)),
                                                sizeof(uart_console_rx_buf), uart_console_rx_buf);
}

void port_serial_init(void) {}

bool port_serial_connected(void) {
    return true;
}

uint32_t port_serial_bytes_available(void) {
    return common_hal_busio_uart_rx_characters_available(&uart_console);
}

// Only a byte that waits is read: the receive interrupt may have emptied the queue since the
// caller asked.
char port_serial_read(void) {
    if (common_hal_busio_uart_rx_characters_available(&uart_console) == 0) {
        return -1;
    }
    uint8_t c;
    if (common_hal_busio_uart_read(&uart_console, &c, 1, nullptr) != 1) {
        return -1;
    }
    return static_cast<char>(c);
}

void port_serial_write_substring(const char *text, uint32_t length) {
    common_hal_busio_uart_write(&uart_console, reinterpret_cast<const uint8_t *>(text), length, nullptr);
}

void port_serial_interrupt_char_changed(void) {
    common_hal_busio_uart_interrupt_char_changed(&uart_console);
}

// The console needs no switching between the REPL and running code on this board.
void ko_hal_stdio_mode_raw(void) {}

void ko_hal_stdio_mode_orig(void) {}
