// The tilepalettemapper module: per-tile colour remapping of a palette or colour converter.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

// Makes the tile palette mapper type importable from Python: the table lists the names the module
// offers, the dictionary wraps it as the module's globals, and the registration at the end ties
// the module object to its import name.
static const ko_rom_map_elem_t tilepalettemapper_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_tilepalettemapper)},
    {KO_ROM_QSTR(KO_QSTR_TilePaletteMapper), KO_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};
static KO_DEFINE_CONST_DICT(tilepalettemapper_module_globals, tilepalettemapper_module_globals_table);

extern const ko_obj_module_t tilepalettemapper_module = {
    {&ko_type_module}, const_cast<ko_obj_dict_t *>(&tilepalettemapper_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_tilepalettemapper, tilepalettemapper_module);
