// The epaperdisplay module: e-paper displays. Its __name__ is displayio's.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/epaperdisplay/EPaperDisplay.h"

// Makes the display class importable by placing it in a constant globals table, which the module
// object wraps and the registration publishes under the name epaperdisplay.
static const ko_rom_map_elem_t epaperdisplay_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_displayio)},
    {KO_ROM_QSTR(KO_QSTR_EPaperDisplay), KO_ROM_PTR(&epaperdisplay_epaperdisplay_type)},
};
static KO_DEFINE_CONST_DICT(epaperdisplay_module_globals, epaperdisplay_module_globals_table);

extern const ko_obj_module_t epaperdisplay_module = {{&ko_type_module},
                                                     const_cast<ko_obj_dict_t *>(&epaperdisplay_module_globals)};
// The import name comes from this registration and not from the __name__ entry in the table.
KO_REGISTER_MODULE(KO_QSTR_epaperdisplay, epaperdisplay_module);
