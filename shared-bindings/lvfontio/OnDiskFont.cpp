// lvfontio.OnDiskFont(file_path, max_glyphs): arguments checked, then the font opened from its file.
#include "shared-bindings/lvfontio/OnDiskFont.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Gives programs a font object read from a file, with its bitmap and bounding box, and closes the
// file when the object is collected. The constructor parses the arguments, allocates the record
// with a finaliser and lets the common_hal construct call fill it; the members reach that record
// through native_font. Collection takes a narrower path than a full deinit, closing the file and
// leaving the glyph bitmap alone.
static lvfontio_ondiskfont_t *native_font(ko_obj_t obj) {
    return static_cast<lvfontio_ondiskfont_t *>(tw_native_obj(obj, &lvfontio_ondiskfont_type));
}

static ko_obj_t lvfontio_ondiskfont_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ko_obj_t *args) {
    (void)type;
    enum { ARG_file_path, ARG_max_glyphs };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_file_path, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_max_glyphs, KO_ARG_INT, {.u_int = 100}},
    };
    ko_arg_val_t parsed[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, parsed);
    // The path text is fetched before the record is allocated, so an argument that is no string
    // leaves no unfinished font for the finaliser to meet.
    const char *path = ko_obj_str_get_str(parsed[ARG_file_path].u_obj);
    // The finaliser closes the file when the font is collected, at the latest when the run ends.
    lvfontio_ondiskfont_t *self = static_cast<lvfontio_ondiskfont_t *>(
        ko_obj_malloc_with_finaliser_helper(sizeof(lvfontio_ondiskfont_t), &lvfontio_ondiskfont_type));
    // The final true picks the collected heap, the mode in which a failed construction raises.
    common_hal_lvfontio_ondiskfont_construct(self, path, static_cast<uint16_t>(parsed[ARG_max_glyphs].u_int), true);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t lvfontio_ondiskfont_obj_del(ko_obj_t self_in) {
    lvfontio_ondiskfont_t *self = native_font(self_in);
    // The file must not be closed under a running operation on the same font, hence the busy test
    // first.
    tw_check_not_busy(self->busy);
    lvfontio_ondiskfont_close_file(self);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(lvfontio_ondiskfont_del_obj, lvfontio_ondiskfont_obj_del);

// Hands out the pointer to the font's own bitmap, not a copy.
static ko_obj_t lvfontio_ondiskfont_obj_get_bitmap(ko_obj_t self_in) {
    return KO_OBJ_FROM_PTR(common_hal_lvfontio_ondiskfont_get_bitmap(native_font(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(lvfontio_ondiskfont_get_bitmap_obj, lvfontio_ondiskfont_obj_get_bitmap);
static TW_DEFINE_PROPERTY_GET(lvfontio_ondiskfont_bitmap_obj, lvfontio_ondiskfont_get_bitmap_obj);

static ko_obj_t lvfontio_ondiskfont_obj_get_bounding_box(ko_obj_t self_in) {
    return common_hal_lvfontio_ondiskfont_get_bounding_box(native_font(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(lvfontio_ondiskfont_get_bounding_box_obj, lvfontio_ondiskfont_obj_get_bounding_box);

// The __del__ entry has to stay: it is the name under which the collector finds the finaliser.
static const ko_rom_map_elem_t lvfontio_ondiskfont_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&lvfontio_ondiskfont_del_obj)},
    {KO_ROM_QSTR(KO_QSTR_bitmap), KO_ROM_PTR(&lvfontio_ondiskfont_bitmap_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_bounding_box), KO_ROM_PTR(&lvfontio_ondiskfont_get_bounding_box_obj)},
};
static KO_DEFINE_CONST_DICT(lvfontio_ondiskfont_locals_dict, lvfontio_ondiskfont_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(lvfontio_ondiskfont_type, KO_QSTR_OnDiskFont, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         lvfontio_ondiskfont_make_new, locals_dict, &lvfontio_ondiskfont_locals_dict);
