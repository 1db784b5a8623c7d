// displayio.OnDiskBitmap(): a BMP file opened in byte mode, and its properties.
#include "shared-bindings/displayio/OnDiskBitmap.h"

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/vfs_file.h"

// Gives Python a read-only view of a BMP file: the constructor takes a path or an already open
// file, and three properties report its size and pixel shader. A path is first opened in binary
// mode, after which both cases pass the same file type check. Header parsing is done by the
// common_hal constructor, so by the time a caller holds the object, the properties only hand back
// what it recorded.
static displayio_ondiskbitmap_t *native_ondiskbitmap(ko_obj_t obj) {
    return static_cast<displayio_ondiskbitmap_t *>(tw_native_obj(obj, &displayio_ondiskbitmap_type));
}

static ko_obj_t displayio_ondiskbitmap_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const ko_obj_t *args) {
    (void)type;
    // Exactly one positional argument and no keywords, which makes args[0] valid below.
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_obj_t file = args[0];
    // A string is taken as a path and opened with mode rb through the runtime's own open function.
    // The result replaces file, so the check below covers it too.
    if (ko_obj_is_str(file)) {
        file = ko_call_function_2(KO_OBJ_FROM_PTR(&ko_vfs_open_obj), file, ko_obj_new_qstr(KO_QSTR_rb));
    }
    // The address test matters in builds where the FAT file type is not linked in and its symbol
    // resolves to null; each file is then refused. The exact match also turns away text-mode
    // files, which have another type.
    if (&ko_type_vfs_fat_fileio == nullptr || !ko_obj_is_exact_type(file, &ko_type_vfs_fat_fileio)) {
        ko_raise_TypeError(KO_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    displayio_ondiskbitmap_t *self = ko_obj_malloc(displayio_ondiskbitmap_t, &displayio_ondiskbitmap_type);
    // The cast to the native file record depends on the exact type check above, so no other kind
    // of object may get this far.
    common_hal_displayio_ondiskbitmap_construct(self, static_cast<vyl_file_obj_t *>(KO_OBJ_TO_PTR(file)));
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t displayio_ondiskbitmap_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_displayio_ondiskbitmap_get_height(native_ondiskbitmap(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_height_obj, displayio_ondiskbitmap_obj_get_height);
// Built with a getter alone, so assigning to the attribute is not supported; the other two
// properties are made the same way.
static TW_DEFINE_PROPERTY_GET(displayio_ondiskbitmap_height_obj, displayio_ondiskbitmap_get_height_obj);

static ko_obj_t displayio_ondiskbitmap_obj_get_pixel_shader(ko_obj_t self_in) {
    // Already a Python object, so it is returned without boxing, unlike the width and height.
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(native_ondiskbitmap(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_pixel_shader_obj,
                                 displayio_ondiskbitmap_obj_get_pixel_shader);
static TW_DEFINE_PROPERTY_GET(displayio_ondiskbitmap_pixel_shader_obj, displayio_ondiskbitmap_get_pixel_shader_obj);

static ko_obj_t displayio_ondiskbitmap_obj_get_width(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_displayio_ondiskbitmap_get_width(native_ondiskbitmap(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_width_obj, displayio_ondiskbitmap_obj_get_width);
static TW_DEFINE_PROPERTY_GET(displayio_ondiskbitmap_width_obj, displayio_ondiskbitmap_get_width_obj);

static const ko_rom_map_elem_t displayio_ondiskbitmap_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&displayio_ondiskbitmap_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_pixel_shader), KO_ROM_PTR(&displayio_ondiskbitmap_pixel_shader_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&displayio_ondiskbitmap_width_obj)},
};
static KO_DEFINE_CONST_DICT(displayio_ondiskbitmap_locals_dict, displayio_ondiskbitmap_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, KO_QSTR_OnDiskBitmap, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         displayio_ondiskbitmap_make_new, locals_dict, &displayio_ondiskbitmap_locals_dict);
