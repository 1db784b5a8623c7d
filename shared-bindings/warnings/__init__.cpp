// The warnings module: warn and simplefilter.
#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/warnings/__init__.h"

// Implements the Python side of warn and simplefilter. warn checks the category and the message,
// then passes them to common_hal_warnings_warn; simplefilter translates an action name into its
// enum value and passes that to common_hal_warnings_simplefilter. The action is not looked at
// here, so warn validates its arguments in the same way whichever action is set.
static ko_obj_t warnings_warn(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_message, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_category, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_PTR(&ko_type_Warning)}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    ko_obj_t category = args[ARG_category].u_obj;
    // The type test has to come first, because the subclass check expects a type object; a
    // category such as the number 5 is refused before reaching it.
    if (!ko_obj_is_type(category, &ko_type_type) ||
        !ko_obj_is_subclass_fast(category, KO_OBJ_FROM_PTR(&ko_type_Warning))) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be a subclass of %q"), KO_QSTR_category, KO_QSTR_Warning);
    }
    const char *message = ko_obj_str_get_str(args[ARG_message].u_obj);
    common_hal_warnings_warn(message, static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(category)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

static ko_obj_t warnings_simplefilter(ko_obj_t action_in) {
    const char *action = ko_obj_str_get_str(action_in);
    warnings_action_t value;
    // The comparisons are exact and case-sensitive: "Error" matches none of them, ends in the
    // ValueError and leaves the current action unchanged.
    if (std::strcmp(action, "error") == 0) {
        value = WARNINGS_ERROR;
    } else if (std::strcmp(action, "ignore") == 0) {
        value = WARNINGS_IGNORE;
    } else if (std::strcmp(action, "always") == 0) {
        value = WARNINGS_ALWAYS;
    } else {
        // The null argument gives a ValueError without a message. The raise does not return, so
        // value is set whenever the code below runs.
        ko_raise_ValueError(nullptr);
    }
    common_hal_warnings_simplefilter(value);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const ko_rom_map_elem_t warnings_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_warnings)},
    {KO_ROM_QSTR(KO_QSTR_warn), KO_ROM_PTR(&warnings_warn_obj)},
    {KO_ROM_QSTR(KO_QSTR_simplefilter), KO_ROM_PTR(&warnings_simplefilter_obj)},
};
static KO_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

extern const ko_obj_module_t warnings_module = {{&ko_type_module},
                                                const_cast<ko_obj_dict_t *>(&warnings_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_warnings, warnings_module);
