// framebufferio.FramebufferDisplay(): argument checks, then the display's methods and properties.
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/fill_row.h"
#include "shared-bindings/displayio/refresh_args.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"

// Binds the frame-buffer display to scripts. The constructor checks its arguments, takes a display
// slot, stamps its type and lets the implementation fill it in. After that, a method or property
// accessor turns the script's object into the native struct through native_display, converts
// arguments and results, and leaves the work to a common_hal function, or to the shared display
// core for fill_row. Accessors are first wrapped as function objects, then paired into properties,
// and the locals table at the end gives them their script names.
static ko_obj_t framebufferio_framebufferdisplay_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                          const ko_obj_t *all_args) {
    (void)type;
    // These indices pick entries out of args, so their order has to match allowed_args below. Only
    // the frame buffer may be passed by position; the other two are keyword-only.
    enum { ARG_framebuffer, ARG_rotation, ARG_auto_refresh };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_framebuffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_rotation, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_auto_refresh, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, std::size(allowed_args), allowed_args, args);
    ko_int_t rotation = args[ARG_rotation].u_int;
    // The remainder test accepts negative angles and full turns: -90 and 450 both leave 0, while
    // 45 leaves 45 and raises. Bringing the angle into its normal range is left to the normalize
    // call below. The test comes before a slot is taken, so a bad angle has nothing to give back.
    if (rotation % 90 != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // A frame buffer of a class made in Python is worked through its native part, which lives in a
    // display bus slot as the display does.
    ko_obj_t framebuffer = args[ARG_framebuffer].u_obj;
    if (ko_obj_conversion_runs_python(framebuffer)) {
        ko_obj_t native = ko_obj_instance_native(framebuffer);
        // An object without a native part stays as it was passed, and construct then decides
        // whether it offers the frame-buffer protocol.
        if (native != KO_OBJ_NULL) {
            framebuffer = native;
        }
    }
    // The display lives in a slot handed out by the display module, not in an object allocated
    // here. From this point until construct takes over nothing may raise, because it is construct
    // that gives the slot back on failure.
    auto *self = reinterpret_cast<framebufferio_framebufferdisplay_obj_t *>(allocate_display_or_raise());
    // The type has to be set before construct runs, since construct expects a slot already typed
    // as this class.
    self->base.type = &framebufferio_framebufferdisplay_type;
    common_hal_framebufferio_framebufferdisplay_construct(self, framebuffer,
                                                          displayio_display_core_normalize_rotation(rotation),
                                                          args[ARG_auto_refresh].u_bool);
    return KO_OBJ_FROM_PTR(self);
}

// The one place where a script object becomes the slot struct that the constructor filled in. It
// names this class's type for the lookup, so accessors don't cast on their own.
static framebufferio_framebufferdisplay_obj_t *native_display(ko_obj_t obj) {
    return static_cast<framebufferio_framebufferdisplay_obj_t *>(
        tw_native_obj(obj, &framebufferio_framebufferdisplay_type));
}

// Stays in the locals table so that old scripts get a message naming the replacement. Looking the
// attribute up succeeds; it is the call that raises, whatever group is passed, and the display is
// not touched.
static ko_obj_t framebufferio_framebufferdisplay_obj_show(ko_obj_t self_in, ko_obj_t group) {
    (void)self_in;
    (void)group;
    ko_raise_AttributeError(KO_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
static KO_DEFINE_CONST_FUN_OBJ_2(framebufferio_framebufferdisplay_show_obj, framebufferio_framebufferdisplay_obj_show);

// Passes the whole argument list on, self included, so the shared parser has to skip the first
// entry itself. The bool from the implementation goes back to the script unchanged.
static ko_obj_t framebufferio_framebufferdisplay_obj_refresh(size_t n_args, const ko_obj_t *pos_args,
                                                             ko_map_t *kw_args) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(pos_args[0]);
    // Both are left unset here and are filled by the parser through the pointers before refresh
    // reads them.
    uint32_t target;
    uint32_t maximum;
    displayio_parse_refresh_args(n_args, pos_args, kw_args, &target, &maximum);
    return ko_obj_new_bool(common_hal_framebufferio_framebufferdisplay_refresh(self, target, maximum));
}
// The 1 is the least number of positional arguments, namely self; everything else is left to the
// parser.
static KO_DEFINE_CONST_FUN_OBJ_KW(framebufferio_framebufferdisplay_refresh_obj, 1,
                                  framebufferio_framebufferdisplay_obj_refresh);

// Works on the display's core and not on the display, so the row is produced by code that isn't
// specific to frame buffers. Argument parsing and the return value come from that helper too.
static ko_obj_t framebufferio_framebufferdisplay_obj_fill_row(size_t n_args, const ko_obj_t *pos_args,
                                                              ko_map_t *kw_args) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(pos_args[0]);
    return displayio_display_core_fill_row_call(&self->core, n_args, pos_args, kw_args, true);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(framebufferio_framebufferdisplay_fill_row_obj, 1,
                                  framebufferio_framebufferdisplay_obj_fill_row);

static ko_obj_t framebufferio_framebufferdisplay_obj_get_auto_refresh(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_framebufferio_framebufferdisplay_get_auto_refresh(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_auto_refresh_obj,
                                 framebufferio_framebufferdisplay_obj_get_auto_refresh);

// Takes the truth value of whatever is assigned and doesn't insist on a bool: 0, None or an empty
// list turn automatic refresh off, and 1 turns it on.
static ko_obj_t framebufferio_framebufferdisplay_obj_set_auto_refresh(ko_obj_t self_in, ko_obj_t value) {
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(native_display(self_in), ko_obj_is_true(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(framebufferio_framebufferdisplay_set_auto_refresh_obj,
                                 framebufferio_framebufferdisplay_obj_set_auto_refresh);
// Pairs the two function objects into one attribute, so reading display.auto_refresh calls the
// getter and assigning to it calls the setter.
static TW_DEFINE_PROPERTY_GETSET(framebufferio_framebufferdisplay_auto_refresh_obj,
                                 framebufferio_framebufferdisplay_get_auto_refresh_obj,
                                 framebufferio_framebufferdisplay_set_auto_refresh_obj);

static ko_obj_t framebufferio_framebufferdisplay_obj_get_brightness(ko_obj_t self_in) {
    ko_float_t brightness = common_hal_framebufferio_framebufferdisplay_get_brightness(native_display(self_in));
    // A frame buffer without brightness is reported as -1.0. Any negative value is turned into an
    // exception here, so a script never receives the marker as if it were a level.
    if (brightness < 0) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Brightness not adjustable"));
    }
    return ko_obj_new_float(brightness);
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_brightness_obj,
                                 framebufferio_framebufferdisplay_obj_get_brightness);

// The value is converted and range-checked before the frame buffer is asked, so a value that fails
// the check raises its own error even on a display whose brightness can't be changed.
static ko_obj_t framebufferio_framebufferdisplay_obj_set_brightness(ko_obj_t self_in, ko_obj_t value) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(self_in);
    ko_float_t brightness = ko_arg_validate_float_range(ko_obj_get_float(value), 0, 1, KO_QSTR_brightness);
    // False means the brightness could not be set. It becomes the same error that the getter
    // raises, so scripts can handle both alike.
    if (!common_hal_framebufferio_framebufferdisplay_set_brightness(self, brightness)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Brightness not adjustable"));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(framebufferio_framebufferdisplay_set_brightness_obj,
                                 framebufferio_framebufferdisplay_obj_set_brightness);
static TW_DEFINE_PROPERTY_GETSET(framebufferio_framebufferdisplay_brightness_obj,
                                 framebufferio_framebufferdisplay_get_brightness_obj,
                                 framebufferio_framebufferdisplay_set_brightness_obj);

static ko_obj_t framebufferio_framebufferdisplay_obj_get_width(ko_obj_t self_in) {
    // Width is a uint16_t, at most 65535, so it fits a small integer and reading it allocates
    // nothing. Height and rotation rely on the same range.
    return ko_obj_new_small_int(common_hal_framebufferio_framebufferdisplay_get_width(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_width_obj,
                                 framebufferio_framebufferdisplay_obj_get_width);
// Built with the getter-only form: width has no setter, and neither have height and framebuffer
// below.
static TW_DEFINE_PROPERTY_GET(framebufferio_framebufferdisplay_width_obj,
                              framebufferio_framebufferdisplay_get_width_obj);

static ko_obj_t framebufferio_framebufferdisplay_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_framebufferio_framebufferdisplay_get_height(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_height_obj,
                                 framebufferio_framebufferdisplay_obj_get_height);
static TW_DEFINE_PROPERTY_GET(framebufferio_framebufferdisplay_height_obj,
                              framebufferio_framebufferdisplay_get_height_obj);

static ko_obj_t framebufferio_framebufferdisplay_obj_get_rotation(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_framebufferio_framebufferdisplay_get_rotation(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_rotation_obj,
                                 framebufferio_framebufferdisplay_obj_get_rotation);

// Unlike the constructor, this neither tests for multiples of 90 nor normalises. The degrees go on
// as given, which is why the operation takes a signed int while construct takes a uint16_t.
static ko_obj_t framebufferio_framebufferdisplay_obj_set_rotation(ko_obj_t self_in, ko_obj_t value) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(self_in);
    common_hal_framebufferio_framebufferdisplay_set_rotation(self, ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(framebufferio_framebufferdisplay_set_rotation_obj,
                                 framebufferio_framebufferdisplay_obj_set_rotation);
static TW_DEFINE_PROPERTY_GETSET(framebufferio_framebufferdisplay_rotation_obj,
                                 framebufferio_framebufferdisplay_get_rotation_obj,
                                 framebufferio_framebufferdisplay_set_rotation_obj);

// Hands back the object that the implementation returns, with no wrapping or conversion here.
static ko_obj_t framebufferio_framebufferdisplay_obj_get_framebuffer(ko_obj_t self_in) {
    return common_hal_framebufferio_framebufferdisplay_get_framebuffer(native_display(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_framebuffer_obj,
                                 framebufferio_framebufferdisplay_obj_get_framebuffer);
// The locals table refers to this exact spelling, which doesn't follow the pattern of its
// neighbours; a rename has to change both places.
static TW_DEFINE_PROPERTY_GET(framebufferio_framebufferframebuffer_obj,
                              framebufferio_framebufferdisplay_get_framebuffer_obj);

static ko_obj_t framebufferio_framebufferdisplay_obj_get_root_group(ko_obj_t self_in) {
    return common_hal_framebufferio_framebufferdisplay_get_root_group(native_display(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(framebufferio_framebufferdisplay_get_root_group_obj,
                                 framebufferio_framebufferdisplay_obj_get_root_group);

// None and a group are both valid. None becomes a null pointer, which the implementation must
// accept as a display with no root group, and anything else has to pass through native_group
// first.
static ko_obj_t framebufferio_framebufferdisplay_obj_set_root_group(ko_obj_t self_in, ko_obj_t group_in) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(self_in);
    displayio_group_t *group = group_in == ko_const_none ? nullptr : native_group(group_in);
    // The implementation supplies the setter's return object, so it has to be a valid script
    // object and not null.
    return common_hal_framebufferio_framebufferdisplay_set_root_group(self, group);
}
static KO_DEFINE_CONST_FUN_OBJ_2(framebufferio_framebufferdisplay_set_root_group_obj,
                                 framebufferio_framebufferdisplay_obj_set_root_group);
static TW_DEFINE_PROPERTY_GETSET(framebufferio_framebufferdisplay_root_group_obj,
                                 framebufferio_framebufferdisplay_get_root_group_obj,
                                 framebufferio_framebufferdisplay_set_root_group_obj);

// Methods and properties share this table. A new accessor becomes visible to scripts only once it
// has an entry here, and its key is the name that scripts use.
static const ko_rom_map_elem_t framebufferio_framebufferdisplay_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_show), KO_ROM_PTR(&framebufferio_framebufferdisplay_show_obj)},
    {KO_ROM_QSTR(KO_QSTR_refresh), KO_ROM_PTR(&framebufferio_framebufferdisplay_refresh_obj)},
    {KO_ROM_QSTR(KO_QSTR_fill_row), KO_ROM_PTR(&framebufferio_framebufferdisplay_fill_row_obj)},
    {KO_ROM_QSTR(KO_QSTR_auto_refresh), KO_ROM_PTR(&framebufferio_framebufferdisplay_auto_refresh_obj)},
    {KO_ROM_QSTR(KO_QSTR_brightness), KO_ROM_PTR(&framebufferio_framebufferdisplay_brightness_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&framebufferio_framebufferdisplay_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&framebufferio_framebufferdisplay_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_rotation), KO_ROM_PTR(&framebufferio_framebufferdisplay_rotation_obj)},
    {KO_ROM_QSTR(KO_QSTR_framebuffer), KO_ROM_PTR(&framebufferio_framebufferframebuffer_obj)},
    {KO_ROM_QSTR(KO_QSTR_root_group), KO_ROM_PTR(&framebufferio_framebufferdisplay_root_group_obj)},
};
static KO_DEFINE_CONST_DICT(framebufferio_framebufferdisplay_locals_dict,
                            framebufferio_framebufferdisplay_locals_dict_table);

// The accessor flag goes with the property entries in the locals table. Types in these bindings
// whose table holds plain methods only, such as GifWriter, use KO_TYPEFLAG_NONE instead.
KO_DEFINE_CONST_OBJ_TYPE(framebufferio_framebufferdisplay_type, KO_QSTR_FramebufferDisplay,
                         KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new, framebufferio_framebufferdisplay_make_new,
                         locals_dict, &framebufferio_framebufferdisplay_locals_dict);
