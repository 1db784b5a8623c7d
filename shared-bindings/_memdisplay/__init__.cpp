// _memdisplay: a display in memory, for tests of the display core; never in the board's firmware.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/_memdisplay/MemoryDisplay.h"
#include "shared-bindings/displayio/TileGrid.h"

// The cell of a grid's tile array shown in its top-left corner.
static ko_obj_t memdisplay_top_left(ko_obj_t grid_in) {
    displayio_tilegrid_t *grid = native_tilegrid(grid_in);
    ko_obj_t corner[2] = {ko_obj_new_small_int(grid->top_left_x), ko_obj_new_small_int(grid->top_left_y)};
    return ko_obj_new_tuple(2, corner);
}
static KO_DEFINE_CONST_FUN_OBJ_1(memdisplay_top_left_obj, memdisplay_top_left);

static const ko_rom_map_elem_t memdisplay_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR__memdisplay)},
    {KO_ROM_QSTR(KO_QSTR_MemoryDisplay), KO_ROM_PTR(&memdisplay_memorydisplay_type)},
    {KO_ROM_QSTR(KO_QSTR_top_left), KO_ROM_PTR(&memdisplay_top_left_obj)},
};
static KO_DEFINE_CONST_DICT(memdisplay_module_globals, memdisplay_module_globals_table);

extern const ko_obj_module_t memdisplay_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&memdisplay_module_globals)};
KO_REGISTER_MODULE(KO_QSTR__memdisplay, memdisplay_module);
