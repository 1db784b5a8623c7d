// _memdisplay.MemoryDisplay(): argument checks, then the display's methods and properties.
#include "shared-bindings/_memdisplay/MemoryDisplay.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/util.h"

// Exposes a display that renders into memory as a script class. The constructor checks its
// arguments and hands them to the common-hal layer; each later method first turns the script
// object into the native display through native_display, then calls that layer or reads the
// display's fields. A script sets a root group, calls refresh and gets back the list of areas
// drawn, then reads the pixels through frame. The locals table at the end binds these functions to
// attribute names.
static memdisplay_memorydisplay_obj_t *native_display(ko_obj_t obj) {
    return static_cast<memdisplay_memorydisplay_obj_t *>(tw_native_obj(obj, &memdisplay_memorydisplay_type));
}

static ko_obj_t memdisplay_memorydisplay_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                  const ko_obj_t *args) {
    (void)type;
    // These indexes must keep the order of allowed_args, since the parser fills parsed by position
    // in that table.
    enum {
        ARG_width,
        ARG_height,
        ARG_rotation,
        ARG_color_depth,
        ARG_grayscale,
        ARG_pixels_in_byte_share_row,
        ARG_bytes_per_cell,
        ARG_reverse_pixels_in_byte,
        ARG_reverse_bytes_in_word
    };
    // Only width and height may be given by position. The other arguments are keyword-only and
    // fall back to the defaults here, such as a 16-bit colour depth and no rotation.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_width, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_height, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_rotation, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_color_depth, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 16}},
        {KO_QSTR_grayscale, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_pixels_in_byte_share_row, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = true}},
        {KO_QSTR_bytes_per_cell, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 1}},
        {KO_QSTR_reverse_pixels_in_byte, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
        {KO_QSTR_reverse_bytes_in_word, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    // The length here and the count passed to the parser must both equal the number of entries in
    // allowed_args; a new argument changes all of them.
    ko_arg_val_t parsed[9];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 9, allowed_args, parsed);
    // The upper bound also makes the later casts to uint16_t lossless for both sizes.
    ko_int_t width = ko_arg_validate_int_range(parsed[ARG_width].u_int, 1, 32767, KO_QSTR_width);
    ko_int_t height = ko_arg_validate_int_range(parsed[ARG_height].u_int, 1, 32767, KO_QSTR_height);
    ko_int_t rotation = parsed[ARG_rotation].u_int;
    // A rotation of 45 leaves a remainder of 45 and is refused; 0, 90, 180 and 270 leave none and
    // go on.
    if (rotation % 90 != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    ko_int_t depth = parsed[ARG_color_depth].u_int;
    // Only these pixel sizes in bits pass: a depth of 12 is refused, for example. The list also
    // keeps the later cast to uint16_t exact.
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        ko_arg_error_invalid(KO_QSTR_color_depth);
    }
    ko_int_t bytes_per_cell =
        ko_arg_validate_int_range(parsed[ARG_bytes_per_cell].u_int, 1, 16, KO_QSTR_bytes_per_cell);
    // Allocated only after every check above has passed, so a refused argument leaves no
    // half-built display behind.
    memdisplay_memorydisplay_obj_t *self =
        ko_obj_malloc(memdisplay_memorydisplay_obj_t, &memdisplay_memorydisplay_type);
    common_hal_memdisplay_memorydisplay_construct(
        self, static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(rotation),
        static_cast<uint16_t>(depth), parsed[ARG_grayscale].u_bool, parsed[ARG_pixels_in_byte_share_row].u_bool,
        static_cast<uint8_t>(bytes_per_cell), parsed[ARG_reverse_pixels_in_byte].u_bool,
        parsed[ARG_reverse_bytes_in_word].u_bool);
    return KO_OBJ_FROM_PTR(self);
}

// A null group, meaning that nothing is shown, reads as None, the same value the setter takes to
// clear the display.
static ko_obj_t memdisplay_memorydisplay_obj_get_root_group(ko_obj_t self_in) {
    displayio_group_t *group = common_hal_memdisplay_memorydisplay_get_root_group(native_display(self_in));
    return group == nullptr ? ko_const_none : KO_OBJ_FROM_PTR(group);
}
static KO_DEFINE_CONST_FUN_OBJ_1(memdisplay_memorydisplay_get_root_group_obj,
                                 memdisplay_memorydisplay_obj_get_root_group);

static ko_obj_t memdisplay_memorydisplay_obj_set_root_group(ko_obj_t self_in, ko_obj_t group_in) {
    memdisplay_memorydisplay_obj_t *self = native_display(self_in);
    // None becomes a null group, which skips the type conversion that any other value goes
    // through.
    displayio_group_t *group = group_in == ko_const_none ? nullptr : native_group(group_in);
    // The common-hal call reports a group already in use by returning false; it is turned into an
    // exception here so that a script cannot miss it.
    if (!common_hal_memdisplay_memorydisplay_set_root_group(self, group)) {
        ko_raise_ValueError(KO_ERROR_TEXT("Group already used"));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(memdisplay_memorydisplay_set_root_group_obj,
                                 memdisplay_memorydisplay_obj_set_root_group);
static TW_DEFINE_PROPERTY_GETSET(memdisplay_memorydisplay_root_group_obj, memdisplay_memorydisplay_get_root_group_obj,
                                 memdisplay_memorydisplay_set_root_group_obj);

static ko_obj_t memdisplay_memorydisplay_obj_get_rotation(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_memdisplay_memorydisplay_get_rotation(native_display(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(memdisplay_memorydisplay_get_rotation_obj, memdisplay_memorydisplay_obj_get_rotation);

// The conversion to an int comes before the call, so a value that is not a number raises and
// leaves the rotation as it was.
static ko_obj_t memdisplay_memorydisplay_obj_set_rotation(ko_obj_t self_in, ko_obj_t value) {
    memdisplay_memorydisplay_obj_t *self = native_display(self_in);
    common_hal_memdisplay_memorydisplay_set_rotation(self, ko_obj_get_int(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(memdisplay_memorydisplay_set_rotation_obj, memdisplay_memorydisplay_obj_set_rotation);
static TW_DEFINE_PROPERTY_GETSET(memdisplay_memorydisplay_rotation_obj, memdisplay_memorydisplay_get_rotation_obj,
                                 memdisplay_memorydisplay_set_rotation_obj);

// Builds a bytes object from frame_length bytes starting at frame, so the two fields must describe
// the same buffer. The property has only a getter: a script can read the pixels but not assign
// them.
static ko_obj_t memdisplay_memorydisplay_obj_get_frame(ko_obj_t self_in) {
    memdisplay_memorydisplay_obj_t *self = native_display(self_in);
    return ko_obj_new_bytes(self->frame, self->frame_length);
}
static KO_DEFINE_CONST_FUN_OBJ_1(memdisplay_memorydisplay_get_frame_obj, memdisplay_memorydisplay_obj_get_frame);
static TW_DEFINE_PROPERTY_GET(memdisplay_memorydisplay_frame_obj, memdisplay_memorydisplay_get_frame_obj);

// Called back during a refresh, once for each area drawn. ctx is the result list passed as a plain
// pointer, and the tuple order is x1, y1, x2, y2: an area from (0, 0) to (16, 8) is appended as
// (0, 0, 16, 8).
static void append_area(void *ctx, const displayio_area_t *area) {
    ko_obj_t corners[4] = {ko_obj_new_small_int(area->x1), ko_obj_new_small_int(area->y1),
                           ko_obj_new_small_int(area->x2), ko_obj_new_small_int(area->y2)};
    ko_obj_list_append(KO_OBJ_FROM_PTR(ctx), ko_obj_new_tuple(4, corners));
}

// The list starts empty and is filled by append_area while the refresh runs, so a refresh that
// draws nothing returns an empty list rather than None.
static ko_obj_t memdisplay_memorydisplay_obj_refresh(ko_obj_t self_in) {
    memdisplay_memorydisplay_obj_t *self = native_display(self_in);
    ko_obj_t areas = ko_obj_new_list(0, nullptr);
    // KO_OBJ_TO_PTR here pairs with KO_OBJ_FROM_PTR in append_area; changing one without the other
    // would hand the callback a wrong object.
    common_hal_memdisplay_memorydisplay_refresh(self, append_area, KO_OBJ_TO_PTR(areas));
    return areas;
}
static KO_DEFINE_CONST_FUN_OBJ_1(memdisplay_memorydisplay_refresh_obj, memdisplay_memorydisplay_obj_refresh);

static const ko_rom_map_elem_t memdisplay_memorydisplay_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_root_group), KO_ROM_PTR(&memdisplay_memorydisplay_root_group_obj)},
    {KO_ROM_QSTR(KO_QSTR_rotation), KO_ROM_PTR(&memdisplay_memorydisplay_rotation_obj)},
    {KO_ROM_QSTR(KO_QSTR_frame), KO_ROM_PTR(&memdisplay_memorydisplay_frame_obj)},
    {KO_ROM_QSTR(KO_QSTR_refresh), KO_ROM_PTR(&memdisplay_memorydisplay_refresh_obj)},
};
static KO_DEFINE_CONST_DICT(memdisplay_memorydisplay_locals_dict, memdisplay_memorydisplay_locals_dict_table);

// The special accessors flag makes attribute access on an instance run the property getters and
// setters; root_group, rotation and frame depend on it.
KO_DEFINE_CONST_OBJ_TYPE(memdisplay_memorydisplay_type, KO_QSTR_MemoryDisplay, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         memdisplay_memorydisplay_make_new, locals_dict, &memdisplay_memorydisplay_locals_dict);
