// The test board native_viv5340ired_test: the production board plus buses over the device tree's
// test controllers, with models on them and wires between pins. Its table below is the one place
// that says what it adds: NAME rows are board names, MODEL rows what stands behind them.
#include <posix_native_task.h>
#include <tw/panel_model.h>
#include <tw/sdcard_model.h>
#include <zephyr/device.h>

#include "ports/zephyr-tw/boards/native_viv5340ired/board_uart.h"
#include "ports/zephyr-tw/boards/native_viv5340ired/pins.h"
#include "ports/zephyr-tw/common-hal/testboard/testboard.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "supervisor/port.h"
#include "supervisor/shared/board.h"

// Builds the test board's Python module and attaches its simulated devices, both from the one list
// in TEST_BOARD. The list is expanded twice: in the module table, where the MODEL rows vanish, and
// in a function run before boot, where the NAME rows vanish and the models become calls. Models
// attach to the devices themselves and need no bus object. The bus functions hand out static
// objects built at the first call, and reset_board frees their locks while leaving them built.
#define SPI_BUS DEVICE_DT_GET(DT_NODELABEL(spi1))
// The board's numbers are not the device tree's: SPI and SPI1 are spi1 and spi4, I2C and I2C1 are
// i2c2 and i2c3.
#define SPI1_BUS DEVICE_DT_GET(DT_NODELABEL(spi4))
#define I2C_BUS DEVICE_DT_GET(DT_NODELABEL(i2c2))
#define I2C1_BUS DEVICE_DT_GET(DT_NODELABEL(i2c3))

// NAME(KO_QSTR_SD_CS, &pin_P0_28) gives a table row and the MODEL after it a call with the same
// pin, so the two must be changed together. Devices that share a bus need different selects: on
// SPI1_BUS the loopback has P0_30 and the panels P0_10, P0_14 and P0_15; on I2C_BUS the addresses
// are 0x48, 0x3C and 0x3D. Rows have no separators, since the macros passed in add their own.
#define TEST_BOARD(NAME, MODEL)                                                                                        \
    NAME(KO_QSTR_board_id, &board_module_id_obj)                                                                       \
    NAME(KO_QSTR_SPI, &board_spi_obj)   /* the one bus over spi@9000 */                                                \
    NAME(KO_QSTR_SPI1, &board_spi1_obj) /* over spi@a000 */                                                            \
    NAME(KO_QSTR_I2C, &board_i2c_obj)   /* over i2c@b000 */                                                            \
    NAME(KO_QSTR_I2C1, &board_i2c1_obj) /* over i2c@c000, with no device */                                            \
    NAME(KO_QSTR_SD_CS, &pin_P0_28)                                                                                    \
    MODEL(testboard_attach_sdcard(SPI_BUS, &pin_P0_28)) NAME(KO_QSTR_SPI_REC_CS, &pin_P0_29)                           \
        MODEL(testboard_attach_spi_recorder(SPI_BUS, &pin_P0_29)) NAME(KO_QSTR_LOOP_CS, &pin_P0_30)                    \
            MODEL(testboard_attach_spi_loopback(SPI1_BUS, &pin_P0_30))                                                 \
                MODEL(testboard_attach_i2c_regdev(I2C_BUS, 0x48)) MODEL(testboard_attach_i2c_recorder(I2C_BUS, 0x3C))  \
                    MODEL(testboard_wire(&pin_P1_00, &pin_P1_01)) MODEL(testboard_wire(&pin_P1_02, &pin_P1_03))        \
                        NAME(KO_QSTR_ENC_A, &pin_P0_04) MODEL(testboard_wire(&pin_P0_04, &pin_P1_04))                  \
                            NAME(KO_QSTR_ENC_B, &pin_P0_05) MODEL(testboard_wire(                                      \
                                &pin_P0_05, &pin_P1_05)) /* panels, each present when --panel asks for it */           \
        NAME(KO_QSTR_TFT_CS, &pin_P0_10) NAME(KO_QSTR_TFT_DC, &pin_P0_11) NAME(KO_QSTR_TFT_RESET, &pin_P0_12) MODEL(   \
            testboard_attach_panel("tft", {.bus = SPI1_BUS, .cs = &pin_P0_10, .dc = &pin_P0_11, .reset = &pin_P0_12})) \
            NAME(KO_QSTR_OLED_RESET, &pin_P0_13)                                                                       \
                MODEL(testboard_attach_panel("oled", {.bus = I2C_BUS, .addr = 0x3D, .reset = &pin_P0_13}))             \
                    NAME(KO_QSTR_LCD_CS, &pin_P0_14)                                                                   \
                        MODEL(testboard_attach_panel("memlcd", {.bus = SPI1_BUS, .cs = &pin_P0_14}))                   \
                            NAME(KO_QSTR_EPD_CS, &pin_P0_15) NAME(KO_QSTR_EPD_DC, &pin_P0_16)                          \
                                NAME(KO_QSTR_EPD_RESET, &pin_P0_17) NAME(KO_QSTR_EPD_BUSY, &pin_P0_18)                 \
                                    MODEL(testboard_attach_panel("epaper", {.bus = SPI1_BUS,                           \
                                                                            .cs = &pin_P0_15,                          \
                                                                            .dc = &pin_P0_16,                          \
                                                                            .reset = &pin_P0_17,                       \
                                                                            .busy = &pin_P0_18}))

#define BOARD_ID "native_viv5340ired_test"
// The production board.cpp defines port_board_id and board_module too, so an executable links one
// of the two files, not both.
const char port_board_id[] = BOARD_ID;
// sizeof counts 24 with the terminating zero; the string has 23 characters.
static const ko_obj_str_t board_module_id_obj = {
    {&ko_type_str}, 0, sizeof(BOARD_ID) - 1, reinterpret_cast<const uint8_t *>(BOARD_ID)};

// The buses live in static storage, are built on first use and stay built for the process.
static busio_spi_obj_t board_spi_bus[2];
// Static storage starts as zeros, so base.type is null at first; the two functions below take that
// null to mean "not built yet".
static busio_i2c_obj_t board_i2c_bus[2];

// Builds the bus over dev at the first call and afterwards returns the same object without looking
// at dev. Two calls of board.SPI(), even in different runs, thus share one object and one lock.
static ko_obj_t spi_bus(busio_spi_obj_t *bus, const struct device *dev) {
    if (bus->base.type == nullptr) {
        common_hal_busio_spi_construct_from_device(bus, dev);
    }
    return KO_OBJ_FROM_PTR(bus);
}

// The I2C twin of spi_bus, with the same null test; it is separate because the object type and the
// constructor differ.
static ko_obj_t i2c_bus(busio_i2c_obj_t *bus, const struct device *dev) {
    if (bus->base.type == nullptr) {
        common_hal_busio_i2c_construct_from_device(bus, dev);
    }
    return KO_OBJ_FROM_PTR(bus);
}

// Slot 0 goes with SPI_BUS and slot 1 with SPI1_BUS. As the device counts only when the slot is
// built, a slot must not be asked for with two devices.
static ko_obj_t board_spi(void) {
    return spi_bus(&board_spi_bus[0], SPI_BUS);
}
static KO_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);

static ko_obj_t board_spi1(void) {
    return spi_bus(&board_spi_bus[1], SPI1_BUS);
}
static KO_DEFINE_CONST_FUN_OBJ_0(board_spi1_obj, board_spi1);

// The I2C slots are paired in the same way: 0 with I2C_BUS, 1 with I2C1_BUS.
static ko_obj_t board_i2c(void) {
    return i2c_bus(&board_i2c_bus[0], I2C_BUS);
}
static KO_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c);

static ko_obj_t board_i2c1(void) {
    return i2c_bus(&board_i2c_bus[1], I2C1_BUS);
}
static KO_DEFINE_CONST_FUN_OBJ_0(board_i2c1_obj, board_i2c1);

// The closing comma belongs to the row, so the UART0 entry can follow TEST_BOARD directly in the
// table.
#define BOARD_ROW(key, value) {KO_ROM_QSTR(key), KO_ROM_PTR(value)},
// Drops a row whatever its number of arguments, so it can stand in for NAME and for MODEL.
#define NO_ROW(...)
// Makes a MODEL row a statement with its own semicolon, so it fits only inside a function body.
#define ATTACH(...) __VA_ARGS__;

// The two UART rows are written out because TEST_BOARD holds only what this board adds and its id;
// the UART is shared with the production board.
static const ko_rom_map_elem_t board_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_board)},
    TEST_BOARD(BOARD_ROW, NO_ROW){KO_ROM_QSTR(KO_QSTR_UART0), KO_ROM_PTR(&_serial_uart0_obj)},
    {KO_ROM_QSTR(KO_QSTR_UART), KO_ROM_PTR(&_serial_uart0_obj)},
};
static KO_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

extern const ko_obj_module_t board_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&board_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_board, board_module);

// The calls run in the order of the list. PRE_BOOT_3 comes after the command line is parsed, which
// the panels depend on, and before the simulated CPU boots, so the models are in place before a
// program uses a bus.
static void test_board_attach_models(void){TEST_BOARD(NO_ROW, ATTACH)} NATIVE_TASK(test_board_attach_models, PRE_BOOT_3,
                                                                                   10);
// The SD card's image and kind, and the panels, come from the command line.
NATIVE_TASK(tw_sdcard_register_options, PRE_BOOT_1, 10);
// Options have to be registered before the command line is parsed, and PRE_BOOT_1 is the level
// that runs before it.
NATIVE_TASK(tw_panel_register_options, PRE_BOOT_1, 10);

// A program that ends holding a bus must not keep it from the next run or from background users.
void reset_board(void) {
    // Only the lock is reset: the object stays built, so references to it remain good. A slot that
    // no program asked for has a null type and is skipped.
    for (busio_spi_obj_t &bus : board_spi_bus) {
        if (bus.base.type != nullptr) {
            common_hal_busio_spi_reset_lock(&bus);
        }
    }
    // The same for the I2C slots, whose locks are separate from the SPI ones.
    for (busio_i2c_obj_t &bus : board_i2c_bus) {
        if (bus.base.type != nullptr) {
            common_hal_busio_i2c_reset_lock(&bus);
        }
    }
}
