// The test board's device models attached to its buses and pins, and the knobs the testboard module turns.
#include "ports/zephyr-tw/common-hal/testboard/testboard.h"

#include <cstring>

#include <tw/entropy_model.h>
#include <tw/gpio_model.h>
#include <tw/i2c_model.h>
#include <tw/panel_model.h>
#include <tw/sdcard_model.h>
#include <tw/sim.h>
#include <tw/spi_model.h>
#include <tw/uart_model.h>

#include "shared-bindings/busio/SPI.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

// One static instance of each recorder, the loopback and the register device lives here; its
// attach function initialises it and puts it on a bus. The SD card and the panels come from the
// simulator and may be absent, so their lookups can give null. Most knobs either touch a model's
// fields directly or pass the request on to the simulator. The background write instead copies its
// bytes, queues a callback and leaves a result code to be polled.
static struct tw_spi_recorder spi_recorder;  // across runs: attached once at board start-up
static struct tw_spi_loopback spi_loopback;  // across runs: attached once at board start-up
static struct tw_i2c_regdev i2c_regdev;      // across runs: attached once at board start-up
static struct tw_i2c_recorder i2c_recorder;  // across runs: attached once at board start-up
static uint8_t spi_reply[256];               // across runs: the recorder's reply until a test sets another
static uint8_t i2c_reply[256];               // across runs: the recorder's reply until a test sets another

void testboard_attach_spi_recorder(const struct device *bus, const mcu_pin_obj_t *cs) {
    // The bus is handed a pointer into this static record, so the record is set up before it is
    // attached.
    tw_spi_recorder_init(&spi_recorder, cs->port, cs->number);
    tw_spi_attach(bus, &spi_recorder.base);
}

void testboard_attach_spi_loopback(const struct device *bus, const mcu_pin_obj_t *cs) {
    tw_spi_loopback_init(&spi_loopback);
    // The loopback's init takes no chip select, unlike the recorder's, so the line is filled in by
    // hand before the bus learns of the device.
    spi_loopback.base.cs_port = cs->port;
    spi_loopback.base.cs_pin = cs->number;
    tw_spi_attach(bus, &spi_loopback.base);
}

void testboard_attach_i2c_regdev(const struct device *bus, uint16_t addr) {
    tw_i2c_regdev_init(&i2c_regdev, addr);
    tw_i2c_attach(bus, &i2c_regdev.base);
}

void testboard_attach_i2c_recorder(const struct device *bus, uint16_t addr) {
    tw_i2c_recorder_init(&i2c_recorder, addr);
    tw_i2c_attach(bus, &i2c_recorder.base);
}

void testboard_wire(const mcu_pin_obj_t *a, const mcu_pin_obj_t *b) {
    tw_gpio_wire(a->port, a->number, b->port, b->number);
}

static struct tw_sdcard *sdcard;  // across runs: attached once at board start-up

void testboard_attach_sdcard(const struct device *bus, const mcu_pin_obj_t *cs) {
    // Null when the options describe no card; nothing is attached then, and the SD knobs test this
    // pointer.
    sdcard = tw_sdcard_from_options(cs->port, cs->number);
    if (sdcard != nullptr) {
        tw_spi_attach(bus, &sdcard->base);
    }
}

bool common_hal_testboard_sd_set_knobs(const struct tw_sdcard_knobs *knobs) {
    if (sdcard == nullptr) {
        return false;
    }
    // The struct is copied whole, so a caller changing one fault must pass the others as well.
    sdcard->knobs = *knobs;
    return true;
}

bool common_hal_testboard_sd_power_cycle(void) {
    if (sdcard == nullptr) {
        return false;
    }
    tw_sdcard_power_cycle(sdcard);
    return true;
}

int32_t common_hal_testboard_sd_commands(uint8_t index) {
    // -1 means no card, which keeps it apart from 0, a card that has not taken this command.
    return sdcard == nullptr ? -1 : static_cast<int32_t>(tw_sdcard_count(sdcard, index));
}

void common_hal_testboard_random_fail(int err) {
    tw_entropy_fail(err);
}

void common_hal_testboard_device_id_fail(int err) {
    tw_hwinfo_fail(err);
}

static struct tw_panel_pin panel_pin(const mcu_pin_obj_t *pin) {
    if (pin == nullptr) {
        // A null port stands for a line that is not wired.
        return {nullptr, 0};
    }
    return {pin->port, pin->number};
}

void testboard_attach_panel(const char *kind, const testboard_panel_wiring &wiring) {
    // The values are matched by position, so their order must follow the fields of
    // tw_panel_wiring.
    const struct tw_panel_wiring lines = {wiring.bus,
                                          wiring.addr,
                                          panel_pin(wiring.cs),
                                          panel_pin(wiring.dc),
                                          panel_pin(wiring.reset),
                                          panel_pin(wiring.busy)};
    tw_panel_attach(kind, &lines);
}

// A program that looks at a panel right after a refresh sees that picture counted.
struct tw_panel *common_hal_testboard_panel(const char *kind) {
    struct tw_panel *panel = tw_panel_named(kind);
    if (panel != nullptr) {
        tw_panel_settle(panel);
    }
    return panel;
}

void common_hal_testboard_panel_clear(struct tw_panel *panel) {
    tw_panel_clear_log(panel);
    // The frame count restarts with the log, so a test can count refreshes from the clear.
    panel->frames = 0;
}

const uint8_t *common_hal_testboard_spi_recorder_log(size_t *len) {
    *len = spi_recorder.log_len;
    // This leads into the live recorder: later traffic or a clear changes what the caller sees, so
    // a lasting result needs a copy.
    return spi_recorder.log;
}

void common_hal_testboard_spi_recorder_clear(void) {
    // Only the counters go back to zero; the last frequency and operation survive a clear.
    spi_recorder.log_len = 0;
    spi_recorder.selects = 0;
}

uint32_t common_hal_testboard_spi_recorder_frequency(void) {
    return spi_recorder.last_frequency;
}

uint16_t common_hal_testboard_spi_recorder_operation(void) {
    return spi_recorder.last_operation;
}

void common_hal_testboard_spi_recorder_reply(const uint8_t *data, size_t len, uint8_t idle) {
    // Longer replies are cut to the buffer: of 300 bytes the first 256 are kept.
    len = len < sizeof spi_reply ? len : sizeof spi_reply;
    std::memcpy(spi_reply, data, len);
    // The recorder gets a pointer to the static copy, so the caller's data may go away after this
    // call.
    spi_recorder.reply = spi_reply;
    spi_recorder.reply_len = len;
    // A new reply starts at its first byte, even if the one before was only partly sent.
    spi_recorder.reply_pos = 0;
    spi_recorder.idle_reply = idle;
}

const char *common_hal_testboard_i2c_recorder_log(size_t *len) {
    *len = i2c_recorder.log_len;
    return i2c_recorder.log;
}

void common_hal_testboard_i2c_recorder_clear(void) {
    i2c_recorder.log_len = 0;
    // The log is read as text, so its first character must end the string as well as the length
    // being zero.
    i2c_recorder.log[0] = 0;
}

void common_hal_testboard_i2c_recorder_reply(const uint8_t *data, size_t len) {
    len = len < sizeof i2c_reply ? len : sizeof i2c_reply;
    std::memcpy(i2c_reply, data, len);
    i2c_recorder.reply = i2c_reply;
    i2c_recorder.reply_len = len;
    i2c_recorder.reply_pos = 0;
}

// Reads the model's memory directly, without I2C traffic, so checking a register does not disturb
// what is being tested.
uint8_t common_hal_testboard_regdev_get(uint8_t reg) {
    return i2c_regdev.regs[reg];
}

void common_hal_testboard_regdev_set(uint8_t reg, uint8_t value) {
    i2c_regdev.regs[reg] = value;
}

void common_hal_testboard_spi_inject_error(const struct device *bus, int err) {
    tw_spi_inject_error(bus, err);
}

uint32_t common_hal_testboard_spi_transfers(const struct device *bus) {
    return tw_spi_transfer_count(bus);
}

void common_hal_testboard_i2c_inject_error(const struct device *bus, int err, uint32_t count) {
    tw_i2c_inject_error(bus, err, count);
}

int common_hal_testboard_drive(const mcu_pin_obj_t *pin, int level) {
    // Any negative level releases the line, not just -1.
    return level < 0 ? tw_gpio_release(pin->port, pin->number) : tw_gpio_drive(pin->port, pin->number, level);
}

int common_hal_testboard_level(const mcu_pin_obj_t *pin) {
    return tw_gpio_level(pin->port, pin->number);
}

// The count covers the whole port: a rotary encoder with both pins on one port adds 2 to it.
int common_hal_testboard_gpio_callbacks(const mcu_pin_obj_t *pin) {
    return tw_gpio_callback_count(pin->port);
}

uint64_t common_hal_testboard_now_us(void) {
    // Whole microseconds; the remainder is dropped.
    return tw_sim_now() / TW_TIME_PER_US;
}

size_t common_hal_testboard_console_line_pending(void) {
    return tw_uart_line_pending(DEVICE_DT_GET(DT_CHOSEN(zephyr_console)));
}

size_t common_hal_testboard_console_type(const uint8_t *data, size_t len) {
    return tw_uart_inject(DEVICE_DT_GET(DT_CHOSEN(zephyr_console)), data, len);
}

uint32_t common_hal_testboard_console_available(void) {
    return port_serial_bytes_available();
}

bool common_hal_testboard_irq_masked(void) {
    return tw_irq_masked();
}

static busio_spi_obj_t spi_copy;  // across runs: overwritten by each copy

// There is a single slot, so a second copy replaces the first, and a pointer returned earlier then
// shows the new bus.
busio_spi_obj_t *common_hal_testboard_copy_spi(const busio_spi_obj_t *bus) {
    common_hal_busio_spi_copy_to(bus, &spi_copy);
    return &spi_copy;
}

static background_callback_t background_user;  // across runs: static, so background_callback_reset keeps it queued
static busio_spi_obj_t *background_bus;        // across runs: the last background write's state
static uint8_t background_data[16];            // across runs, with background_bus
static size_t background_len;                  // across runs, with background_bus
static int background_result;                  // across runs, with background_bus

static void background_spi_write(void *data) {
    (void)data;
    if (!common_hal_busio_spi_try_lock(background_bus)) {
        // A held bus is not tried again: the write is dropped and the program learns of it from
        // the result.
        background_result = 2;
        return;
    }
    common_hal_busio_spi_write(background_bus, background_data, background_len);
    common_hal_busio_spi_unlock(background_bus);
    // Set after the unlock, so whoever reads 1 finds this hold already released.
    background_result = 1;
}

void common_hal_testboard_background_spi_write(busio_spi_obj_t *bus, const uint8_t *data, size_t len) {
    // Only the pointer is kept, so the bus object must live until the callback has run. A second
    // request made before then overwrites the bus, bytes and length of the first.
    background_bus = bus;
    background_len = len < sizeof background_data ? len : sizeof background_data;
    // The callback runs later, when the caller's buffer may be gone, so the bytes are copied; of
    // 20 bytes the first 16 are kept.
    std::memcpy(background_data, data, background_len);
    // Cleared before queueing, so an earlier write's result is not taken for this one's.
    background_result = 0;
    background_callback_add(&background_user, background_spi_write, nullptr);
}

int common_hal_testboard_background_result(void) {
    return background_result;
}
