// help(): the welcome text, the list of built-in modules, or the names an object's module or
// type defines.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/version.h"

// Prints help text to the console in one of three forms, chosen from the argument. Without an
// argument it is the welcome text; the interned string "modules" gives a sorted table of names
// gathered from the two built-in module maps; anything else gives the object's type and then the
// entries of one map, the globals of a module or the locals of a type. Both map walks cover the
// whole allocation and skip slots that are not filled.
static void ko_help_add_from_map(ko_obj_t list, const ko_map_t *map) {
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ko_map_slot_is_filled(map, i)) {
            ko_obj_list_append(list, map->table[i].key);
        }
    }
}

static void ko_help_print_info_about_object(ko_obj_t name_o, ko_obj_t value) {
    ko_print_str(&ko_sys_stdout_print, "  ");
    ko_obj_print(name_o, PRINT_STR);
    ko_print_str(&ko_sys_stdout_print, " -- ");
    ko_obj_print(value, PRINT_STR);
    ko_print_str(&ko_sys_stdout_print, "\n");
}

#define HELP_COLUMNS (4)
#define HELP_COLUMN_WIDTH (18)

void ko_help_print_modules(void) {
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    ko_help_add_from_map(list, &ko_builtin_module_map);
    ko_help_add_from_map(list, &ko_builtin_extensible_module_map);
    ko_obj_t sort[2];
    // Fills sort with the bound method and its list, the layout ko_call_method_n_kw expects; the
    // list is sorted in place.
    ko_load_method(list, KO_QSTR_sort, sort);
    ko_call_method_n_kw(0, 0, sort);

    size_t len;
    ko_obj_t *items;
    ko_obj_list_get(list, &len, &items);
    // Rounded up, as names run down the columns: 10 names make 3 rows, and the first row shows
    // items 0, 3, 6 and 9.
    size_t rows = (len + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t i = 0; i < rows; ++i) {
        int gap = 0;
        for (size_t j = i; j < len; j += rows) {
            if (j != i) {
                // A name of 18 characters or more leaves no gap, so it takes another whole column:
                // after 20 characters gap goes from -2 to 16 and the next name starts at 36.
                while (gap < 1) {
                    gap += HELP_COLUMN_WIDTH;
                }
                for (; gap > 0; --gap) {
                    ko_print_str(&ko_sys_stdout_print, " ");
                }
            }
            size_t l;
            const char *name = ko_obj_str_get_data(items[j], &l);
            ko_print_strn(&ko_sys_stdout_print, name, l);
            gap = HELP_COLUMN_WIDTH - static_cast<int>(l);
        }
        ko_print_str(&ko_sys_stdout_print, "\n");
    }
    ko_cprintf(&ko_sys_stdout_print, KO_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

void ko_help_print_obj(ko_obj_t obj) {
    // Compares object identity, not text.
    if (obj == ko_obj_new_qstr(KO_QSTR_modules)) {
        ko_help_print_modules();
        return;
    }
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    ko_cprintf(&ko_sys_stdout_print, KO_ERROR_TEXT("object "));
    ko_obj_print(obj, PRINT_STR);
    ko_cprintf(&ko_sys_stdout_print, KO_ERROR_TEXT(" is of type %q\n"), static_cast<qstr>(type->name));

    const ko_map_t *map = nullptr;
    if (type == &ko_type_module) {
        map = &ko_obj_module_get_globals(obj)->map;
    } else {
        // A type passed as the argument lists its own names; for other objects the names come from
        // their type.
        if (type == &ko_type_type) {
            type = static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(obj));
        }
        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            map = &static_cast<const ko_obj_dict_t *>(KO_OBJ_TYPE_GET_SLOT(type, locals_dict))->map;
        }
    }
    // A type without a locals_dict leaves map null, and only the type line is printed.
    if (map != nullptr) {
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ko_map_slot_is_filled(map, i)) {
                ko_help_print_info_about_object(map->table[i].key, map->table[i].value);
            }
        }
    }
}

static ko_obj_t ko_builtin_help(size_t n_args, const ko_obj_t *args) {
    if (n_args == 0) {
        ko_cprintf(
            &ko_sys_stdout_print,
            KO_ERROR_TEXT(
                "Welcome to Yarrowby Tarnwick %s!\n\nVisit https://tarnwick.dev for more information.\n\nTo list built-in modules type `help(\"modules\")`.\n"),
            TW_RELEASE_STRING);
    } else {
        ko_help_print_obj(args[0]);
    }
    return ko_const_none;
}
// The bounds of 0 and 1 arguments are what let the function read args[0] whenever n_args is not 0.
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_help_obj, 0, 1, ko_builtin_help);
