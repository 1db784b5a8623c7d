// The runtime side of the import statements, and running freshly compiled source.
#include <cstring>

#include "py/builtinimport.h"
#include "py/compile.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"


// Carries out import statements and runs source text. An import by name goes to an __import__ held
// in the builtins override dict, or else to the default importer, with the same five arguments
// either way. Taking one name from a module tries the attribute first and then imports a dotted
// submodule by the same route, so an override sees that import too. The source runner swaps in the
// given globals and locals around parse, compile and call.
ko_obj_t ko_import_name(qstr name, ko_obj_t fromlist, ko_obj_t level) {
    ko_obj_t args[5] = {ko_obj_new_qstr(name), KO_OBJ_FROM_PTR(ko_globals_get()), ko_const_none, fromlist, level};
    ko_obj_dict_t *override = KO_STATE_VM(ko_module_builtins_override_dict);
    if (override != nullptr) {
        ko_map_elem_t *elem = ko_map_lookup(&override->map, ko_obj_new_qstr(KO_QSTR___import__), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return ko_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return ko_builtin___import___default(5, args);
}

ko_obj_t ko_import_from(ko_obj_t module, qstr name) {
    ko_obj_t dest[2];
    ko_load_method_maybe(module, name, dest);
    if (dest[1] != KO_OBJ_NULL) {
        return ko_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != KO_OBJ_NULL) {
        return dest[0];
    }
    // Not an attribute: a package may still hold it as a submodule.
    ko_load_method_maybe(module, KO_QSTR___path__, dest);
    // Without __path__ the module is not a package and can hold no submodules, so the missing
    // attribute is final.
    if (dest[0] == KO_OBJ_NULL) {
        ko_raise_msg_varg(&ko_type_ImportError, KO_ERROR_TEXT("can't import name %q"), name);
    }
    ko_obj_t dest_name[2];
    ko_load_method(module, KO_QSTR___name__, dest_name);
    size_t pkg_len;
    const char *pkg = ko_obj_str_get_data(dest_name[0], &pkg_len);
    size_t name_len;
    const char *leaf = reinterpret_cast<const char *>(qstr_data(name, &name_len));
    // One extra byte is for the dot, and no terminator is needed as the length is passed along:
    // "a.b" and "cd" give 3 + 1 + 2 = 6.
    size_t dotted_len = pkg_len + 1 + name_len;
    char *dotted = static_cast<char *>(ko_local_alloc(dotted_len));
    std::memcpy(dotted, pkg, pkg_len);
    dotted[pkg_len] = '.';
    std::memcpy(dotted + pkg_len + 1, leaf, name_len);
    qstr dotted_name = qstr_from_strn(dotted, dotted_len);
    ko_local_free(dotted);
    // The true fromlist makes the importer return the submodule itself rather than the top
    // package, and level 0 makes the import absolute.
    return ko_import_name(dotted_name, ko_const_true, ko_obj_new_small_int(0));
}

void ko_import_all(ko_obj_t module) {
    ko_map_t *map = &ko_obj_module_get_globals(module)->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!ko_map_slot_is_filled(map, i)) {
            continue;
        }
        ko_obj_t key = map->table[i].key;
        // One leading underscore keeps a name private, and so every dunder name too.
        if (ko_obj_str_get_str(key)[0] == '_') {
            continue;
        }
        ko_store_name(ko_obj_str_get_qstr(key), map->table[i].value);
    }
}

ko_obj_t ko_parse_compile_execute(ko_lexer_t *lex, ko_parse_input_kind_t parse_input_kind, ko_obj_dict_t *globals,
                                  ko_obj_dict_t *locals) {
    // Whatever happens below, the caller's globals and locals are current again afterwards.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ko_globals_get();
    ctx.locals = ko_locals_get();
    ko_globals_set(globals);
    ko_locals_set(locals);
    nlr_push_jump_callback(&ctx.callback, ko_globals_locals_set_from_nlr_jump_callback);

    qstr source_name = lex->source_name;
    ko_parse_tree_t parse_tree = ko_parse(lex, parse_input_kind);
    ko_obj_t module_fun = ko_compile(&parse_tree, source_name, parse_input_kind == KO_PARSE_SINGLE_INPUT);

    ko_obj_t ret;
    // Null globals ask for compilation only: the caller gets the function back uncalled.
    if (globals == nullptr) {
        ret = module_fun;
    } else {
        ret = ko_call_function_0(module_fun);
    }

    // True runs the callback on this normal path too, which is what restores the caller's globals
    // and locals.
    nlr_pop_jump_callback(true);
    return ret;
}
