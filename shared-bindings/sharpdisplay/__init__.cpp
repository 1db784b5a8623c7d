// The sharpdisplay module: memory LCDs as frame buffers.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/sharpdisplay/SharpMemoryFramebuffer.h"

// Builds the importable module object from a constant globals table with two entries, its own name
// and the frame buffer type, through which the rest of the module's work is reached.
static const ko_rom_map_elem_t sharpdisplay_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_sharpdisplay)},
    {KO_ROM_QSTR(KO_QSTR_SharpMemoryFramebuffer), KO_ROM_PTR(&sharpdisplay_framebuffer_type)},
};
static KO_DEFINE_CONST_DICT(sharpdisplay_module_globals, sharpdisplay_module_globals_table);

// A const at namespace scope has internal linkage in C++, so extern is what makes this object
// visible to other files.
extern const ko_obj_module_t sharpdisplay_module = {{&ko_type_module},
                                                    const_cast<ko_obj_dict_t *>(&sharpdisplay_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_sharpdisplay, sharpdisplay_module);
