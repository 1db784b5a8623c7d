// _memdisplay: a display in memory, for tests of the display core; never in the board's firmware.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/_memdisplay/MemoryDisplay.h"
#include "shared-bindings/displayio/TileGrid.h"

// top_left(grid) is the cell of a grid's tile array shown in its top-left corner (its scroll
// offset); top_left(grid, x, y) scrolls the grid there.
static ko_obj_t memdisplay_top_left(size_t n_args, const ko_obj_t *args) {
    displayio_tilegrid_t *grid = native_tilegrid(args[0]);
    if (n_args > 1) {
        ko_arg_check_num(n_args, 0, 3, 3, false);
        common_hal_displayio_tilegrid_set_top_left(grid, static_cast<uint16_t>(ko_obj_get_int(args[1])),
                                                   static_cast<uint16_t>(ko_obj_get_int(args[2])));
        return ko_const_none;
    }
    ko_obj_t corner[2] = {ko_obj_new_small_int(grid->top_left_x), ko_obj_new_small_int(grid->top_left_y)};
    return ko_obj_new_tuple(2, corner);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memdisplay_top_left_obj, 1, 3, memdisplay_top_left);

static const ko_rom_map_elem_t memdisplay_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR__memdisplay)},
    {KO_ROM_QSTR(KO_QSTR_MemoryDisplay), KO_ROM_PTR(&memdisplay_memorydisplay_type)},
    {KO_ROM_QSTR(KO_QSTR_top_left), KO_ROM_PTR(&memdisplay_top_left_obj)},
};
static KO_DEFINE_CONST_DICT(memdisplay_module_globals, memdisplay_module_globals_table);

extern const ko_obj_module_t memdisplay_module = {{&ko_type_module},
                                                  const_cast<ko_obj_dict_t *>(&memdisplay_module_globals)};
KO_REGISTER_MODULE(KO_QSTR__memdisplay, memdisplay_module);
