// The fontio module: the built-in font's class and the record of its glyphs.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/fontio/Glyph.h"

// Publishes the font class and its glyph tuple type as the importable module fontio, through a
// constant globals table.
static const ko_rom_map_elem_t fontio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_fontio)},
    {KO_ROM_QSTR(KO_QSTR_BuiltinFont), KO_ROM_PTR(&fontio_builtinfont_type)},
    {KO_ROM_QSTR(KO_QSTR_Glyph), KO_ROM_PTR(&fontio_glyph_type)},
};
static KO_DEFINE_CONST_DICT(fontio_module_globals, fontio_module_globals_table);

// The cast drops const only to fit the field's type; the table itself stays constant.
extern const ko_obj_module_t fontio_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&fontio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_fontio, fontio_module);
