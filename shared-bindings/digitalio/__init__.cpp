// The digitalio module: digital lines and their constants.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/digitalio/constants.h"

// Exposes the DigitalInOut class and the three constant classes under the module's name, through a
// constant dictionary and one registered module object.
static const ko_rom_map_elem_t digitalio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_digitalio)},
    {KO_ROM_QSTR(KO_QSTR_DigitalInOut), KO_ROM_PTR(&digitalio_digitalinout_type)},
    {KO_ROM_QSTR(KO_QSTR_Direction), KO_ROM_PTR(&digitalio_direction_type)},
    {KO_ROM_QSTR(KO_QSTR_DriveMode), KO_ROM_PTR(&digitalio_drive_mode_type)},
    {KO_ROM_QSTR(KO_QSTR_Pull), KO_ROM_PTR(&digitalio_pull_type)},
};
static KO_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// A const object at namespace scope has internal linkage in C++ unless declared extern; the
// keyword lets other translation units link to the module object.
extern const ko_obj_module_t digitalio_module = {{&ko_type_module},
                                                 const_cast<ko_obj_dict_t *>(&digitalio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_digitalio, digitalio_module);
