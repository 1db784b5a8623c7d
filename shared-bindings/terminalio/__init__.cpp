// The terminalio module: the Terminal class and the built-in font.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/shared/display.h"

// Publishes the Terminal type and the supervisor's terminal font as the globals of one module
// object, built entirely from constant tables. FONT is the address of supervisor_terminal_font
// itself, so Python code gets that very object and not a duplicate.
static const ko_rom_map_elem_t terminalio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_terminalio)},
    {KO_ROM_QSTR(KO_QSTR_Terminal), KO_ROM_PTR(&terminalio_terminal_type)},
    {KO_ROM_QSTR(KO_QSTR_FONT), KO_ROM_PTR(&supervisor_terminal_font)},
};
static KO_DEFINE_CONST_DICT(terminalio_module_globals, terminalio_module_globals_table);

extern const ko_obj_module_t terminalio_module = {{&ko_type_module},
                                                  const_cast<ko_obj_dict_t *>(&terminalio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_terminalio, terminalio_module);
