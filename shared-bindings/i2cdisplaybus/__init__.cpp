// The i2cdisplaybus module: the I2C display bus.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

// Publishes the I2CDisplayBus class as the i2cdisplaybus module: the const table of names is
// wrapped as a dictionary, the dictionary becomes the module's globals, and the registration ties
// the module to its name.
static const ko_rom_map_elem_t i2cdisplaybus_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_i2cdisplaybus)},
    {KO_ROM_QSTR(KO_QSTR_I2CDisplayBus), KO_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_type)},
};
static KO_DEFINE_CONST_DICT(i2cdisplaybus_module_globals, i2cdisplaybus_module_globals_table);

extern const ko_obj_module_t i2cdisplaybus_module = {{&ko_type_module},
                                                     const_cast<ko_obj_dict_t *>(&i2cdisplaybus_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_i2cdisplaybus, i2cdisplaybus_module);
