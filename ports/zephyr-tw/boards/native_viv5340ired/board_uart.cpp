// board.UART() on the production board: the console's UART as a send-only object.
#include "ports/zephyr-tw/boards/native_viv5340ired/board_uart.h"

#include <zephyr/device.h>

#include "shared-bindings/busio/UART.h"

static busio_uart_obj_t serial_uart0_obj;  // across runs: the whole process
static uint8_t serial_uart0_buffer[128];   // across runs, with serial_uart0_obj
// Built on first use and kept for the life of the process; static, so the collector need not see it.
// It has no reading methods and the console holds the device's receive callback: it only sends.
static ko_obj_t _serial_uart0_singleton = ko_const_none;

static ko_obj_t _serial_uart0(void) {
    if (_serial_uart0_singleton == ko_const_none) {
        _serial_uart0_singleton = common_hal_busio_uart_construct_sender_from_device(
            &serial_uart0_obj, DEVICE_DT_GET(DT_NODELABEL(uart0)), sizeof serial_uart0_buffer, serial_uart0_buffer);
    }
    return _serial_uart0_singleton;
}
KO_DEFINE_CONST_FUN_OBJ_0(_serial_uart0_obj, _serial_uart0);
