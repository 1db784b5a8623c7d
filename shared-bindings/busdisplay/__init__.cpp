// The busdisplay module: displays with their own frame memory on a display bus.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/busdisplay/BusDisplay.h"

static const ko_rom_map_elem_t busdisplay_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_busdisplay)},
    {KO_ROM_QSTR(KO_QSTR_BusDisplay), KO_ROM_PTR(&busdisplay_busdisplay_type)},
};
static KO_DEFINE_CONST_DICT(busdisplay_module_globals, busdisplay_module_globals_table);

extern const ko_obj_module_t busdisplay_module = {{&ko_type_module},
                                                  const_cast<ko_obj_dict_t *>(&busdisplay_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_busdisplay, busdisplay_module);
