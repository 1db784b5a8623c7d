// The models of the test board and the knobs that tests turn on them: an SPI recorder and an SPI
// loopback, an I2C register device and an I2C recorder, the wires between pins and the GPIO test
// hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"

struct busio_spi_obj_t;

// Start-up: the models join their buses and wires (the test board's table calls these).
void testboard_attach_spi_recorder(const struct device *bus, const mcu_pin_obj_t *cs);
void testboard_attach_spi_loopback(const struct device *bus, const mcu_pin_obj_t *cs);
void testboard_attach_i2c_regdev(const struct device *bus, uint16_t addr);
void testboard_attach_i2c_recorder(const struct device *bus, uint16_t addr);
void testboard_wire(const mcu_pin_obj_t *a, const mcu_pin_obj_t *b);
// The SD card that --sd-image and --sd-kind describe, when given.
void testboard_attach_sdcard(const struct device *bus, const mcu_pin_obj_t *cs);
// Where the board puts a panel model: its bus (SPI, or I2C at addr) and the pins of the lines the
// kind has; a line left null is not wired.
struct testboard_panel_wiring {
    const struct device *bus = nullptr;
    uint16_t addr = 0;
    const mcu_pin_obj_t *cs = nullptr;
    const mcu_pin_obj_t *dc = nullptr;
    const mcu_pin_obj_t *reset = nullptr;
    const mcu_pin_obj_t *busy = nullptr;
};
// The panel model of the kind named, when the command line asks for it (--panel=KIND:...).
void testboard_attach_panel(const char *kind, const testboard_panel_wiring &wiring);

// A panel model by its kind's name, or null when the board has none of that kind.
struct tw_panel *common_hal_testboard_panel(const char *kind);
void common_hal_testboard_panel_clear(struct tw_panel *panel);

// The SPI recorder: the MOSI bytes it saw while selected, and the settings of its last selection.
const uint8_t *common_hal_testboard_spi_recorder_log(size_t *len);
void common_hal_testboard_spi_recorder_clear(void);
uint32_t common_hal_testboard_spi_recorder_frequency(void);
uint16_t common_hal_testboard_spi_recorder_operation(void);
// MISO answers: the bytes in turn (at most 256 kept), then idle.
void common_hal_testboard_spi_recorder_reply(const uint8_t *data, size_t len, uint8_t idle);

// The I2C recorder: its traffic as text.
const char *common_hal_testboard_i2c_recorder_log(size_t *len);
void common_hal_testboard_i2c_recorder_clear(void);
void common_hal_testboard_i2c_recorder_reply(const uint8_t *data, size_t len);

uint8_t common_hal_testboard_regdev_get(uint8_t reg);
void common_hal_testboard_regdev_set(uint8_t reg, uint8_t value);

void common_hal_testboard_spi_inject_error(const struct device *bus, int err);
uint32_t common_hal_testboard_spi_transfers(const struct device *bus);
void common_hal_testboard_i2c_inject_error(const struct device *bus, int err, uint32_t count);

// The SD card's faults, all set at once; its power cycle (a card just inserted, faults kept); the
// commands with this index it has taken (the first 256 commands count). Each answers false, or -1,
// when the board has no card.
struct tw_sdcard_knobs;
bool common_hal_testboard_sd_set_knobs(const struct tw_sdcard_knobs *knobs);
bool common_hal_testboard_sd_power_cycle(void);
int32_t common_hal_testboard_sd_commands(uint8_t index);

// The random source and the device id fail with err from now on (0: they work again).
void common_hal_testboard_random_fail(int err);
void common_hal_testboard_device_id_fail(int err);

// The test hand: -1 lets the line go.
int common_hal_testboard_drive(const mcu_pin_obj_t *pin, int level);
int common_hal_testboard_level(const mcu_pin_obj_t *pin);
// The edge callbacks registered with the pin's port.
int common_hal_testboard_gpio_callbacks(const mcu_pin_obj_t *pin);
uint64_t common_hal_testboard_now_us(void);
size_t common_hal_testboard_console_line_pending(void);
// Bytes typed on the console from now on, as the host sends them: the first arrives one byte
// time (86.8 us) later.
size_t common_hal_testboard_console_type(const uint8_t *data, size_t len);
// Bytes waiting in the console's receive queue.
uint32_t common_hal_testboard_console_available(void);
bool common_hal_testboard_irq_masked(void);
// The bus record copied to a static slot of its own and made usable there, as the display
// registry keeps a bus across runs.
busio_spi_obj_t *common_hal_testboard_copy_spi(const busio_spi_obj_t *bus);
// A native user of the bus in a background callback, as a display refresh is: it writes the
// bytes (at most 16) unless the bus is held by someone else. The result: 0 not run yet, 1 wrote,
// 2 found the bus held and skipped.
void common_hal_testboard_background_spi_write(busio_spi_obj_t *bus, const uint8_t *data, size_t len);
int common_hal_testboard_background_result(void);
