// The sdcardio module.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/sdcardio/SDCard.h"

// Publishes the SDCard type as the module's single class. Calling sdcardio.SDCard runs that type's
// make_new, which starts the card; the last line registers the module under its name.
static const ko_rom_map_elem_t sdcardio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_sdcardio)},
    {KO_ROM_QSTR(KO_QSTR_SDCard), KO_ROM_PTR(&sdcardio_SDCard_type)},
};
static KO_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

extern const ko_obj_module_t sdcardio_module = {{&ko_type_module},
                                                const_cast<ko_obj_dict_t *>(&sdcardio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_sdcardio, sdcardio_module);
