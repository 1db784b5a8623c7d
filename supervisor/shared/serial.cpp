// The serial console: input from the board and the port, output to them and to the registered display output.
#include "supervisor/shared/serial.h"

#include <cstring>

static bool _serial_console_early_inited;      // across runs: set once at start-up
static bool _serial_console_write_disabled;    // across runs; set only during one status-line write
static bool _serial_display_write_disabled;    // across runs; set only during one status-line write
static const serial_output_t *display_output;  // across runs: set while the display's terminal runs

void serial_set_display_output(const serial_output_t *output) {
    display_output = output;
}

void board_serial_early_init(void) {}

void board_serial_init(void) {}

bool board_serial_connected(void) {
    return false;
}

uint32_t board_serial_bytes_available(void) {
    return 0;
}

char board_serial_read(void) {
    return -1;
}

void board_serial_write_substring(const char *text, uint32_t length) {
    (void)text;
    (void)length;
}

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    board_serial_early_init();
    port_serial_early_init();
    _serial_console_early_inited = true;
}

void serial_init(void) {
    board_serial_init();
    port_serial_init();
}

bool serial_connected(void) {
    return display_output != nullptr || board_serial_connected() || port_serial_connected();
}

uint32_t serial_bytes_available(void) {
    return board_serial_bytes_available() + port_serial_bytes_available();
}

char serial_read(void) {
    if (board_serial_bytes_available() > 0) {
        return board_serial_read();
    }
    if (port_serial_bytes_available() > 0) {
        return port_serial_read();
    }
    return -1;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t result = length;
    if (!_serial_display_write_disabled && display_output != nullptr) {
        result = display_output->write(text, length);
    }
    if (_serial_console_write_disabled) {
        return result;
    }
    board_serial_write_substring(text, length);
    port_serial_write_substring(text, length);
    return result;
}

void serial_write(const char *text) {
    serial_write_substring(text, static_cast<uint32_t>(std::strlen(text)));
}

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}
