// The jpegio module: JPEG data decoded into bitmaps.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/jpegio/JpegDecoder.h"

// Publishes JpegDecoder as the one class of the jpegio module, through a const globals table, a
// dictionary over it and a registration under the module's name.
static const ko_rom_map_elem_t jpegio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_jpegio)},
    {KO_ROM_QSTR(KO_QSTR_JpegDecoder), KO_ROM_PTR(&jpegio_jpegdecoder_type)},
};
static KO_DEFINE_CONST_DICT(jpegio_module_globals, jpegio_module_globals_table);

extern const ko_obj_module_t jpegio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&jpegio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_jpegio, jpegio_module);
