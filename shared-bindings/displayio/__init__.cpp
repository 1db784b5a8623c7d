// The displayio module: the classes of the display core, the release of every display and the
// splash group.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/displayio/__init__.h"
#include "supervisor/shared/display.h"

// Exposes the display classes, the release function and the splash group to Python programs as the
// displayio module. The globals table maps each public name to a static object, and the module
// record at the end points to that table and is registered under its name. The position validator
// is shared with the layer classes: it accepts -32768 to 32767, so TileGrid can narrow its result
// to 16 bits without loss.
ko_int_t displayio_validate_position(ko_int_t v, qstr name) {
    return ko_arg_validate_int_range(v, INT16_MIN, INT16_MAX, name);
}

static ko_obj_t displayio_release_displays(void) {
    common_hal_displayio_release_displays();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

// Most rows point to type records, which programs call as constructors. TARNWICK_TERMINAL instead
// points to an existing object, tarnwick_splash, so no new group is made on access.
static const ko_rom_map_elem_t displayio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_displayio)},
    {KO_ROM_QSTR(KO_QSTR_Bitmap), KO_ROM_PTR(&displayio_bitmap_type)},
    {KO_ROM_QSTR(KO_QSTR_ColorConverter), KO_ROM_PTR(&displayio_colorconverter_type)},
    {KO_ROM_QSTR(KO_QSTR_Colorspace), KO_ROM_PTR(&displayio_colorspace_type)},
    {KO_ROM_QSTR(KO_QSTR_Group), KO_ROM_PTR(&displayio_group_type)},
    {KO_ROM_QSTR(KO_QSTR_OnDiskBitmap), KO_ROM_PTR(&displayio_ondiskbitmap_type)},
    {KO_ROM_QSTR(KO_QSTR_Palette), KO_ROM_PTR(&displayio_palette_type)},
    {KO_ROM_QSTR(KO_QSTR_TileGrid), KO_ROM_PTR(&displayio_tilegrid_type)},
    {KO_ROM_QSTR(KO_QSTR_release_displays), KO_ROM_PTR(&displayio_release_displays_obj)},
    {KO_ROM_QSTR(KO_QSTR_TARNWICK_TERMINAL), KO_ROM_PTR(&tarnwick_splash)},
};
static KO_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);

// A const object at namespace scope has internal linkage in C++, so extern is needed for other
// files to link to it. The const_cast only satisfies the field's type; the table is still const
// and must not be written through it.
extern const ko_obj_module_t displayio_module = {{&ko_type_module},
                                                 const_cast<ko_obj_dict_t *>(&displayio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_displayio, displayio_module);
