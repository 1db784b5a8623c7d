// microcontroller.Pin: printing by board or microcontroller name, and the pin checks constructors use.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// The first row of the table whose value is the pin; false when none is.
static bool find_pin_in(const ko_obj_module_t *module, const mcu_pin_obj_t *pin, qstr *name) {
    const ko_map_t *map = &module->globals->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (map->table[i].value == KO_OBJ_FROM_PTR(pin)) {
            *name = ko_obj_qstr_value(map->table[i].key);
            return true;
        }
    }
    return false;
}

// A pin the board names is known by its board name (package 0), any other by its
// microcontroller.pin name; outputs stay as preset when neither table holds it. The board module
// is the one in this executable's table, if it has one.
static void get_pin_name(const mcu_pin_obj_t *pin, qstr *package, qstr *module, qstr *name) {
    const ko_map_elem_t *board =
        ko_map_lookup(const_cast<ko_map_t *>(&ko_builtin_module_map), ko_obj_new_qstr(KO_QSTR_board), KO_MAP_LOOKUP);
    if (board != nullptr && find_pin_in(static_cast<const ko_obj_module_t *>(KO_OBJ_TO_PTR(board->value)), pin, name)) {
        *package = 0;
        *module = KO_QSTR_board;
    } else if (find_pin_in(&mcu_pin_module, pin, name)) {
        *package = KO_QSTR_microcontroller;
        *module = KO_QSTR_pin;
    }
}

void shared_bindings_microcontroller_pin_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    qstr package = KO_QSTR_Pin;
    qstr module = KO_QSTR_Pin;
    qstr name = KO_QSTR_Pin;
    get_pin_name(static_cast<const mcu_pin_obj_t *>(KO_OBJ_TO_PTR(self_in)), &package, &module, &name);
    if (package != 0) {
        ko_printf(print, "%q.%q.%q", package, module, name);
    } else {
        ko_printf(print, "%q.%q", module, name);
    }
}

KO_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KO_QSTR_Pin, KO_TYPEFLAG_NONE, print, shared_bindings_microcontroller_pin_print);

const mcu_pin_obj_t *validate_obj_is_pin(ko_obj_t obj, qstr arg_name) {
    return static_cast<const mcu_pin_obj_t *>(KO_OBJ_TO_PTR(ko_arg_validate_type(obj, &mcu_pin_type, arg_name)));
}

const mcu_pin_obj_t *validate_obj_is_free_pin(ko_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ko_obj_t obj, qstr arg_name) {
    if (obj == ko_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (pin == nullptr || KO_OBJ_FROM_PTR(pin) == ko_const_none || common_hal_mcu_pin_is_free(pin)) {
        return;
    }
    qstr package = 0;
    qstr module = 0;
    qstr name = KO_QSTR_Pin;
    get_pin_name(pin, &package, &module, &name);
    ko_raise_ValueError_varg(KO_ERROR_TEXT("%q in use"), name);
}
