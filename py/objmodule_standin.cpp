// Stand-in for the __main__ module and the built-in module tables of the module subsystem: the
// main dictionary of the interpreter state as __main__'s globals, and a few module names.
#include "py/objmodule.h"
#include "py/repl.h"
#include "py/state.h"

const ko_obj_module_t ko_module___main__ = {{&ko_type_module}, &ko_state_ctx.vm.dict_main};

static const ko_rom_map_elem_t builtin_module_table[] = {
    {KO_ROM_QSTR(KO_QSTR_board), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_tilepalettemapper), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_time), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_zlib), KO_ROM_NONE},
};
KO_DEFINE_CONST_MAP(ko_builtin_module_map, builtin_module_table);

static const ko_rom_map_elem_t builtin_extensible_module_table[] = {
    {KO_ROM_QSTR(KO_QSTR_array), KO_ROM_NONE},
    {KO_ROM_QSTR(KO_QSTR_json), KO_ROM_NONE},
};
KO_DEFINE_CONST_MAP(ko_builtin_extensible_module_map, builtin_extensible_module_table);
