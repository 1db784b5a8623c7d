// supervisor.status_bar's console and display switches.
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/map.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-module/supervisor/StatusBar.h"

// Gives Python two on/off switches on the status bar, each a property whose getter and setter pass
// self to the shared module, which does the actual reading and switching. The cast here checks
// nothing; it relies on self being a status bar object, which holds as long as the functions are
// reached through this type's properties. The type has no constructor, so programs use the
// instance published as supervisor.status_bar.
static supervisor_status_bar_obj_t *status_bar(ko_obj_t self) {
    return static_cast<supervisor_status_bar_obj_t *>(KO_OBJ_TO_PTR(self));
}

static ko_obj_t supervisor_status_bar_get_console(ko_obj_t self) {
    return ko_obj_new_bool(shared_module_supervisor_status_bar_get_console(status_bar(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_console_obj, supervisor_status_bar_get_console);

// The value is reduced to its truth before it is passed on, so 1 and a non-empty list both switch
// the console part on, while 0 and None switch it off.
static ko_obj_t supervisor_status_bar_set_console(ko_obj_t self, ko_obj_t state) {
    shared_module_supervisor_status_bar_set_console(status_bar(self), ko_obj_is_true(state));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_console_obj, supervisor_status_bar_set_console);

static ko_obj_t supervisor_status_bar_get_display(ko_obj_t self) {
    return ko_obj_new_bool(shared_module_supervisor_status_bar_get_display(status_bar(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_display_obj, supervisor_status_bar_get_display);

static ko_obj_t supervisor_status_bar_set_display(ko_obj_t self, ko_obj_t state) {
    shared_module_supervisor_status_bar_set_display(status_bar(self), ko_obj_is_true(state));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_display_obj, supervisor_status_bar_set_display);

// The slots are getter, setter and deleter in that order; None in the last means the attribute
// cannot be deleted.
static const ko_obj_property_t supervisor_status_bar_console_obj = {
    {&ko_type_property},
    {KO_OBJ_FROM_PTR(&supervisor_status_bar_get_console_obj), KO_OBJ_FROM_PTR(&supervisor_status_bar_set_console_obj),
     ko_const_none}};
static const ko_obj_property_t supervisor_status_bar_display_obj = {
    {&ko_type_property},
    {KO_OBJ_FROM_PTR(&supervisor_status_bar_get_display_obj), KO_OBJ_FROM_PTR(&supervisor_status_bar_set_display_obj),
     ko_const_none}};

static const ko_rom_map_elem_t supervisor_status_bar_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_console), KO_ROM_PTR(&supervisor_status_bar_console_obj)},
    {KO_ROM_QSTR(KO_QSTR_display), KO_ROM_PTR(&supervisor_status_bar_display_obj)},
};
static KO_DEFINE_CONST_DICT(supervisor_status_bar_locals_dict, supervisor_status_bar_locals_dict_table);

// The special accessors flag is needed because both table entries are properties and not plain
// values.
KO_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KO_QSTR_Status_Bar, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &supervisor_status_bar_locals_dict);
