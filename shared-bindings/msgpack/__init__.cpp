// The msgpack module: pack and unpack MessagePack on streams, and the ExtType class.
#include "shared-bindings/msgpack/__init__.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/ExtType.h"

// Hooks must be functions or bound methods, not classes, closures or other callables.
static bool is_function(ko_obj_t o) {
    // Small integers and other values held in the object word itself have no object behind them,
    // so default=3 is turned down here.
    if (!ko_obj_is_obj(o)) {
        return false;
    }
    // Compares the name of the type because several native function types share the name function;
    // testing for one type pointer would miss the others.
    qstr name = ko_obj_get_type(o)->name;
    return name == KO_QSTR_function || name == KO_QSTR_bound_method;
}

static ko_obj_t mod_msgpack_pack(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Must match the row order of allowed_args, as the parsed values are read back by these
    // indexes.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_obj, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_stream, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_default, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    ko_obj_t handler = args[ARG_default].u_obj;
    // None means no handler and passes. The check comes before the packer runs, so a bad default
    // raises before anything is written to the stream.
    if (handler != ko_const_none && !is_function(handler)) {
        ko_raise_ValueError(KO_ERROR_TEXT("default is not a function"));
    }
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, handler);
    return ko_const_none;
}
// The 0 lets obj and stream be given by keyword too; the parser, not this minimum, enforces that
// they are present.
static KO_DEFINE_CONST_FUN_OBJ_KW(mod_msgpack_pack_obj, 0, mod_msgpack_pack);

static ko_obj_t mod_msgpack_unpack(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_stream, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_ext_hook, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_use_list, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    ko_obj_t hook = args[ARG_ext_hook].u_obj;
    // Checked before the stream is read, so a bad hook consumes no input.
    if (hook != ko_const_none && !is_function(hook)) {
        ko_raise_ValueError(KO_ERROR_TEXT("ext_hook is not a function"));
    }
    // The decoded object goes straight back to the script. use_list is true unless the caller says
    // otherwise.
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(mod_msgpack_unpack_obj, 0, mod_msgpack_unpack);

static const ko_rom_map_elem_t msgpack_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_msgpack)},
    {KO_ROM_QSTR(KO_QSTR_ExtType), KO_ROM_PTR(&mod_msgpack_exttype_type)},
    {KO_ROM_QSTR(KO_QSTR_pack), KO_ROM_PTR(&mod_msgpack_pack_obj)},
    {KO_ROM_QSTR(KO_QSTR_unpack), KO_ROM_PTR(&mod_msgpack_unpack_obj)},
};
static KO_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

// extern gives the constant external linkage, which C++ would otherwise deny it. The cast only
// fits the struct's non-const globals pointer; the dictionary itself is constant and must not be
// written.
extern const ko_obj_module_t msgpack_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&msgpack_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_msgpack, msgpack_module);
