// The supervisor module: programs ask the supervisor for a reload, the next file to run, the
// previous traceback, settings and the console's state.
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-module/supervisor/StatusBar.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"

// Lets a running program steer what the supervisor does next and read back some of its state.
// Arguments are checked and converted here, and the results go to shared supervisor functions that
// hold the state, so little is kept in the bindings themselves. A program can choose its successor
// with set_next_code_file and then ask for a restart with reload. The console and run properties
// are not functions of the module but belong to the runtime and status_bar objects in its table.
static ko_obj_t supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// A str, bytes or None, or the TypeError naming the argument.
static void check_str_or_none(ko_obj_t value, qstr arg_name) {
    if (value != ko_const_none && !ko_obj_is_str_or_bytes(value)) {
        // For filename=5 the message reads that filename must be of type str or None, not int.
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, KO_QSTR_str,
                                KO_QSTR_None, ko_obj_get_type(value)->name);
    }
}

static ko_obj_t supervisor_set_next_code_file(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // These indexes must follow the order of allowed_args, because the parser fills args by table
    // position.
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    // The filename is required but may be None, so a caller has to state that it wants no
    // particular file. The other arguments are accepted by keyword only, which keeps the five
    // similar flags from being mixed up by position.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_filename, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_working_directory, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_reload_on_success, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_reload_on_error, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_sticky_on_success, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_sticky_on_error, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_sticky_on_reload, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[sizeof(allowed_args) / sizeof(allowed_args[0])];
    ko_arg_parse_all(n_args, pos_args, kw_args, sizeof(allowed_args) / sizeof(allowed_args[0]), allowed_args, args);

    ko_obj_t filename = args[ARG_filename].u_obj;
    ko_obj_t working_directory = args[ARG_working_directory].u_obj;
    check_str_or_none(filename, KO_QSTR_filename);
    check_str_or_none(working_directory, KO_QSTR_working_directory);
    // None is swapped for an empty bytes object so that the string access below has data to point
    // to, with length 0.
    if (filename == ko_const_none) {
        filename = KO_OBJ_FROM_PTR(&ko_const_empty_bytes_obj);
    }
    // Each flag contributes its own bit, so any combination fits in one byte. With only
    // reload_on_success and sticky_on_error true, exactly those two bits are set; with no flag
    // true, options stays 0.
    uint8_t options = 0;
    options |= args[ARG_reload_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS : 0;
    options |= args[ARG_reload_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR : 0;
    options |= args[ARG_sticky_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS : 0;
    options |= args[ARG_sticky_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR : 0;
    options |= args[ARG_sticky_on_reload].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD : 0;

    size_t filename_len;
    const char *filename_str = ko_obj_str_get_data(filename, &filename_len);
    // Both paths are tested before supervisor_set_next_code is called, so a call that raises
    // leaves the earlier choice in place.
    if (!path_exists(filename_str)) {
        ko_raise_ValueError(KO_ERROR_TEXT("File not found"));
    }
    // A null pointer with length 0 stands for no working directory given; the existence test is
    // skipped in that case.
    size_t working_directory_len = 0;
    const char *working_directory_str = nullptr;
    if (working_directory != ko_const_none) {
        working_directory_str = ko_obj_str_get_data(working_directory, &working_directory_len);
        if (!path_exists(working_directory_str)) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("Invalid %q"), KO_QSTR_working_directory);
        }
    }
    supervisor_set_next_code(options, filename_str, filename_len, working_directory_str, working_directory_len);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

// Milliseconds modulo 2^29, starting 65536 ms below the wrap, so programs meet the wrap early.
static ko_obj_t supervisor_ticks_ms(void) {
    uint64_t ms = supervisor_ticks_ms64();
    // Adding 0x1fff0000 shifts the start and the mask keeps 29 bits, which fit a small int. At ms
    // 0 the result is 536805376, at 65535 it is 536870911, the highest value, and at 65536 it is
    // 0. Differences between two readings must therefore be taken modulo 2^29.
    return ko_obj_new_small_int(static_cast<ko_int_t>((ms + 0x1fff0000) & 0x1fffffff));
}
static KO_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// The suffix keeps this wrapper's name apart from the shared function it calls, whose result is
// returned unchanged.
static ko_obj_t supervisor_get_previous_traceback_fun(void) {
    return supervisor_get_previous_traceback();
}
static KO_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback_fun);

// Looks the key up in the settings and separates an absent setting from an unusable one: the first
// gives the caller's default, the second raises.
static ko_obj_t supervisor_get_setting(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_default, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[sizeof(allowed_args) / sizeof(allowed_args[0])];
    ko_arg_parse_all(n_args, pos_args, kw_args, sizeof(allowed_args) / sizeof(allowed_args[0]), allowed_args, args);
    const char *key = ko_obj_str_get_str(args[ARG_key].u_obj);
    ko_obj_t value;
    // The value is used only in the SETTINGS_OK case. A settings file that cannot be opened counts
    // the same as a missing key, and the default is None unless the caller passes one. Any other
    // result becomes a ValueError.
    switch (settings_get_obj(key, &value)) {
        case SETTINGS_OK: return value;
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND: return args[ARG_default].u_obj;
        default: ko_raise_ValueError_varg(KO_ERROR_TEXT("Invalid %q"), KO_QSTR_value);
    }
}
static KO_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 1, supervisor_get_setting);

// The running terminal is stopped before one of the new pixel size is started. Width and height
// are 16-bit, so each should lie between 0 and 65535.
static ko_obj_t supervisor_reset_terminal(ko_obj_t x_pixels, ko_obj_t y_pixels) {
    supervisor_stop_terminal();
    uint16_t width = static_cast<uint16_t>(ko_obj_get_int(x_pixels));
    uint16_t height = static_cast<uint16_t>(ko_obj_get_int(y_pixels));
    supervisor_start_terminal(width, height);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// Parses nothing, so whatever arguments are given the caller gets NotImplementedError and not a
// complaint about the arguments.
static ko_obj_t supervisor_set_usb_identification(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    (void)n_args;
    (void)pos_args;
    (void)kw_args;
    ko_raise_NotImplementedError(nullptr);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// SafeModeReason is bound to None, so the name can be imported but has no members. The runtime and
// status_bar entries are ready instances, not types.
static const ko_rom_map_elem_t supervisor_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_supervisor)},
    {KO_ROM_QSTR(KO_QSTR_runtime), KO_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {KO_ROM_QSTR(KO_QSTR_reload), KO_ROM_PTR(&supervisor_reload_obj)},
    {KO_ROM_QSTR(KO_QSTR_RunReason), KO_ROM_PTR(&supervisor_run_reason_type)},
    {KO_ROM_QSTR(KO_QSTR_SafeModeReason), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_set_next_code_file), KO_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KO_ROM_QSTR(KO_QSTR_ticks_ms), KO_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_previous_traceback), KO_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_setting), KO_ROM_PTR(&supervisor_get_setting_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset_terminal), KO_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KO_ROM_QSTR(KO_QSTR_set_usb_identification), KO_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KO_ROM_QSTR(KO_QSTR_status_bar), KO_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static KO_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

extern const ko_obj_module_t supervisor_module = {{&ko_type_module},
                                                  const_cast<ko_obj_dict_t *>(&supervisor_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_supervisor, supervisor_module);
