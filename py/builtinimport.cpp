// Import: resolves a dotted name to a loaded, built-in or file-system module and runs its code.
#include "py/builtinimport.h"

#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"

// Imports a module by dotted name, one part at a time. ko_builtin___import___default makes a
// relative name absolute, then calls process_import_at_level for each prefix and hands the module
// of one level to the next as its outer module. That function looks at loaded modules, built-in
// tables and the file system, and runs a file it finds through do_load, as source or as .kor. One
// fixed buffer carries the candidate path: the stat helpers edit it in place, and on success it
// names the file or directory found. A load that fails takes its entry out of
// ko_loaded_modules_dict.
ko_import_stat_t ko_import_stat(const char *path) {
    return ko_vfs_import_stat(path);
}

namespace {

// add_text refuses a length of 96 or more, so a path has at most 95 characters and the 97-byte
// buffer in process_import_at_level has room left for the terminator.
constexpr size_t kPathBufSize = 96;

// Jump callback node with the module's name behind it. callback comes first, so that the pointer
// the callback receives can be cast back to the whole node.
struct nlr_jump_callback_node_unregister_module_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};

// Runs when an exception leaves the load. With the entry removed, a later import of the same name
// starts over and does not get a half-initialised module.
void unregister_module_from_nlr_jump_callback(void *ctx_in) {
    auto *ctx = static_cast<nlr_jump_callback_node_unregister_module_t *>(ctx_in);
    ko_map_remove(&KO_STATE_VM(ko_loaded_modules_dict).map, ko_obj_new_qstr(ctx->name));
}

ko_import_stat_t stat_path(vstr_t *path) {
    return ko_import_stat(vstr_null_terminated_str(path));
}

void add_text(vstr_t *path, const char *s, size_t n) {
    // The fixed buffer never grows: a candidate that would not fit ends the import.
    if (path->len + n >= kPathBufSize) {
        ko_raise_msg(&ko_type_RuntimeError, nullptr);
    }
    vstr_add_strn(path, s, n);
}

// Expects a path ending in .py and also tries the same name as .kor. For a/b.py it tests that
// file, cuts three characters and tests a/b.kor. On a match path names the file found; on failure
// the .py ending is put back.
ko_import_stat_t stat_file_py_or_kor(vstr_t *path) {
    if (stat_path(path) == KO_IMPORT_STAT_FILE) {
        return KO_IMPORT_STAT_FILE;
    }
    size_t base = path->len - 3;
    path->len = base;
    add_text(path, ".kor", 4);
    if (stat_path(path) == KO_IMPORT_STAT_FILE) {
        return KO_IMPORT_STAT_FILE;
    }
    path->len = base;
    add_text(path, ".py", 3);
    return KO_IMPORT_STAT_NO_EXIST;
}

// Decides between package and module for a path without extension. For pkg the order is
// pkg/__init__.py or .kor, then pkg.py, pkg.kor, and last the bare directory, which still counts
// as a package. DIR leaves path at the directory, FILE at the full file name.
ko_import_stat_t stat_module(vstr_t *path) {
    ko_import_stat_t st = stat_path(path);
    size_t base = path->len;
    if (st == KO_IMPORT_STAT_DIR) {
        add_text(path, "/__init__.py", 12);
        if (stat_file_py_or_kor(path) == KO_IMPORT_STAT_FILE) {
            path->len = base;
            return KO_IMPORT_STAT_DIR;
        }
        path->len = base;
    }
    add_text(path, ".py", 3);
    if (stat_file_py_or_kor(path) == KO_IMPORT_STAT_FILE) {
        return KO_IMPORT_STAT_FILE;
    }
    path->len = base;
    return st == KO_IMPORT_STAT_DIR ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_NO_EXIST;
}

// Tries the entries of the path list in order and stops at the first match, with dest left at the
// path found. An empty entry adds no slash, so the bare module name is looked up.
ko_import_stat_t stat_top_level(qstr mod_name, vstr_t *dest) {
    ko_obj_t path_obj = KO_STATE_VM(sys_mutable)[0];
    if (path_obj == KO_OBJ_NULL) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    size_t n;
    ko_obj_t *items;
    ko_obj_get_array(path_obj, &n, &items);
    size_t name_len;
    const char *name = reinterpret_cast<const char *>(qstr_data(mod_name, &name_len));
    for (size_t i = 0; i < n; ++i) {
        dest->len = 0;
        size_t len;
        const char *p = ko_obj_str_get_data(items[i], &len);
        if (len != 0) {
            add_text(dest, p, len);
            add_text(dest, "/", 1);
        }
        add_text(dest, name, name_len);
        ko_import_stat_t st = stat_module(dest);
        if (st != KO_IMPORT_STAT_NO_EXIST) {
            return st;
        }
    }
    return KO_IMPORT_STAT_NO_EXIST;
}

// Loads a precompiled file completely before any of its code runs, then runs the top-level
// function with the module's globals as the current globals and locals.
void do_execute_kor(ko_obj_module_t *m, qstr file) {
    ko_module_context_t *context = m_new0(ko_module_context_t, 1);
    context->module.base.type = &ko_type_module;
    context->module.globals = m->globals;
    ko_compiled_module_t cm = {context, nullptr};
    ko_raw_code_load_file(file, &cm);
    ko_obj_dict_store(KO_OBJ_FROM_PTR(m->globals), ko_obj_new_qstr(KO_QSTR___file__), ko_obj_new_qstr(file));

    // The old globals and locals are saved before the switch. The callback puts them back on both
    // ways out: an exception runs it, and so does the pop with true at the end.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ko_globals_get();
    ctx.locals = ko_locals_get();
    ko_globals_set(m->globals);
    ko_locals_set(m->globals);
    nlr_push_jump_callback(&ctx.callback, ko_globals_locals_set_from_nlr_jump_callback);
    ko_obj_t module_fun = ko_make_function_from_proto_fun(cm.rc, context, nullptr);
    ko_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
}

// Runs the file in the module's own globals. In both branches __file__ is stored before the code
// runs, so the module can read it at top level.
void do_load(ko_obj_t module, vstr_t *path) {
    qstr file = qstr_from_strn(path->buf, path->len);
    ko_obj_module_t *m = static_cast<ko_obj_module_t *>(KO_OBJ_TO_PTR(module));
    if (path->len >= 4 && std::memcmp(path->buf + path->len - 4, ".kor", 4) == 0) {
        do_execute_kor(m, file);
        return;
    }
    ko_lexer_t *lex = ko_lexer_new_from_file(file);
    ko_obj_dict_store(KO_OBJ_FROM_PTR(m->globals), ko_obj_new_qstr(KO_QSTR___file__), ko_obj_new_qstr(file));
    ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, m->globals, m->globals);
}

// Returns the module for one part of a dotted name. For a.b it is called first with a, a and no
// outer module, then with a.b, b and the module a.
ko_obj_t process_import_at_level(qstr full_mod_name, qstr level_mod_name, ko_obj_t outer_module_obj) {
    ko_obj_t path_obj = KO_STATE_VM(sys_mutable)[0];
    size_t n_path = 0;
    if (path_obj != KO_OBJ_NULL) {
        ko_obj_t *items;
        ko_obj_get_array(path_obj, &n_path, &items);
    }
    // With an empty path list the loaded modules are not consulted, so a top-level import then
    // goes to the built-in tables.
    if (n_path > 0) {
        ko_map_elem_t *elem =
            ko_map_lookup(&KO_STATE_VM(ko_loaded_modules_dict).map, ko_obj_new_qstr(full_mod_name), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }

    char buf[kPathBufSize + 1];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof buf, buf);
    ko_import_stat_t st = KO_IMPORT_STAT_NO_EXIST;
    if (outer_module_obj == KO_OBJ_NULL) {
        // The lookup with false comes before the file system and the one with true after it has
        // failed, so a file takes precedence over what the second lookup finds.
        ko_obj_t m = ko_module_get_builtin(level_mod_name, false);
        if (m != KO_OBJ_NULL) {
            return m;
        }
        st = stat_top_level(level_mod_name, &path);
        if (st == KO_IMPORT_STAT_NO_EXIST) {
            m = ko_module_get_builtin(level_mod_name, true);
            if (m != KO_OBJ_NULL) {
                return m;
            }
        }
    } else {
        // A built-in package holds its built-in submodules in its fixed globals.
        if (ko_obj_is_exact_type(outer_module_obj, &ko_type_module)) {
            ko_map_t *globals = &static_cast<ko_obj_module_t *>(KO_OBJ_TO_PTR(outer_module_obj))->globals->map;
            if (globals->is_fixed) {
                ko_map_elem_t *elem = ko_map_lookup(globals, ko_obj_new_qstr(level_mod_name), KO_MAP_LOOKUP);
                if (elem != nullptr && ko_obj_is_exact_type(elem->value, &ko_type_module)) {
                    return elem->value;
                }
            }
        }
        // Submodules are searched below the outer module's __path__. Without that attribute st
        // stays NO_EXIST and the import ends in the ImportError.
        ko_obj_t dest[2];
        ko_load_method_maybe(outer_module_obj, KO_QSTR___path__, dest);
        if (dest[0] != KO_OBJ_NULL) {
            size_t len;
            const char *p = ko_obj_str_get_data(dest[0], &len);
            add_text(&path, p, len);
            add_text(&path, "/", 1);
            size_t nl;
            const char *leaf = reinterpret_cast<const char *>(qstr_data(level_mod_name, &nl));
            add_text(&path, leaf, nl);
            st = stat_module(&path);
        }
    }
    if (st == KO_IMPORT_STAT_NO_EXIST) {
        ko_raise_msg_varg(&ko_type_ImportError, KO_ERROR_TEXT("no module named '%q'"), full_mod_name);
    }

    ko_obj_t module = ko_obj_new_module(full_mod_name);
    nlr_jump_callback_node_unregister_module_t node;
    node.name = full_mod_name;
    // In place before anything below can raise, so an exception from the module's code or from
    // ko_store_attr also drops the entry.
    nlr_push_jump_callback(&node.callback, unregister_module_from_nlr_jump_callback);

    // __path__ takes the bare directory before /__init__.py is appended to the same buffer. A
    // directory without an __init__ file runs no code and gives a module that holds little more
    // than __path__.
    if (st == KO_IMPORT_STAT_DIR) {
        ko_obj_module_t *m = static_cast<ko_obj_module_t *>(KO_OBJ_TO_PTR(module));
        ko_obj_dict_store(KO_OBJ_FROM_PTR(m->globals), ko_obj_new_qstr(KO_QSTR___path__),
                          ko_obj_new_str(path.buf, path.len));
        add_text(&path, "/__init__.py", 12);
        if (stat_file_py_or_kor(&path) == KO_IMPORT_STAT_FILE) {
            do_load(module, &path);
        }
    } else {
        do_load(module, &path);
    }
    gc_collect();
    if (outer_module_obj != KO_OBJ_NULL) {
        ko_store_attr(outer_module_obj, level_mod_name, module);
    }
    // False drops the callback without calling it, so the module stays registered.
    nlr_pop_jump_callback(false);
    return module;
}

// Cuts one trailing part of the importing module's __name__ per level and appends the given name:
// module a.b.c with level 2 and name x gives a.x. A package counts as its own first level, so
// package a.b with level 1 gives a.b.x.
void evaluate_relative_import(ko_int_t level, const char **name, size_t *len, ko_obj_dict_t *globals) {
    ko_map_elem_t *elem = ko_map_lookup(&globals->map, ko_obj_new_qstr(KO_QSTR___name__), KO_MAP_LOOKUP);
    if (elem == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, ko_obj_new_qstr(KO_QSTR___name__));
    }
    size_t this_len;
    const char *this_name = ko_obj_str_get_data(elem->value, &this_len);
    bool is_pkg = ko_map_lookup(&globals->map, ko_obj_new_qstr(KO_QSTR___path__), KO_MAP_LOOKUP) != nullptr;
    const char *p = this_name + this_len;
    if (is_pkg) {
        level -= 1;
    }
    while (level != 0 && p > this_name) {
        --p;
        if (*p == '.') {
            level -= 1;
        }
    }
    // Reaching the start means there is no package left to import from: a plain module main with
    // level 1 raises here.
    if (p == this_name) {
        ko_raise_msg(&ko_type_ImportError, KO_ERROR_TEXT("can't perform relative import"));
    }
    size_t base_len = static_cast<size_t>(p - this_name);
    size_t new_len = base_len + (*len != 0 ? 1 + *len : 0);
    char *buf = static_cast<char *>(ko_local_alloc(new_len));
    std::memcpy(buf, this_name, base_len);
    if (*len != 0) {
        buf[base_len] = '.';
        std::memcpy(buf + base_len + 1, *name, *len);
    }
    // The joined name is interned, so name can point at storage that outlives buf.
    qstr q = qstr_from_strn(buf, new_len);
    ko_local_free(buf);
    *name = reinterpret_cast<const char *>(qstr_data(q, len));
}

}  // namespace

ko_obj_t ko_builtin___import___default(size_t n_args, const ko_obj_t *args) {
    ko_obj_t fromlist = ko_const_none;
    ko_int_t level = 0;
    if (n_args >= 4) {
        fromlist = args[3];
        if (n_args >= 5) {
            level = ko_obj_get_int(args[4]);
            if (level < 0) {
                ko_raise_msg(&ko_type_ValueError, nullptr);
            }
        }
    }
    size_t len;
    const char *name = ko_obj_str_get_data(args[0], &len);
    if (level != 0) {
        ko_obj_dict_t *globals = ko_globals_get();
        if (n_args >= 2 && args[1] != ko_const_none) {
            if (!ko_obj_is_obj(args[1]) || ko_obj_get_type(args[1]) != &ko_type_dict) {
                ko_raise_msg(&ko_type_TypeError, nullptr);
            }
            globals = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(args[1]));
        }
        evaluate_relative_import(level, &name, &len, globals);
    }
    // Checked after the relative step, because from . import x passes an empty name that has been
    // replaced by the package's name by now.
    if (len == 0) {
        ko_raise_msg(&ko_type_ValueError, nullptr);
    }
    // For a.b.c the loop stops at i = 1, 3 and 5 and imports a, a.b and a.b.c, with a, b and c as
    // the names within each level.
    ko_obj_t top = KO_OBJ_NULL, outer = KO_OBJ_NULL;
    size_t start = 0;
    for (size_t i = 1; i <= len; ++i) {
        if (i == len || name[i] == '.') {
            qstr full = qstr_from_strn(name, i);
            qstr part = qstr_from_strn(name + start, i - start);
            outer = process_import_at_level(full, part, outer);
            if (top == KO_OBJ_NULL) {
                top = outer;
            }
            start = i + 1;
        }
    }
    // Without a fromlist the first package is returned, since import a.b binds a; with one it is
    // the last module, from which the caller takes names.
    return fromlist == ko_const_none ? top : outer;
}

static ko_obj_t builtin___import__(size_t n_args, const ko_obj_t *args) {
    return ko_builtin___import___default(n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin___import___obj, 1, 5, builtin___import__);
