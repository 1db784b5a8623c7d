// The array module: the array type alone.
#include "py/map.h"
#include "py/objarray.h"
#include "py/objmodule.h"

// Builds a constant table that maps `__name__` to the module's name and `array` to the array type,
// and wraps it in a module object that is then registered.
static const ko_rom_map_elem_t ko_module_array_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_array)},
    {KO_ROM_QSTR(KO_QSTR_array), KO_ROM_PTR(&ko_type_array)},
};
static KO_DEFINE_CONST_DICT(ko_module_array_globals, ko_module_array_globals_table);

const ko_obj_module_t ko_module_array = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_array_globals)};
KO_REGISTER_MODULE(KO_QSTR_array, ko_module_array);
