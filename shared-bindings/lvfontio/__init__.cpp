// The lvfontio module: fonts read from LVGL binary font files.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"

// Publishes OnDiskFont as the one class of the lvfontio module: the const table is wrapped as a
// dictionary, which becomes the globals of the module registered under that name.
static const ko_rom_map_elem_t lvfontio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_lvfontio)},
    {KO_ROM_QSTR(KO_QSTR_OnDiskFont), KO_ROM_PTR(&lvfontio_ondiskfont_type)},
};
static KO_DEFINE_CONST_DICT(lvfontio_module_globals, lvfontio_module_globals_table);

extern const ko_obj_module_t lvfontio_module = {{&ko_type_module},
                                                const_cast<ko_obj_dict_t *>(&lvfontio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_lvfontio, lvfontio_module);
