// The serial console multiplexer: every write goes to the display terminal, a board's own serial
// link and the port's console UART, in that order; input comes from the board link, then the port.
#pragma once

#include <cstdint>

// The display terminal as an output of the console: the display console registers it while its
// terminal runs (supervisor/shared/display.h), and the console then counts as connected.
struct serial_output_t {
    // Writes the text; answers the count written.
    uint32_t (*write)(const char *text, uint32_t length);
};
// The output, or nullptr for none.
void serial_set_display_output(const serial_output_t *output);

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
// One byte; -1 (all bits set) when none waits.
char serial_read(void);
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// Each returns the previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// A board's serial link; the defaults do nothing.
void board_serial_early_init(void);
void board_serial_init(void);
bool board_serial_connected(void);
uint32_t board_serial_bytes_available(void);
char board_serial_read(void);
void board_serial_write_substring(const char *text, uint32_t length);

// The port's console.
void port_serial_early_init(void);
void port_serial_init(void);
bool port_serial_connected(void);
uint32_t port_serial_bytes_available(void);
char port_serial_read(void);
void port_serial_write_substring(const char *text, uint32_t length);
// The interrupt character changed: the console may take bytes in again.
void port_serial_interrupt_char_changed(void);
