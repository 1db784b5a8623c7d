// The __future__ module: its names exist so that their imports succeed; none changes compilation.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

static const ko_rom_map_elem_t future_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR___future__)},
    {KO_ROM_QSTR(KO_QSTR_annotations), KO_ROM_TRUE},
};
static KO_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);

extern const ko_obj_module_t future_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&future_module_globals)};
KO_REGISTER_MODULE(KO_QSTR___future__, future_module);
