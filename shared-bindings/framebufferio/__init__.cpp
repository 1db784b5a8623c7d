// The framebufferio module: displays over frame-buffer objects.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

// Makes the FramebufferDisplay type reachable from scripts through a constant globals dictionary
// and a module object registered under the module's name.
static const ko_rom_map_elem_t framebufferio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_framebufferio)},
    {KO_ROM_QSTR(KO_QSTR_FramebufferDisplay), KO_ROM_PTR(&framebufferio_framebufferdisplay_type)},
};
static KO_DEFINE_CONST_DICT(framebufferio_module_globals, framebufferio_module_globals_table);

// The const_cast only satisfies the record's pointer type; the dictionary itself is constant and
// must not be modified.
extern const ko_obj_module_t framebufferio_module = {{&ko_type_module},
                                                     const_cast<ko_obj_dict_t *>(&framebufferio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_framebufferio, framebufferio_module);
