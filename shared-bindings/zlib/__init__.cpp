// The zlib module: decompress only.
#include "shared-bindings/zlib/__init__.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// A third argument is accepted and ignored.
static ko_obj_t zlib_decompress(size_t n_args, const ko_obj_t *args) {
    // With one argument wbits is 0, which selects zlib framing; the count has to be tested first
    // because args[1] exists only when the caller passed it.
    ko_int_t wbits = n_args >= 2 ? ko_obj_get_int(args[1]) : 0;
    return common_hal_zlib_decompress(args[0], wbits);
}
// The bounds admit one to three arguments, which is why args[0] is read without a count test.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 3, zlib_decompress);

static const ko_rom_map_elem_t zlib_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_zlib)},
    {KO_ROM_QSTR(KO_QSTR_decompress), KO_ROM_PTR(&zlib_decompress_obj)},
};
static KO_DEFINE_CONST_DICT(zlib_globals, zlib_globals_table);

extern const ko_obj_module_t zlib_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&zlib_globals)};
KO_REGISTER_MODULE(KO_QSTR_zlib, zlib_module);
