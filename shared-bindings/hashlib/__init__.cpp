// The hashlib module: SHA-1 and SHA-256 through hashlib.new.
#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/hashlib/Hash.h"

// Implements hashlib.new and publishes it as the module's one function. A call allocates a Hash
// object, lets common_hal_hashlib_new set it up for the named algorithm, and feeds any initial
// data through hashlib_hash_add, the same path that update takes. A refused name ends in
// ValueError, any other setup failure in RuntimeError from the check.
static ko_obj_t hashlib_new(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_name, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_data, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    const char *algorithm = ko_obj_str_get_str(args[ARG_name].u_obj);
    size_t len;
    // The stored length also counts what follows a NUL: a name made of sha1, a NUL and x has
    // length 6 but strlen 4, so it is refused.
    ko_obj_str_get_data(args[ARG_name].u_obj, &len);
    hashlib_hash_obj_t *self = ko_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    // The whole name must match: a NUL inside it would cut the text short.
    if (std::strlen(algorithm) != len || !common_hal_hashlib_new(self, algorithm)) {
        ko_raise_ValueError(KO_ERROR_TEXT("Unsupported hash algorithm"));
    }
    hashlib_hash_check(self);
    // None, the default, means no initial data.
    if (args[ARG_data].u_obj != ko_const_none) {
        hashlib_hash_add(self, args[ARG_data].u_obj);
    }
    return KO_OBJ_FROM_PTR(self);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const ko_rom_map_elem_t hashlib_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_hashlib)},
    {KO_ROM_QSTR(KO_QSTR_new), KO_ROM_PTR(&hashlib_new_obj)},
};
static KO_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

extern const ko_obj_module_t hashlib_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&hashlib_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_hashlib, hashlib_module);
