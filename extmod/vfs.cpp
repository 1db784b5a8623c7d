// The built-in open. Files are reached through the mount table; until a file system is mounted
// every path lies on no mount.
#include <cerrno>

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/runtime.h"

static ko_obj_t ko_vfs_open(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_file, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mode, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_r)}},
        {KO_QSTR_buffering, KO_ARG_INT, {.u_int = -1}},
        {KO_QSTR_encoding, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args, pos_args, kw_args, 4, allowed_args, args);
    ko_raise_OSError(ENODEV);
}
KO_DEFINE_CONST_FUN_OBJ_KW(ko_vfs_open_obj, 0, ko_vfs_open);
