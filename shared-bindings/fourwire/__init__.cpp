// The fourwire module: the four-wire SPI display bus.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/fourwire/FourWire.h"

// Publishes the FourWire type to scripts: the constant table becomes the globals dictionary, the
// module object points at that dictionary, and the registration ties the object to the module's
// name.
static const ko_rom_map_elem_t fourwire_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_fourwire)},
    {KO_ROM_QSTR(KO_QSTR_FourWire), KO_ROM_PTR(&fourwire_fourwire_type)},
};
static KO_DEFINE_CONST_DICT(fourwire_module_globals, fourwire_module_globals_table);

// The dictionary is constant data, and the cast is there only because the module record holds a
// non-const pointer. Nothing may write through it.
extern const ko_obj_module_t fourwire_module = {{&ko_type_module},
                                                const_cast<ko_obj_dict_t *>(&fourwire_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_fourwire, fourwire_module);
