// The rainbowio module: colorwheel.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/rainbowio.h"

// Gives Python one function: the argument is read as a float, passed to colorwheel, and its result
// wrapped as a small int, which needs no heap object. The table binds the names and the last line
// registers the module.
static ko_obj_t rainbowio_colorwheel(ko_obj_t n) {
    return ko_obj_new_small_int(colorwheel(ko_obj_get_float(n)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const ko_rom_map_elem_t rainbowio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_rainbowio)},
    {KO_ROM_QSTR(KO_QSTR_colorwheel), KO_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static KO_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

extern const ko_obj_module_t rainbowio_module = {{&ko_type_module},
                                                 const_cast<ko_obj_dict_t *>(&rainbowio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_rainbowio, rainbowio_module);
