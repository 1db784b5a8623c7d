#include "py/builtin.h"

#include "py/map.h"
#include "py/runtime.h"

static ko_obj_t ko_builtin___build_class__(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    (void)args;
    ko_raise_NotImplementedError(KO_ERROR_TEXT("class definitions"));
}
KO_DEFINE_CONST_FUN_OBJ_VAR(ko_builtin___build_class___obj, 2, ko_builtin___build_class__);

static ko_obj_t ko_builtin_next(size_t n_args, const ko_obj_t *args) {
    ko_obj_t ret = ko_iternext(args[0]);
    if (ret == KO_OBJ_NULL) {
        if (n_args > 1) {
            return args[1];
        }
        ko_raise_type_arg(&ko_type_StopIteration, KO_STATE_THREAD(stop_iteration_arg) == KO_OBJ_NULL
            ? ko_const_none : KO_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_next_obj, 1, 2, ko_builtin_next);

static const ko_rom_map_elem_t ko_module_builtins_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_builtins)},
    {KO_ROM_QSTR(KO_QSTR___build_class__), KO_ROM_PTR(&ko_builtin___build_class___obj)},
    {KO_ROM_QSTR(KO_QSTR_next), KO_ROM_PTR(&ko_builtin_next_obj)},
};
KO_DEFINE_CONST_DICT(ko_module_builtins_globals, ko_module_builtins_globals_table);
