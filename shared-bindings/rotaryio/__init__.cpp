// The rotaryio module: rotary encoders.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

// Publishes the IncrementalEncoder type under the module's name. The type record itself is the
// table's value, so calling rotaryio.IncrementalEncoder runs that type's make_new; the last line
// registers the module.
static const ko_rom_map_elem_t rotaryio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_rotaryio)},
    {KO_ROM_QSTR(KO_QSTR_IncrementalEncoder), KO_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static KO_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

extern const ko_obj_module_t rotaryio_module = {{&ko_type_module},
                                                const_cast<ko_obj_dict_t *>(&rotaryio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_rotaryio, rotaryio_module);
