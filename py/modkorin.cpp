// The korin module: the family's own helpers.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objmodule.h"

// Offers one helper, const, bound to ko_identity_obj, the same object the console streams use for
// close and __enter__, and registers the module under korin.
static const ko_rom_map_elem_t ko_module_korin_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_korin)},
    {KO_ROM_QSTR(KO_QSTR_const), KO_ROM_PTR(&ko_identity_obj)},
};
static KO_DEFINE_CONST_DICT(ko_module_korin_globals, ko_module_korin_globals_table);

const ko_obj_module_t ko_module_korin = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_korin_globals)};
KO_REGISTER_MODULE(KO_QSTR_korin, ko_module_korin);
