// The displayio module: the classes of the display core.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"

static const ko_rom_map_elem_t displayio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_displayio)},
    {KO_ROM_QSTR(KO_QSTR_Bitmap), KO_ROM_PTR(&displayio_bitmap_type)},
    {KO_ROM_QSTR(KO_QSTR_ColorConverter), KO_ROM_PTR(&displayio_colorconverter_type)},
    {KO_ROM_QSTR(KO_QSTR_Colorspace), KO_ROM_PTR(&displayio_colorspace_type)},
    {KO_ROM_QSTR(KO_QSTR_Group), KO_ROM_PTR(&displayio_group_type)},
    {KO_ROM_QSTR(KO_QSTR_OnDiskBitmap), KO_ROM_PTR(&displayio_ondiskbitmap_type)},
    {KO_ROM_QSTR(KO_QSTR_Palette), KO_ROM_PTR(&displayio_palette_type)},
    {KO_ROM_QSTR(KO_QSTR_TileGrid), KO_ROM_PTR(&displayio_tilegrid_type)},
};
static KO_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);

extern const ko_obj_module_t displayio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&displayio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_displayio, displayio_module);
