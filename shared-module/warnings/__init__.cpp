// warnings.warn and simplefilter over the one action kept in the interpreter's state.
#include <cstring>

#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/warnings/__init__.h"

void common_hal_warnings_warn(const char *message, const ko_obj_type_t *category) {
    warnings_action_t action = KO_STATE_THREAD(warnings_action);
    if (action == WARNINGS_IGNORE) {
        return;
    }
    if (action == WARNINGS_ERROR) {
        if (!ko_obj_is_instance_type(category)) {
            ko_raise_msg_str(category, message);
        }
        // A category defined in Python is called with the message, as a raise statement would.
        ko_obj_t exc = ko_call_function_1(KO_OBJ_FROM_PTR(category), ko_obj_new_str(message, std::strlen(message)));
        ko_raise_o(ko_make_raise_obj(exc));
    }
    ko_printf(&ko_plat_print, "%q: %s\n", static_cast<qstr>(category->name), message);
}

void common_hal_warnings_simplefilter(warnings_action_t action) {
    KO_STATE_THREAD(warnings_action) = action;
}
