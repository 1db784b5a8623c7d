// epaperdisplay.EPaperDisplay(): argument checks, then the display's methods and properties.
#include "shared-bindings/epaperdisplay/EPaperDisplay.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"

// Turns the arguments of a Python constructor call into a display in a fixed slot, and forwards
// later method calls and property reads to the shared implementation. Construction converts and
// checks everything first, takes the slot only then, fills one argument record and hands both to
// the common_hal constructor. The methods below first find the native display behind self, then
// convert their arguments, then call a common_hal function that does the work. The two paths that
// accept a start sequence check its layout before the implementation sees it. The tables at the
// end bind these functions to Python names.
static ko_obj_t epaperdisplay_epaperdisplay_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ko_obj_t *all_args) {
    (void)type;
    // The order must match allowed_args entry for entry, since each name is used as an index into
    // the parsed values.
    enum {
        ARG_display_bus,
        ARG_start_sequence,
        ARG_stop_sequence,
        ARG_width,
        ARG_height,
        ARG_ram_width,
        ARG_ram_height,
        ARG_colstart,
        ARG_rowstart,
        ARG_rotation,
        ARG_set_column_window_command,
        ARG_set_row_window_command,
        ARG_set_current_column_command,
        ARG_set_current_row_command,
        ARG_write_black_ram_command,
        ARG_black_bits_inverted,
        ARG_write_color_ram_command,
        ARG_color_bits_inverted,
        ARG_highlight_color,
        ARG_highlight_color2,
        ARG_refresh_display_command,
        ARG_refresh_time,
        ARG_busy_pin,
        ARG_busy_state,
        ARG_seconds_per_frame,
        ARG_always_toggle_chip_select,
        ARG_grayscale,
        ARG_advanced_color_epaper,
        ARG_spectra6,
        ARG_two_byte_sequence_length,
        ARG_start_up_time,
        ARG_address_little_endian
    };
    // Three kinds of default are in use. DISPLAY_NO_COMMAND marks an addressing command the panel
    // does not have, None stands for no color RAM command or no busy pin, and KO_OBJ_NULL marks a
    // time that was not passed. A null object cannot come from Python code, so an omitted time
    // stays distinct from an explicit None.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_display_bus, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_start_sequence, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_stop_sequence, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_width, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_height, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_ram_width, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_ram_height, KO_ARG_INT | KO_ARG_KW_ONLY | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_colstart, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_rowstart, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_rotation, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_set_column_window_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {KO_QSTR_set_row_window_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {KO_QSTR_set_current_column_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {KO_QSTR_set_current_row_command, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {KO_QSTR_write_black_ram_command, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_black_bits_inverted, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_write_color_ram_command, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_color_bits_inverted, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_highlight_color, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_highlight_color2, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_refresh_display_command, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_refresh_time, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_busy_pin, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = ko_const_none}},
        {KO_QSTR_busy_state, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
        {KO_QSTR_seconds_per_frame, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_always_toggle_chip_select, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_grayscale, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_advanced_color_epaper, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_spectra6, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_two_byte_sequence_length, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_start_up_time, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_address_little_endian, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    // Sized from the table, so adding an argument there and in the enum is enough to give it a
    // slot here.
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, std::size(allowed_args), allowed_args, args);
    // Read early because it decides both the length of a sequence built from a command number and
    // how the three sequences are checked.
    bool two_byte = args[ARG_two_byte_sequence_length].u_bool;
    ko_buffer_info_t start;
    // This first fetch rejects an object without a readable buffer before any further work. The
    // pointer it yields is not used, as the sequence is fetched again below.
    ko_get_buffer_raise(args[ARG_start_sequence].u_obj, &start, KO_BUFFER_READ);
    ko_buffer_info_t stop;
    ko_get_buffer_raise(args[ARG_stop_sequence].u_obj, &stop, KO_BUFFER_READ);
    // The pin is validated while no display slot is held, so a refused pin raises with nothing to
    // give back.
    const mcu_pin_obj_t *busy_pin = validate_obj_is_free_pin_or_none(args[ARG_busy_pin].u_obj, KO_QSTR_busy_pin);
    ko_int_t rotation = args[ARG_rotation].u_int;
    // Negative and large multiples pass, as -90 % 90 and 450 % 90 are both 0, while 45 is refused.
    // Bringing the accepted value into range is left to the normalizing call below.
    if (rotation % 90 != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // Not given: the defaults, 40 s, 180 s and no wait.
    auto seconds = [](ko_obj_t obj, ko_float_t dflt) { return obj == KO_OBJ_NULL ? dflt : ko_obj_get_float(obj); };
    // These conversions can run Python code when the argument is an object with its own float
    // conversion, which is why no buffer pointer taken before them is relied on.
    ko_float_t refresh_time = seconds(args[ARG_refresh_time].u_obj, 40.0f);
    ko_float_t seconds_per_frame = seconds(args[ARG_seconds_per_frame].u_obj, 180.0f);
    ko_float_t start_up_time = seconds(args[ARG_start_up_time].u_obj, 0.0f);
    ko_obj_t color_ram = args[ARG_write_color_ram_command].u_obj;
    // Declared as an object argument rather than an integer so that None can be passed. None
    // becomes DISPLAY_NO_COMMAND, and anything else has to convert to an integer.
    uint16_t write_color_ram_command =
        color_ram == ko_const_none ? DISPLAY_NO_COMMAND : static_cast<uint16_t>(ko_obj_get_int(color_ram));
    // A command number is a sequence of one entry of that command, with no data and no delay.
    uint8_t command_sequence[3] = {0, 0, 0};
    // Filled either from the local command_sequence or from the caller's own buffer, and the code
    // after the branch treats both alike.
    ko_buffer_info_t refresh;
    ko_int_t refresh_command;
    // The integer form is tried first, and only an object that does not convert is asked for a
    // buffer.
    if (ko_obj_get_int_maybe(args[ARG_refresh_display_command].u_obj, &refresh_command)) {
        // For command 0x12 the array becomes 0x12, 0, 0, where the zeros after the command are the
        // length field of an entry without data.
        command_sequence[0] = static_cast<uint8_t>(refresh_command);
        refresh.buf = command_sequence;
        // The length field takes one byte or two, so the entry is 2 bytes long in the first case
        // (0x12, 0) and 3 in the second (0x12, 0, 0). A wrong length here would fail the check
        // below or leave the entry cut short.
        refresh.len = two_byte ? 3 : 2;
    } else if (!ko_get_buffer(args[ARG_refresh_display_command].u_obj, &refresh, KO_BUFFER_READ)) {
        // Reached when the argument is neither a number nor a readable buffer; the error names the
        // argument.
        ko_arg_error_invalid(KO_QSTR_refresh_display_command);
    }
    // The conversions above may have resized the sequences: they are taken again.
    ko_get_buffer_raise(args[ARG_start_sequence].u_obj, &start, KO_BUFFER_READ);
    // From here to the constructor call just range checks, a type lookup and plain stores remain,
    // so these pointers stay current. The refresh buffer needs no second fetch, because it was
    // taken after the last number conversion.
    ko_get_buffer_raise(args[ARG_stop_sequence].u_obj, &stop, KO_BUFFER_READ);
    // The checks have to follow the final fetch, since a check of an earlier buffer would say
    // nothing about the bytes that are really used. Each one raises ValueError naming its own
    // sequence if an entry runs past the end.
    epaperdisplay_check_sequence(static_cast<const uint8_t *>(start.buf), start.len, two_byte, KO_QSTR_start_sequence);
    epaperdisplay_check_sequence(static_cast<const uint8_t *>(stop.buf), stop.len, two_byte, KO_QSTR_stop_sequence);
    // A sequence built from a command number goes through the same check as one the caller wrote.
    epaperdisplay_check_sequence(static_cast<const uint8_t *>(refresh.buf), refresh.len, two_byte,
                                 KO_QSTR_refresh_display_command);
    // Zero and negative sides are refused along with sides above the limit. This happens before
    // the narrowing casts below, which would otherwise hide a bad value.
    ko_arg_validate_int_range(args[ARG_width].u_int, 1, DISPLAYIO_MAX_SIDE, KO_QSTR_width);
    ko_arg_validate_int_range(args[ARG_height].u_int, 1, DISPLAYIO_MAX_SIDE, KO_QSTR_height);
    // The upper bound is the largest uint16_t, so the later casts of the RAM size lose nothing:
    // 65535 is kept and 65536 raises.
    ko_arg_validate_int_range(args[ARG_ram_width].u_int, 1, 0xFFFF, KO_QSTR_ram_width);
    ko_arg_validate_int_range(args[ARG_ram_height].u_int, 1, 0xFFFF, KO_QSTR_ram_height);
    // The lookup goes by the type of the bus object, and a null answer means displays cannot drive
    // it. It is done before a slot is taken, so the error leaves no slot in use.
    if (displayio_panel_bus_kind(ko_obj_get_type(args[ARG_display_bus].u_obj)) == nullptr) {
        ko_raise_ValueError(KO_ERROR_TEXT("Unsupported display bus type"));
    }

    // The argument checks are placed ahead of this call so that a bad argument cannot leave a slot
    // taken. Between here and the constructor nothing raises, and the constructor itself gives the
    // slot back on failure, so no exception handler is needed. A new check that can raise belongs
    // above this line.
    auto *self = reinterpret_cast<epaperdisplay_epaperdisplay_obj_t *>(allocate_display_or_raise());
    // The constructor expects a slot that already carries this type, so the type is set before the
    // call.
    self->base.type = &epaperdisplay_epaperdisplay_type;
    // Empty braces zero the whole record, so a field added to the struct but not assigned below
    // arrives as zero, false or null.
    epaperdisplay_construct_args_t c = {};
    c.bus = args[ARG_display_bus].u_obj;
    // Points into the buffer of the caller's object. The record borrows these bytes and does not
    // own them.
    c.start_sequence = static_cast<const uint8_t *>(start.buf);
    c.start_sequence_len = static_cast<uint16_t>(start.len);
    c.start_up_time = start_up_time;
    c.stop_sequence = static_cast<const uint8_t *>(stop.buf);
    c.stop_sequence_len = static_cast<uint16_t>(stop.len);
    c.width = static_cast<uint16_t>(args[ARG_width].u_int);
    c.height = static_cast<uint16_t>(args[ARG_height].u_int);
    c.ram_width = static_cast<uint16_t>(args[ARG_ram_width].u_int);
    c.ram_height = static_cast<uint16_t>(args[ARG_ram_height].u_int);
    // The start offsets are signed, unlike the sizes, so a small negative offset such as -8 keeps
    // its sign.
    c.colstart = static_cast<int16_t>(args[ARG_colstart].u_int);
    c.rowstart = static_cast<int16_t>(args[ARG_rowstart].u_int);
    // The multiple-of-90 rule was enforced above, but the range was not, so values such as -90 or
    // 450 reach this call.
    c.rotation = displayio_display_core_normalize_rotation(rotation);
    // A command the caller left out arrives as DISPLAY_NO_COMMAND and goes through the same cast
    // as a real one.
    c.set_column_window_command = static_cast<uint16_t>(args[ARG_set_column_window_command].u_int);
    c.set_row_window_command = static_cast<uint16_t>(args[ARG_set_row_window_command].u_int);
    c.set_current_column_command = static_cast<uint16_t>(args[ARG_set_current_column_command].u_int);
    c.set_current_row_command = static_cast<uint16_t>(args[ARG_set_current_row_command].u_int);
    c.write_black_ram_command = static_cast<uint16_t>(args[ARG_write_black_ram_command].u_int);
    c.black_bits_inverted = args[ARG_black_bits_inverted].u_bool;
    c.write_color_ram_command = write_color_ram_command;
    c.color_bits_inverted = args[ARG_color_bits_inverted].u_bool;
    c.highlight_color = static_cast<uint32_t>(args[ARG_highlight_color].u_int);
    c.highlight_color2 = static_cast<uint32_t>(args[ARG_highlight_color2].u_int);
    // May point at command_sequence, which is a local of this function, so the pointer is good
    // only until this function returns. That array is declared outside the branch that fills it
    // for the same reason: it has to outlive the branch.
    c.refresh_sequence = static_cast<const uint8_t *>(refresh.buf);
    c.refresh_sequence_len = static_cast<uint16_t>(refresh.len);
    c.refresh_time = refresh_time;
    c.busy_pin = busy_pin;
    c.busy_state = args[ARG_busy_state].u_bool;
    c.seconds_per_frame = seconds_per_frame;
    c.always_toggle_chip_select = args[ARG_always_toggle_chip_select].u_bool;
    c.grayscale = args[ARG_grayscale].u_bool;
    c.acep = args[ARG_advanced_color_epaper].u_bool;
    c.spectra6 = args[ARG_spectra6].u_bool;
    // The same flag is later read back from the display when update_refresh_mode checks a new
    // start sequence, so both sequences are judged by one layout.
    c.two_byte_sequence_length = two_byte;
    c.address_little_endian = args[ARG_address_little_endian].u_bool;
    common_hal_epaperdisplay_epaperdisplay_construct(self, &c);
    return KO_OBJ_FROM_PTR(self);
}

// This type has a constructor, so self may belong to a Python subclass and a plain cast would not
// do. The methods and accessors that use the display go through here before touching it; show does
// not, as it uses nothing of self.
static epaperdisplay_epaperdisplay_obj_t *native_display(ko_obj_t obj) {
    return static_cast<epaperdisplay_epaperdisplay_obj_t *>(tw_native_obj(obj, &epaperdisplay_epaperdisplay_type));
}

// Kept in the class table just to raise a message that names the replacement. Looking the method
// up still succeeds; it is the call that raises AttributeError.
static ko_obj_t epaperdisplay_epaperdisplay_obj_show(ko_obj_t self_in, ko_obj_t group) {
    (void)self_in;
    (void)group;
    ko_raise_AttributeError(KO_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
static KO_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_epaperdisplay_show_obj, epaperdisplay_epaperdisplay_obj_show);

// Replaces the start sequence and the refresh interval of an existing display, following the
// constructor's pattern of converting first, fetching the buffer last and then checking it.
static ko_obj_t epaperdisplay_epaperdisplay_update_refresh_mode(size_t n_args, const ko_obj_t *pos_args,
                                                                ko_map_t *kw_args) {
    // Self is not in this list: it is taken from pos_args[0], and parsing starts at the argument
    // after it.
    enum { ARG_start_sequence, ARG_seconds_per_frame };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_start_sequence, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_seconds_per_frame, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    };
    epaperdisplay_epaperdisplay_obj_t *self = native_display(pos_args[0]);
    ko_arg_val_t args[std::size(allowed_args)];
    // The subtraction cannot wrap, because the function object below demands at least one
    // positional argument, which is self.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);
    ko_buffer_info_t start;
    ko_get_buffer_raise(args[ARG_start_sequence].u_obj, &start, KO_BUFFER_READ);
    // Leaving the interval out sets it to 180 seconds, the constructor's default, and does not
    // keep the value the display had. A display made with 300 that is given just a new sequence is
    // therefore passed 180.
    ko_float_t seconds_per_frame =
        args[ARG_seconds_per_frame].u_obj == KO_OBJ_NULL ? 180.0f : ko_obj_get_float(args[ARG_seconds_per_frame].u_obj);
    // The conversion may have resized the sequence: it is taken again.
    ko_get_buffer_raise(args[ARG_start_sequence].u_obj, &start, KO_BUFFER_READ);
    // The implementation relies on its caller for this check, so it must come before the call. It
    // uses the layout chosen when the display was built.
    epaperdisplay_check_sequence(static_cast<const uint8_t *>(start.buf), start.len, self->two_byte_sequence_length,
                                 KO_QSTR_start_sequence);
    epaperdisplay_epaperdisplay_change_refresh_mode_parameters(self, static_cast<const uint8_t *>(start.buf), start.len,
                                                               seconds_per_frame);
    return ko_const_none;
}
// The 1 is the minimum number of positional arguments, which guarantees that pos_args[0] exists.
static KO_DEFINE_CONST_FUN_OBJ_KW(epaperdisplay_epaperdisplay_update_refresh_mode_obj, 1,
                                  epaperdisplay_epaperdisplay_update_refresh_mode);

// Runs one refresh and reports its outcome in a fixed order: stale bus error dropped, refresh
// tried, new bus error raised, and finally a refusal turned into RuntimeError.
static ko_obj_t epaperdisplay_epaperdisplay_obj_refresh(ko_obj_t self_in) {
    epaperdisplay_epaperdisplay_obj_t *self = native_display(self_in);
    // A transfer that failed is this refresh's error, not a refresh done; failures of the
    // background's own refreshes before it are not.
    displayio_display_bus_take_error(&self->bus);
    // The result is held back rather than tested at once, so that a bus error is raised first and
    // is not masked by the message about timing.
    bool done = common_hal_epaperdisplay_epaperdisplay_refresh(self);
    displayio_display_bus_raise_error(&self->bus);
    // Without a bus error, false means that the refresh did not take place, and the script is told
    // so instead of getting a silent return.
    if (!done) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Refresh too soon"));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_refresh_obj, epaperdisplay_epaperdisplay_obj_refresh);

static ko_obj_t epaperdisplay_epaperdisplay_obj_get_width(ko_obj_t self_in) {
    // The width is a uint16_t, so it fits a small integer and reading the property allocates
    // nothing.
    return ko_obj_new_small_int(common_hal_epaperdisplay_epaperdisplay_get_width(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_width_obj, epaperdisplay_epaperdisplay_obj_get_width);
// Only a getter is bound, so width cannot be assigned from Python. Height, bus, busy and
// time_to_refresh are bound the same way.
static TW_DEFINE_PROPERTY_GET(epaperdisplay_epaperdisplay_width_obj, epaperdisplay_epaperdisplay_get_width_obj);

static ko_obj_t epaperdisplay_epaperdisplay_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_epaperdisplay_epaperdisplay_get_height(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_height_obj,
                                 epaperdisplay_epaperdisplay_obj_get_height);
static TW_DEFINE_PROPERTY_GET(epaperdisplay_epaperdisplay_height_obj, epaperdisplay_epaperdisplay_get_height_obj);

static ko_obj_t epaperdisplay_epaperdisplay_obj_get_rotation(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_epaperdisplay_epaperdisplay_get_rotation(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_rotation_obj,
                                 epaperdisplay_epaperdisplay_obj_get_rotation);

// The conversion comes before the call, so a value that is not an integer raises while the
// rotation is still unchanged.
static ko_obj_t epaperdisplay_epaperdisplay_obj_set_rotation(ko_obj_t self_in, ko_obj_t value) {
    epaperdisplay_epaperdisplay_obj_t *self = native_display(self_in);
    common_hal_epaperdisplay_epaperdisplay_set_rotation(self, ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_epaperdisplay_set_rotation_obj,
                                 epaperdisplay_epaperdisplay_obj_set_rotation);
// Rotation and root_group are the two properties here with a setter.
static TW_DEFINE_PROPERTY_GETSET(epaperdisplay_epaperdisplay_rotation_obj, epaperdisplay_epaperdisplay_get_rotation_obj,
                                 epaperdisplay_epaperdisplay_set_rotation_obj);

static ko_obj_t epaperdisplay_epaperdisplay_obj_get_bus(ko_obj_t self_in) {
    return common_hal_epaperdisplay_epaperdisplay_get_bus(native_display(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_bus_obj, epaperdisplay_epaperdisplay_obj_get_bus);
static TW_DEFINE_PROPERTY_GET(epaperdisplay_epaperdisplay_bus_obj, epaperdisplay_epaperdisplay_get_bus_obj);

static ko_obj_t epaperdisplay_epaperdisplay_obj_get_busy(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_epaperdisplay_epaperdisplay_get_busy(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_busy_obj, epaperdisplay_epaperdisplay_obj_get_busy);
static TW_DEFINE_PROPERTY_GET(epaperdisplay_epaperdisplay_busy_obj, epaperdisplay_epaperdisplay_get_busy_obj);

// Gives the remaining wait in seconds, converted from the implementation's milliseconds.
static ko_obj_t epaperdisplay_epaperdisplay_obj_get_time_to_refresh(ko_obj_t self_in) {
    uint32_t ms = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(native_display(self_in));
    // Zero is answered exactly, without the margin added below, so a script can compare with 0 to
    // learn that no wait is left.
    if (ms == 0) {
        return ko_obj_new_float(0.0f);
    }
    // Adds a tenth of a second, so a script that sleeps for the result wakes after the wait has
    // run out and not right at its edge: 1500 ms gives 1.6 and 1 ms gives 0.101. The division is
    // done in double, which holds every uint32_t exactly, and rounding to ko_float_t comes last.
    return ko_obj_new_float(static_cast<ko_float_t>(static_cast<double>(ms + 100u) / 1000.0));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_time_to_refresh_obj,
                                 epaperdisplay_epaperdisplay_obj_get_time_to_refresh);
static TW_DEFINE_PROPERTY_GET(epaperdisplay_epaperdisplay_time_to_refresh_obj,
                              epaperdisplay_epaperdisplay_get_time_to_refresh_obj);

static ko_obj_t epaperdisplay_epaperdisplay_obj_get_root_group(ko_obj_t self_in) {
    return common_hal_epaperdisplay_epaperdisplay_get_root_group(native_display(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_epaperdisplay_get_root_group_obj,
                                 epaperdisplay_epaperdisplay_obj_get_root_group);

// The new root is resolved completely before the display is asked to change, and the answer to
// Python is None whether or not the group was taken.
static ko_obj_t epaperdisplay_epaperdisplay_obj_set_root_group(ko_obj_t self_in, ko_obj_t group_in) {
    epaperdisplay_epaperdisplay_obj_t *self = native_display(self_in);
    // None becomes a null group, which stands for no root group. Other values go through
    // native_group.
    displayio_group_t *group = group_in == ko_const_none ? nullptr : native_group(group_in);
    // A group shown elsewhere is refused without an error: the old root stays.
    common_hal_epaperdisplay_epaperdisplay_set_root_group(self, group);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_epaperdisplay_set_root_group_obj,
                                 epaperdisplay_epaperdisplay_obj_set_root_group);
static TW_DEFINE_PROPERTY_GETSET(epaperdisplay_epaperdisplay_root_group_obj,
                                 epaperdisplay_epaperdisplay_get_root_group_obj,
                                 epaperdisplay_epaperdisplay_set_root_group_obj);

// Methods and properties share this table. The property entries point at the property objects, not
// at the getter functions.
static const ko_rom_map_elem_t epaperdisplay_epaperdisplay_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_show), KO_ROM_PTR(&epaperdisplay_epaperdisplay_show_obj)},
    {KO_ROM_QSTR(KO_QSTR_update_refresh_mode), KO_ROM_PTR(&epaperdisplay_epaperdisplay_update_refresh_mode_obj)},
    {KO_ROM_QSTR(KO_QSTR_refresh), KO_ROM_PTR(&epaperdisplay_epaperdisplay_refresh_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&epaperdisplay_epaperdisplay_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&epaperdisplay_epaperdisplay_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_rotation), KO_ROM_PTR(&epaperdisplay_epaperdisplay_rotation_obj)},
    {KO_ROM_QSTR(KO_QSTR_bus), KO_ROM_PTR(&epaperdisplay_epaperdisplay_bus_obj)},
    {KO_ROM_QSTR(KO_QSTR_busy), KO_ROM_PTR(&epaperdisplay_epaperdisplay_busy_obj)},
    {KO_ROM_QSTR(KO_QSTR_time_to_refresh), KO_ROM_PTR(&epaperdisplay_epaperdisplay_time_to_refresh_obj)},
    {KO_ROM_QSTR(KO_QSTR_root_group), KO_ROM_PTR(&epaperdisplay_epaperdisplay_root_group_obj)},
};
static KO_DEFINE_CONST_DICT(epaperdisplay_epaperdisplay_locals_dict, epaperdisplay_epaperdisplay_locals_dict_table);

// The special accessors flag makes attribute access run the property getters and setters in the
// table. Without it, reading width would hand back the property object itself.
KO_DEFINE_CONST_OBJ_TYPE(epaperdisplay_epaperdisplay_type, KO_QSTR_EPaperDisplay, KO_TYPEFLAG_SPECIAL_ACCESSORS,
                         make_new, epaperdisplay_epaperdisplay_make_new, locals_dict,
                         &epaperdisplay_epaperdisplay_locals_dict);
