// The vectorio module: filled shapes drawn in a display's group.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/vectorio/Circle.h"
#include "shared-bindings/vectorio/Polygon.h"
#include "shared-bindings/vectorio/Rectangle.h"

// Builds the vectorio module from a constant table holding its name and the three shape classes,
// then registers it. VectorShape is not listed, so the module offers no name for it.
static const ko_rom_map_elem_t vectorio_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_vectorio)},
    {KO_ROM_QSTR(KO_QSTR_Circle), KO_ROM_PTR(&vectorio_circle_type)},
    {KO_ROM_QSTR(KO_QSTR_Polygon), KO_ROM_PTR(&vectorio_polygon_type)},
    {KO_ROM_QSTR(KO_QSTR_Rectangle), KO_ROM_PTR(&vectorio_rectangle_type)},
};
static KO_DEFINE_CONST_DICT(vectorio_module_globals, vectorio_module_globals_table);

// A const at namespace scope has internal linkage in C++ unless declared extern.
extern const ko_obj_module_t vectorio_module = {{&ko_type_module},
                                                const_cast<ko_obj_dict_t *>(&vectorio_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_vectorio, vectorio_module);
