// The testboard module, on the test board only: the knobs of its models.
#include "common-hal/testboard/testboard.h"

#include <tw/panel_model.h>
#include <tw/sdcard_model.h>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"

// Lets Python scripts steer and inspect the models behind the test board: SPI and I2C recorders, a
// register device, an SD card, panels, pins, the console and background SPI writes. The wrappers
// check and convert their Python arguments, call into the common_hal_testboard functions and turn
// the answer back into a Python object. No state is kept here: it lives behind those functions, so
// a reply, fault or injected error set by one call acts on what later calls do. The globals table
// at the end makes the wrappers reachable from Python.
static ko_obj_t testboard_spi_recorder_log(void) {
    size_t len;
    const uint8_t *log = common_hal_testboard_spi_recorder_log(&len);
    return ko_obj_new_bytes(log, len);
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_spi_recorder_log_obj, testboard_spi_recorder_log);

static ko_obj_t testboard_spi_recorder_clear(void) {
    common_hal_testboard_spi_recorder_clear();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_spi_recorder_clear_obj, testboard_spi_recorder_clear);

// (frequency, operation word) of the recorder's last selection.
static ko_obj_t testboard_spi_recorder_config(void) {
    // The frequency goes through the unsigned constructor because it may not fit a small int where
    // words are 32 bits wide.
    ko_obj_t items[2] = {ko_obj_new_int_from_uint(common_hal_testboard_spi_recorder_frequency()),
                         ko_obj_new_small_int(common_hal_testboard_spi_recorder_operation())};
    return ko_obj_new_tuple(2, items);
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_spi_recorder_config_obj, testboard_spi_recorder_config);

// Sets the bytes the SPI recorder replies with, and its idle byte, which is 0xFF when the second
// argument is left out.
static ko_obj_t testboard_spi_recorder_reply(size_t n_args, const ko_obj_t *args) {
    ko_buffer_info_t bufinfo;
    // This first fetch only checks that the argument is a readable buffer, so a wrong type is
    // reported before idle is looked at. Its pointer is not used.
    ko_get_buffer_raise(args[0], &bufinfo, KO_BUFFER_READ);
    // The range is checked before the value is narrowed to a byte further down: 256 raises here,
    // where the cast alone would turn it into 0.
    ko_int_t idle = n_args > 1 ? ko_arg_validate_int_range(ko_obj_get_int(args[1]), 0, 255, KO_QSTR_idle) : 0xFF;
    // The conversion may have resized the reply: it is taken again.
    ko_get_buffer_raise(args[0], &bufinfo, KO_BUFFER_READ);
    // Pointer and length come from the second fetch, and no Python code can run between that fetch
    // and this call.
    common_hal_testboard_spi_recorder_reply(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len,
                                            static_cast<uint8_t>(idle));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(testboard_spi_recorder_reply_obj, 1, 2, testboard_spi_recorder_reply);

// Returns text, unlike the SPI recorder's log, which is raw bytes.
static ko_obj_t testboard_i2c_recorder_log(void) {
    size_t len;
    const char *log = common_hal_testboard_i2c_recorder_log(&len);
    return ko_obj_new_str(log, len);
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_i2c_recorder_log_obj, testboard_i2c_recorder_log);

static ko_obj_t testboard_i2c_recorder_clear(void) {
    common_hal_testboard_i2c_recorder_clear();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_i2c_recorder_clear_obj, testboard_i2c_recorder_clear);

// The data is the only argument, so one fetch is enough: nothing is converted between taking the
// buffer and passing it on.
static ko_obj_t testboard_i2c_recorder_reply(ko_obj_t data) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);
    common_hal_testboard_i2c_recorder_reply(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_i2c_recorder_reply_obj, testboard_i2c_recorder_reply);

// Converts a Python register number for both regdev functions. The check comes before the cast, so
// 256 or -1 raises an error that names reg and does not quietly become register 0 or 255.
static uint8_t register_number(ko_obj_t reg) {
    return static_cast<uint8_t>(ko_arg_validate_int_range(ko_obj_get_int(reg), 0, 255, KO_QSTR_reg));
}

// n registers from reg on, wrapping after 255 as the device's pointer does.
static ko_obj_t testboard_regdev_read(ko_obj_t reg_obj, ko_obj_t n_obj) {
    uint8_t reg = register_number(reg_obj);
    // The upper limit is the size of the values array below, and also lets one read cover each of
    // the 256 registers once. With n at 0 the loop does not run and the result is an empty bytes
    // object.
    ko_int_t n = ko_arg_validate_int_range(ko_obj_get_int(n_obj), 0, 256, KO_QSTR_n);
    uint8_t values[256];
    for (ko_int_t i = 0; i < n; ++i) {
        // The cast to a byte does the wrapping: with reg 250 and n 10, the loop reads registers
        // 250 to 255 and then 0 to 3.
        values[i] = common_hal_testboard_regdev_get(static_cast<uint8_t>(reg + i));
    }
    // values is on the stack, so the result has to be an object with its own copy of the first n
    // bytes.
    return ko_obj_new_bytes(values, static_cast<size_t>(n));
}
static KO_DEFINE_CONST_FUN_OBJ_2(testboard_regdev_read_obj, testboard_regdev_read);

// Sets one register for each byte of data, starting at reg; empty data changes nothing.
static ko_obj_t testboard_regdev_write(ko_obj_t reg_obj, ko_obj_t data) {
    // Converted before the buffer is taken, so that no conversion can run while the buffer's
    // pointer is held.
    uint8_t reg = register_number(reg_obj);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);
    const uint8_t *bytes = static_cast<const uint8_t *>(bufinfo.buf);
    for (size_t i = 0; i < bufinfo.len; ++i) {
        // Wraps past 255 as the read does. The length has no limit, so data longer than 256 bytes
        // comes round again: with reg 0 and 258 bytes, registers 0 and 1 are set twice, the second
        // time to bytes 256 and 257.
        common_hal_testboard_regdev_set(static_cast<uint8_t>(reg + i), bytes[i]);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(testboard_regdev_write_obj, testboard_regdev_write);

// The next transfer on the bus fails with err (a negative errno).
static ko_obj_t testboard_spi_inject_error(ko_obj_t bus, ko_obj_t err) {
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(bus, KO_QSTR_bus);
    // The error goes to the device behind the bus object and not to the Python object, so it is
    // the spi_device that carries it until a transfer.
    common_hal_testboard_spi_inject_error(spi->spi_device, ko_obj_get_int(err));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(testboard_spi_inject_error_obj, testboard_spi_inject_error);

// Transfers started on the bus so far.
static ko_obj_t testboard_spi_transfers(ko_obj_t bus) {
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(bus, KO_QSTR_bus);
    // Counted for the device behind the bus object. A script can read it before and after an
    // action and take the difference.
    return ko_obj_new_int_from_uint(common_hal_testboard_spi_transfers(spi->spi_device));
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_spi_transfers_obj, testboard_spi_transfers);

// The next count transfers on the bus fail with err.
static ko_obj_t testboard_i2c_inject_error(size_t n_args, const ko_obj_t *args) {
    // The type check has to come before the cast is used: it is what makes reading i2c_device
    // through the pointer valid.
    busio_i2c_obj_t *i2c =
        static_cast<busio_i2c_obj_t *>(KO_OBJ_TO_PTR(ko_arg_validate_type(args[0], &busio_i2c_type, KO_QSTR_bus)));
    // Without a third argument one transfer fails. A count of 0 is accepted, but a negative one is
    // refused here because the cast to uint32_t below would turn -1 into 4294967295.
    ko_int_t count = n_args > 2 ? ko_arg_validate_int_min(ko_obj_get_int(args[2]), 0, KO_QSTR_count) : 1;
    common_hal_testboard_i2c_inject_error(i2c->i2c_device, ko_obj_get_int(args[1]), static_cast<uint32_t>(count));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(testboard_i2c_inject_error_obj, 2, 3, testboard_i2c_inject_error);

// Turns the "no card" answer of the SD functions into a Python exception. Callers make their call
// first and pass its outcome here, since that call is what reports whether there is an image. This
// is separate from the no_card knob, which is a fault set on a card model that does exist.
static void require_sd_card(bool present) {
    if (!present) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("no SD card image (--sd-image)"));
    }
}

// Sets every fault of the SD card: those not given are off.
static ko_obj_t testboard_sd_knobs(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // These names index args, so their order must match the rows of allowed_args; a new knob needs
    // an entry in both, and a larger count in the array and the parse call below.
    enum { ARG_no_card, ARG_acmd41_busy, ARG_write_busy_bytes, ARG_error_token, ARG_reject_block, ARG_stuck_cmd12 };
    // Each knob is keyword-only and has an "off" default, which is how a knob left out of the call
    // ends up switched off.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_no_card, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_acmd41_busy, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_write_busy_bytes, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_error_token, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_reject_block, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_stuck_cmd12, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    ko_arg_val_t args[6];
    ko_arg_parse_all(n_args, pos_args, kw_args, 6, allowed_args, args);
    // Cleared first, so that a field not assigned below is zero and not whatever was on the stack.
    tw_sdcard_knobs knobs = {};
    knobs.no_card = args[ARG_no_card].u_bool;
    knobs.acmd41_busy = args[ARG_acmd41_busy].u_bool;
    // A negative count is refused before the cast, which would make -1 the largest uint32_t. This
    // happens before the card is touched, so a call that fails here leaves the earlier knobs in
    // force.
    knobs.write_busy_bytes =
        static_cast<uint32_t>(ko_arg_validate_int_min(args[ARG_write_busy_bytes].u_int, 0, KO_QSTR_write_busy_bytes));
    knobs.error_token = args[ARG_error_token].u_bool;
    knobs.reject_block = args[ARG_reject_block].u_bool;
    knobs.stuck_cmd12 = args[ARG_stuck_cmd12].u_bool;
    // The whole set is replaced at once. After sd_knobs(no_card=True), a call of
    // sd_knobs(write_busy_bytes=8) also clears no_card, and sd_knobs() clears everything.
    require_sd_card(common_hal_testboard_sd_set_knobs(&knobs));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(testboard_sd_knobs_obj, 0, testboard_sd_knobs);

static ko_obj_t testboard_sd_power_cycle(void) {
    // The power cycle is attempted first; its answer says whether there was a card to cycle.
    require_sd_card(common_hal_testboard_sd_power_cycle());
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_sd_power_cycle_obj, testboard_sd_power_cycle);

// How many commands with this index the card has taken.
static ko_obj_t testboard_sd_commands(ko_obj_t index) {
    // SD command indexes are six bits wide, hence the range 0 to 63. A negative count is the
    // signal that there is no card.
    int32_t n = common_hal_testboard_sd_commands(
        static_cast<uint8_t>(ko_arg_validate_int_range(ko_obj_get_int(index), 0, 63, KO_QSTR_index)));
    // Must come before the conversion, or the negative signal would reach the script as if it were
    // a count.
    require_sd_card(n >= 0);
    return ko_obj_new_small_int(n);
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_sd_commands_obj, testboard_sd_commands);

// The random source and the device id fail with the (negative) error number; 0 mends them.
static ko_obj_t testboard_random_fail(ko_obj_t err) {
    common_hal_testboard_random_fail(ko_obj_get_int(err));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_random_fail_obj, testboard_random_fail);

static ko_obj_t testboard_device_id_fail(ko_obj_t err) {
    common_hal_testboard_device_id_fail(ko_obj_get_int(err));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_device_id_fail_obj, testboard_device_id_fail);

static ko_obj_t testboard_drive(ko_obj_t pin, ko_obj_t level) {
    // The level may be any Python object, as only its truth counts: 0 and None drive low, 1 and
    // True drive high. The value passed on is therefore 0 or 1 and cannot collide with the -1 that
    // testboard_release uses.
    common_hal_testboard_drive(validate_obj_is_pin(pin, KO_QSTR_pin), ko_obj_is_true(level));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(testboard_drive_obj, testboard_drive);

static ko_obj_t testboard_release(ko_obj_t pin) {
    // Uses the same function as testboard_drive, with -1 as the third value that stands for
    // neither low nor high but for letting go of the pin.
    common_hal_testboard_drive(validate_obj_is_pin(pin, KO_QSTR_pin), -1);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_release_obj, testboard_release);

// The level of the pin's net, whoever drives it.
static ko_obj_t testboard_level(ko_obj_t pin) {
    return ko_obj_new_small_int(common_hal_testboard_level(validate_obj_is_pin(pin, KO_QSTR_pin)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_level_obj, testboard_level);

// The edge callbacks registered with the pin's port.
static ko_obj_t testboard_gpio_callbacks(ko_obj_t pin) {
    return ko_obj_new_small_int(common_hal_testboard_gpio_callbacks(validate_obj_is_pin(pin, KO_QSTR_pin)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_gpio_callbacks_obj, testboard_gpio_callbacks);

// Simulated time since start-up, in microseconds.
static ko_obj_t testboard_now_us(void) {
    // The 64-bit constructor keeps long runs exact: a 32-bit count of microseconds would wrap
    // after about 71.6 minutes.
    return ko_obj_new_int_from_ull(common_hal_testboard_now_us());
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_now_us_obj, testboard_now_us);

// Looks up a panel model by its name for all the panel functions. An unknown name raises
// ValueError, so callers get a valid pointer and need no null check of their own.
static struct tw_panel *panel_named(ko_obj_t kind) {
    struct tw_panel *panel = common_hal_testboard_panel(ko_obj_str_get_str(kind));
    if (panel == nullptr) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("no %s panel"), ko_obj_str_get_str(kind));
    }
    return panel;
}

// (width, height, frames, protocol errors, reset pulses) of a panel model.
static ko_obj_t testboard_panel(ko_obj_t kind) {
    struct tw_panel *p = panel_named(kind);
    // The values are read at the moment of the call; the tuple does not follow the panel
    // afterwards, so a script has to ask again to see new frames or errors.
    ko_obj_t items[5] = {ko_obj_new_small_int(p->width), ko_obj_new_small_int(p->height),
                         ko_obj_new_int_from_uint(p->frames), ko_obj_new_int_from_uint(p->errors),
                         ko_obj_new_int_from_uint(p->resets)};
    return ko_obj_new_tuple(5, items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_panel_obj, testboard_panel);

// The picture the panel shows: 3 bytes (red, green, blue) a pixel, rows top to bottom.
static ko_obj_t testboard_panel_frame(ko_obj_t kind) {
    struct tw_panel *p = panel_named(kind);
    // The cast comes first so that the whole product is computed as size_t. A panel of 200 by 100
    // pixels gives 60000 bytes. The result is a snapshot that later drawing does not change.
    return ko_obj_new_bytes(p->rgb, static_cast<size_t>(p->width) * p->height * 3);
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_panel_frame_obj, testboard_panel_frame);

static ko_obj_t testboard_panel_log(ko_obj_t kind) {
    struct tw_panel *p = panel_named(kind);
    // The length is given explicitly, so the text is bounded by log_len and not by a terminating
    // zero.
    return ko_obj_new_str(p->log, p->log_len);
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_panel_log_obj, testboard_panel_log);

// Empties the log and counts from zero.
static ko_obj_t testboard_panel_clear(ko_obj_t kind) {
    // Affects only the panel named; an unknown name raises in panel_named before anything is
    // cleared.
    common_hal_testboard_panel_clear(panel_named(kind));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_panel_clear_obj, testboard_panel_clear);

// Console bytes sent that have not reached the UART yet.
static ko_obj_t testboard_console_line_pending(void) {
    return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_testboard_console_line_pending()));
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_console_line_pending_obj, testboard_console_line_pending);

// Types the bytes on the console from now on; answers how many the line took.
static ko_obj_t testboard_console_type(ko_obj_t data) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);
    // The count can be smaller than the data's length. If 5 of 8 bytes are taken, the script has
    // to type the last 3 again later.
    size_t n = common_hal_testboard_console_type(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    return ko_obj_new_small_int(static_cast<ko_int_t>(n));
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_console_type_obj, testboard_console_type);

static ko_obj_t testboard_console_available(void) {
    return ko_obj_new_int_from_uint(common_hal_testboard_console_available());
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_console_available_obj, testboard_console_available);

static ko_obj_t testboard_irq_masked(void) {
    return ko_obj_new_bool(common_hal_testboard_irq_masked());
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_irq_masked_obj, testboard_irq_masked);

// A copy of the bus in static storage, as the display registry keeps one.
static ko_obj_t testboard_copy_spi(ko_obj_t bus) {
    // The argument is checked to be an SPI bus before it is copied, and the copy is handed back to
    // Python as an object in its own right.
    return KO_OBJ_FROM_PTR(common_hal_testboard_copy_spi(validate_obj_is_spi_bus(bus, KO_QSTR_bus)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(testboard_copy_spi_obj, testboard_copy_spi);

static ko_obj_t testboard_background_spi_write(ko_obj_t bus, ko_obj_t data) {
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(bus, KO_QSTR_bus);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);
    // Takes the bus object itself and not its spi_device, unlike the error injection above.
    // Nothing about the outcome is returned here: the script reads it later with
    // background_result.
    common_hal_testboard_background_spi_write(spi, static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(testboard_background_spi_write_obj, testboard_background_spi_write);

static ko_obj_t testboard_background_result(void) {
    // Indexed directly by the result number, so the order is fixed: 0 is pending, 1 is wrote, 2 is
    // skipped. A new result value needs its name added at the matching place.
    static const qstr results[] = {KO_QSTR_pending, KO_QSTR_wrote, KO_QSTR_skipped};
    return ko_obj_new_qstr(results[common_hal_testboard_background_result()]);
}
static KO_DEFINE_CONST_FUN_OBJ_0(testboard_background_result_obj, testboard_background_result);

// The wrappers above are static, so an entry here is what makes one reachable from Python. Each
// entry points at the function object and not at the C function.
static const ko_rom_map_elem_t testboard_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_testboard)},
    {KO_ROM_QSTR(KO_QSTR_spi_recorder_log), KO_ROM_PTR(&testboard_spi_recorder_log_obj)},
    {KO_ROM_QSTR(KO_QSTR_spi_recorder_clear), KO_ROM_PTR(&testboard_spi_recorder_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_spi_recorder_config), KO_ROM_PTR(&testboard_spi_recorder_config_obj)},
    {KO_ROM_QSTR(KO_QSTR_spi_recorder_reply), KO_ROM_PTR(&testboard_spi_recorder_reply_obj)},
    {KO_ROM_QSTR(KO_QSTR_i2c_recorder_log), KO_ROM_PTR(&testboard_i2c_recorder_log_obj)},
    {KO_ROM_QSTR(KO_QSTR_i2c_recorder_clear), KO_ROM_PTR(&testboard_i2c_recorder_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_i2c_recorder_reply), KO_ROM_PTR(&testboard_i2c_recorder_reply_obj)},
    {KO_ROM_QSTR(KO_QSTR_regdev_read), KO_ROM_PTR(&testboard_regdev_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_regdev_write), KO_ROM_PTR(&testboard_regdev_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_spi_inject_error), KO_ROM_PTR(&testboard_spi_inject_error_obj)},
    {KO_ROM_QSTR(KO_QSTR_spi_transfers), KO_ROM_PTR(&testboard_spi_transfers_obj)},
    {KO_ROM_QSTR(KO_QSTR_i2c_inject_error), KO_ROM_PTR(&testboard_i2c_inject_error_obj)},
    {KO_ROM_QSTR(KO_QSTR_sd_knobs), KO_ROM_PTR(&testboard_sd_knobs_obj)},
    {KO_ROM_QSTR(KO_QSTR_sd_power_cycle), KO_ROM_PTR(&testboard_sd_power_cycle_obj)},
    {KO_ROM_QSTR(KO_QSTR_sd_commands), KO_ROM_PTR(&testboard_sd_commands_obj)},
    {KO_ROM_QSTR(KO_QSTR_random_fail), KO_ROM_PTR(&testboard_random_fail_obj)},
    {KO_ROM_QSTR(KO_QSTR_device_id_fail), KO_ROM_PTR(&testboard_device_id_fail_obj)},
    {KO_ROM_QSTR(KO_QSTR_drive), KO_ROM_PTR(&testboard_drive_obj)},
    {KO_ROM_QSTR(KO_QSTR_release), KO_ROM_PTR(&testboard_release_obj)},
    {KO_ROM_QSTR(KO_QSTR_level), KO_ROM_PTR(&testboard_level_obj)},
    {KO_ROM_QSTR(KO_QSTR_gpio_callbacks), KO_ROM_PTR(&testboard_gpio_callbacks_obj)},
    {KO_ROM_QSTR(KO_QSTR_now_us), KO_ROM_PTR(&testboard_now_us_obj)},
    {KO_ROM_QSTR(KO_QSTR_panel), KO_ROM_PTR(&testboard_panel_obj)},
    {KO_ROM_QSTR(KO_QSTR_panel_frame), KO_ROM_PTR(&testboard_panel_frame_obj)},
    {KO_ROM_QSTR(KO_QSTR_panel_log), KO_ROM_PTR(&testboard_panel_log_obj)},
    {KO_ROM_QSTR(KO_QSTR_panel_clear), KO_ROM_PTR(&testboard_panel_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_console_line_pending), KO_ROM_PTR(&testboard_console_line_pending_obj)},
    {KO_ROM_QSTR(KO_QSTR_console_type), KO_ROM_PTR(&testboard_console_type_obj)},
    {KO_ROM_QSTR(KO_QSTR_console_available), KO_ROM_PTR(&testboard_console_available_obj)},
    {KO_ROM_QSTR(KO_QSTR_irq_masked), KO_ROM_PTR(&testboard_irq_masked_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy_spi), KO_ROM_PTR(&testboard_copy_spi_obj)},
    {KO_ROM_QSTR(KO_QSTR_background_spi_write), KO_ROM_PTR(&testboard_background_spi_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_background_result), KO_ROM_PTR(&testboard_background_result_obj)},
};
static KO_DEFINE_CONST_DICT(testboard_module_globals, testboard_module_globals_table);

// In C++ a const object at file scope is local to its file unless declared extern. The const_cast
// only satisfies the field's type: the dictionary is still constant and must not be written
// through it.
extern const ko_obj_module_t testboard_module = {{&ko_type_module},
                                                 const_cast<ko_obj_dict_t *>(&testboard_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_testboard, testboard_module);
