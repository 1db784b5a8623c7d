// busdisplay.BusDisplay(): argument checks, then the display's methods and properties.
#include "shared-bindings/busdisplay/BusDisplay.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/fill_row.h"
#include "shared-bindings/displayio/refresh_args.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"

// Builds a display object from Python arguments and exposes its methods and properties. The
// constructor parses and checks its arguments, then claims storage for a display, collects the
// settings in one struct and hands that to common_hal. The methods that follow resolve their
// receiver through native_display, convert between Python objects and C values, and forward to
// common_hal or to the shared display core; show is the exception and just raises. The tables at
// the end bind these functions to their Python names.
static ko_obj_t busdisplay_busdisplay_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                               const ko_obj_t *all_args) {
    (void)type;
    // Indexes args, so the names must keep the order of allowed_args. A new argument has to be
    // inserted at the same position in both.
    enum {
        ARG_display_bus,
        ARG_init_sequence,
        ARG_width,
        ARG_height,
        ARG_colstart,
        ARG_rowstart,
        ARG_rotation,
        ARG_color_depth,
        ARG_grayscale,
        ARG_pixels_in_byte_share_row,
        ARG_bytes_per_cell,
        ARG_reverse_pixels_in_byte,
        ARG_reverse_bytes_in_word,
        ARG_set_column_command,
        ARG_set_row_command,
        ARG_write_ram_command,
        ARG_backlight_pin,
        ARG_brightness_command,
        ARG_brightness,
        ARG_single_byte_bounds,
        ARG_data_as_commands,
        ARG_auto_refresh,
        ARG_native_frames_per_second,
        ARG_backlight_on_high,
        ARG_SH1107_addressing,
        ARG_backlight_pwm_frequency
    };
    // brightness defaults to KO_OBJ_NULL, which no Python caller can pass, so "not given" differs
    // from an explicit None. backlight_pin defaults to None, which its validator accepts.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_display_bus, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_init_sequence, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_width, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_height, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_colstart, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_rowstart, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_rotation, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_color_depth, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 16}},
        {KO_QSTR_grayscale, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_pixels_in_byte_share_row, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
        {KO_QSTR_bytes_per_cell, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 1}},
        {KO_QSTR_reverse_pixels_in_byte, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_reverse_bytes_in_word, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
        {KO_QSTR_set_column_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0x2A}},
        {KO_QSTR_set_row_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0x2B}},
        {KO_QSTR_write_ram_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0x2C}},
        {KO_QSTR_backlight_pin, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_brightness_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = NO_BRIGHTNESS_COMMAND}},
        {KO_QSTR_brightness, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_single_byte_bounds, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_data_as_commands, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_auto_refresh, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
        {KO_QSTR_native_frames_per_second, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 60}},
        {KO_QSTR_backlight_on_high, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
        {KO_QSTR_SH1107_addressing, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_backlight_pwm_frequency, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 50000}},
    };
    // Sized from the table itself, so adding an entry keeps the array and the parse call in step.
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, std::size(allowed_args), allowed_args, args);

    ko_buffer_info_t init;
    // This first look refuses an argument that is not a buffer before the pin and the numbers are
    // examined. The pointer and length used for construction come from the second call further
    // down.
    ko_get_buffer_raise(args[ARG_init_sequence].u_obj, &init, KO_BUFFER_READ);
    const mcu_pin_obj_t *backlight_pin =
        validate_obj_is_free_pin_or_none(args[ARG_backlight_pin].u_obj, KO_QSTR_backlight_pin);
    // Not given: the integer 1.
    ko_float_t brightness =
        args[ARG_brightness].u_obj == KO_OBJ_NULL ? 1.0f : ko_obj_get_float(args[ARG_brightness].u_obj);
    ko_int_t rotation = args[ARG_rotation].u_int;
    // The remainder test lets any multiple through, negative ones and those past a full turn
    // included: -90 and 450 pass, 45 is refused. displayio_display_core_normalize_rotation then
    // takes the value when the settings are filled in.
    if (rotation % 90 != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    ko_int_t color_depth = args[ARG_color_depth].u_int;
    // color_depth defaults to 16, so a caller who sets SH1107_addressing has to pass color_depth=1
    // as well.
    if (args[ARG_SH1107_addressing].u_bool && color_depth != 1) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be 1 when %q is True"), KO_QSTR_color_depth,
                                 KO_QSTR_SH1107_addressing);
    }
    // The refresh divides by the depth and the frame time by the rate.
    ko_arg_validate_int_range(color_depth, 1, 32, KO_QSTR_color_depth);
    // The upper limit is the largest uint16_t, so the later cast into native_frames_per_second
    // loses nothing.
    ko_int_t fps = ko_arg_validate_int_range(args[ARG_native_frames_per_second].u_int, 1, 0xFFFF,
                                             KO_QSTR_native_frames_per_second);
    // Checked as full integers before they are narrowed to uint16_t. Otherwise -1 would turn into
    // 65535 and pass for a size.
    ko_arg_validate_int_range(args[ARG_width].u_int, 1, DISPLAYIO_MAX_SIDE, KO_QSTR_width);
    ko_arg_validate_int_range(args[ARG_height].u_int, 1, DISPLAYIO_MAX_SIDE, KO_QSTR_height);
    // The brightness's conversion may have resized the sequence: it is taken again.
    ko_get_buffer_raise(args[ARG_init_sequence].u_obj, &init, KO_BUFFER_READ);
    uint16_t init_len = static_cast<uint16_t>(init.len);
    // Runs on the freshly taken buffer, with the same pointer and length that the constructor
    // receives below.
    busdisplay_check_init_sequence(static_cast<const uint8_t *>(init.buf), init_len, KO_QSTR_init_sequence);

    // Storage is claimed after the argument checks, so a bad argument raises without using up a
    // display.
    busdisplay_busdisplay_obj_t *self = reinterpret_cast<busdisplay_busdisplay_obj_t *>(allocate_display_or_raise());
    // The type pointer identifies the object to the runtime, which finds methods and properties
    // through it, so it must be set before the object is returned to Python.
    self->base.type = &busdisplay_busdisplay_type;
    // The empty braces zero the struct, so a field added later without an assignment here starts
    // as 0, false or null.
    busdisplay_construct_args_t c = {};
    c.bus = args[ARG_display_bus].u_obj;
    c.width = static_cast<uint16_t>(args[ARG_width].u_int);
    c.height = static_cast<uint16_t>(args[ARG_height].u_int);
    // The start offsets are signed, unlike the width and height, so a negative offset survives the
    // cast.
    c.colstart = static_cast<int16_t>(args[ARG_colstart].u_int);
    c.rowstart = static_cast<int16_t>(args[ARG_rowstart].u_int);
    c.rotation = displayio_display_core_normalize_rotation(rotation);
    c.color_depth = static_cast<uint16_t>(color_depth);
    c.grayscale = args[ARG_grayscale].u_bool;
    c.pixels_in_byte_share_row = args[ARG_pixels_in_byte_share_row].u_bool;
    c.bytes_per_cell = static_cast<uint8_t>(args[ARG_bytes_per_cell].u_int);
    c.reverse_pixels_in_byte = args[ARG_reverse_pixels_in_byte].u_bool;
    c.reverse_bytes_in_word = args[ARG_reverse_bytes_in_word].u_bool;
    c.set_column_command = static_cast<uint8_t>(args[ARG_set_column_command].u_int);
    c.set_row_command = static_cast<uint8_t>(args[ARG_set_row_command].u_int);
    c.write_ram_command = static_cast<uint8_t>(args[ARG_write_ram_command].u_int);
    // Points into the caller's own buffer; no copy of the sequence is made in this function.
    c.init_sequence = static_cast<const uint8_t *>(init.buf);
    c.init_sequence_len = init_len;
    c.backlight_pin = backlight_pin;
    // Keeps 16 bits where the other commands are cut to 8, so the default NO_BRIGHTNESS_COMMAND
    // arrives in the wider type.
    c.brightness_command = static_cast<uint16_t>(args[ARG_brightness_command].u_int);
    c.brightness = brightness;
    c.single_byte_bounds = args[ARG_single_byte_bounds].u_bool;
    c.data_as_commands = args[ARG_data_as_commands].u_bool;
    c.auto_refresh = args[ARG_auto_refresh].u_bool;
    c.native_frames_per_second = static_cast<uint16_t>(fps);
    c.backlight_on_high = args[ARG_backlight_on_high].u_bool;
    c.SH1107_addressing = args[ARG_SH1107_addressing].u_bool;
    // The struct lives in this stack frame, so its address is good just for the length of the
    // call. Whatever the display needs later has to be copied out of it.
    common_hal_busdisplay_busdisplay_construct(self, &c);
    return KO_OBJ_FROM_PTR(self);
}

// Turns the Python receiver into the C struct. The methods below that touch a display go through
// this first, so the cast from void pointer sits in one place.
static busdisplay_busdisplay_obj_t *native_display(ko_obj_t obj) {
    return static_cast<busdisplay_busdisplay_obj_t *>(tw_native_obj(obj, &busdisplay_busdisplay_type));
}

// Kept under its old name so that calling it tells the user to assign root_group instead. It
// raises whatever the group is, and there is no return statement because the raise does not come
// back.
static ko_obj_t busdisplay_busdisplay_obj_show(ko_obj_t self_in, ko_obj_t group) {
    (void)self_in;
    (void)group;
    ko_raise_AttributeError(KO_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
static KO_DEFINE_CONST_FUN_OBJ_2(busdisplay_busdisplay_show_obj, busdisplay_busdisplay_obj_show);

// Returns to Python the bool that common_hal reports for the refresh. The whole argument array,
// receiver included, goes to the parser, which sets target and maximum before they are used.
static ko_obj_t busdisplay_busdisplay_obj_refresh(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    busdisplay_busdisplay_obj_t *self = native_display(pos_args[0]);
    uint32_t target;
    uint32_t maximum;
    displayio_parse_refresh_args(n_args, pos_args, kw_args, &target, &maximum);
    return ko_obj_new_bool(common_hal_busdisplay_busdisplay_refresh(self, target, maximum));
}
// The minimum of one positional argument guarantees that pos_args[0], the display itself, is there
// to be read.
static KO_DEFINE_CONST_FUN_OBJ_KW(busdisplay_busdisplay_refresh_obj, 1, busdisplay_busdisplay_obj_refresh);

// Passes the display's core to the shared fill_row code, which parses the remaining arguments and
// supplies the return value.
static ko_obj_t busdisplay_busdisplay_obj_fill_row(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    busdisplay_busdisplay_obj_t *self = native_display(pos_args[0]);
    return displayio_display_core_fill_row_call(&self->core, n_args, pos_args, kw_args, false);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busdisplay_busdisplay_fill_row_obj, 1, busdisplay_busdisplay_obj_fill_row);

static ko_obj_t busdisplay_busdisplay_obj_get_auto_refresh(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_busdisplay_busdisplay_get_auto_refresh(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_auto_refresh_obj,
                                 busdisplay_busdisplay_obj_get_auto_refresh);

// Takes the truth value of any object, so 0, None or an empty list turns refreshing off just as
// False does.
static ko_obj_t busdisplay_busdisplay_obj_set_auto_refresh(ko_obj_t self_in, ko_obj_t value) {
    common_hal_busdisplay_busdisplay_set_auto_refresh(native_display(self_in), ko_obj_is_true(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(busdisplay_busdisplay_set_auto_refresh_obj,
                                 busdisplay_busdisplay_obj_set_auto_refresh);
// Joins the getter and setter into one attribute, so both are reached as display.auto_refresh, by
// reading it or assigning to it.
static TW_DEFINE_PROPERTY_GETSET(busdisplay_busdisplay_auto_refresh_obj, busdisplay_busdisplay_get_auto_refresh_obj,
                                 busdisplay_busdisplay_set_auto_refresh_obj);

static ko_obj_t busdisplay_busdisplay_obj_get_brightness(ko_obj_t self_in) {
    ko_float_t brightness = common_hal_busdisplay_busdisplay_get_brightness(native_display(self_in));
    // A negative number is common_hal's sign that the brightness cannot be adjusted. It becomes an
    // exception here, so Python code does not see it as a brightness.
    if (brightness < 0) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Brightness not adjustable"));
    }
    return ko_obj_new_float(brightness);
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_brightness_obj, busdisplay_busdisplay_obj_get_brightness);

static ko_obj_t busdisplay_busdisplay_obj_set_brightness(ko_obj_t self_in, ko_obj_t value) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    // Values outside 0 to 1 are refused, not clamped: 1.5 raises and the brightness stays as it
    // was.
    ko_float_t brightness = ko_arg_validate_float_range(ko_obj_get_float(value), 0, 1, KO_QSTR_brightness);
    // A false result means the display has no way to change its brightness, and it raises the same
    // error as the getter.
    if (!common_hal_busdisplay_busdisplay_set_brightness(self, brightness)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Brightness not adjustable"));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(busdisplay_busdisplay_set_brightness_obj, busdisplay_busdisplay_obj_set_brightness);
static TW_DEFINE_PROPERTY_GETSET(busdisplay_busdisplay_brightness_obj, busdisplay_busdisplay_get_brightness_obj,
                                 busdisplay_busdisplay_set_brightness_obj);

static ko_obj_t busdisplay_busdisplay_obj_get_width(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_busdisplay_busdisplay_get_width(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_width_obj, busdisplay_busdisplay_obj_get_width);
// Defined with a getter alone, so width can be read but not assigned. height and bus are set up in
// the same way.
static TW_DEFINE_PROPERTY_GET(busdisplay_busdisplay_width_obj, busdisplay_busdisplay_get_width_obj);

static ko_obj_t busdisplay_busdisplay_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_busdisplay_busdisplay_get_height(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_height_obj, busdisplay_busdisplay_obj_get_height);
static TW_DEFINE_PROPERTY_GET(busdisplay_busdisplay_height_obj, busdisplay_busdisplay_get_height_obj);

static ko_obj_t busdisplay_busdisplay_obj_get_rotation(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_busdisplay_busdisplay_get_rotation(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_rotation_obj, busdisplay_busdisplay_obj_get_rotation);

static ko_obj_t busdisplay_busdisplay_obj_set_rotation(ko_obj_t self_in, ko_obj_t value) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    // The conversion runs before the call, so a value that is not an integer raises with the
    // rotation unchanged.
    common_hal_busdisplay_busdisplay_set_rotation(self, ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(busdisplay_busdisplay_set_rotation_obj, busdisplay_busdisplay_obj_set_rotation);
static TW_DEFINE_PROPERTY_GETSET(busdisplay_busdisplay_rotation_obj, busdisplay_busdisplay_get_rotation_obj,
                                 busdisplay_busdisplay_set_rotation_obj);

// The result is already a Python object, so it is returned without wrapping, unlike the numeric
// properties.
static ko_obj_t busdisplay_busdisplay_obj_get_bus(ko_obj_t self_in) {
    return common_hal_busdisplay_busdisplay_get_bus(native_display(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_bus_obj, busdisplay_busdisplay_obj_get_bus);
static TW_DEFINE_PROPERTY_GET(busdisplay_busdisplay_bus_obj, busdisplay_busdisplay_get_bus_obj);

static ko_obj_t busdisplay_busdisplay_obj_get_root_group(ko_obj_t self_in) {
    return common_hal_busdisplay_busdisplay_get_root_group(native_display(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busdisplay_busdisplay_get_root_group_obj, busdisplay_busdisplay_obj_get_root_group);

static ko_obj_t busdisplay_busdisplay_obj_set_root_group(ko_obj_t self_in, ko_obj_t group_in) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    // None has to be tested first, as it is not a group that native_group could resolve. It
    // becomes a null pointer, which is how common_hal is told that no group is wanted.
    displayio_group_t *group = group_in == ko_const_none ? nullptr : native_group(group_in);
    return common_hal_busdisplay_busdisplay_set_root_group(self, group);
}
static KO_DEFINE_CONST_FUN_OBJ_2(busdisplay_busdisplay_set_root_group_obj, busdisplay_busdisplay_obj_set_root_group);
static TW_DEFINE_PROPERTY_GETSET(busdisplay_busdisplay_root_group_obj, busdisplay_busdisplay_get_root_group_obj,
                                 busdisplay_busdisplay_set_root_group_obj);

// Methods and properties share this table, keyed by the name Python code uses. A function or
// property object defined above stays out of reach from Python until it has an entry here.
static const ko_rom_map_elem_t busdisplay_busdisplay_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_show), KO_ROM_PTR(&busdisplay_busdisplay_show_obj)},
    {KO_ROM_QSTR(KO_QSTR_refresh), KO_ROM_PTR(&busdisplay_busdisplay_refresh_obj)},
    {KO_ROM_QSTR(KO_QSTR_fill_row), KO_ROM_PTR(&busdisplay_busdisplay_fill_row_obj)},
    {KO_ROM_QSTR(KO_QSTR_auto_refresh), KO_ROM_PTR(&busdisplay_busdisplay_auto_refresh_obj)},
    {KO_ROM_QSTR(KO_QSTR_brightness), KO_ROM_PTR(&busdisplay_busdisplay_brightness_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&busdisplay_busdisplay_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&busdisplay_busdisplay_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_rotation), KO_ROM_PTR(&busdisplay_busdisplay_rotation_obj)},
    {KO_ROM_QSTR(KO_QSTR_bus), KO_ROM_PTR(&busdisplay_busdisplay_bus_obj)},
    {KO_ROM_QSTR(KO_QSTR_root_group), KO_ROM_PTR(&busdisplay_busdisplay_root_group_obj)},
};
static KO_DEFINE_CONST_DICT(busdisplay_busdisplay_locals_dict, busdisplay_busdisplay_locals_dict_table);

// Ties the constructor and the attribute table to the type whose address make_new stores and
// native_display asks for. KO_TYPEFLAG_SPECIAL_ACCESSORS goes with the property entries in the
// table, which run a getter or setter when the attribute is used.
KO_DEFINE_CONST_OBJ_TYPE(busdisplay_busdisplay_type, KO_QSTR_BusDisplay, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         busdisplay_busdisplay_make_new, locals_dict, &busdisplay_busdisplay_locals_dict);
