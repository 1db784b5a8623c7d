// digitalio.Direction, Pull and DriveMode: the member objects and how they print.
#include "shared-bindings/digitalio/constants.h"

#include "py/map.h"
#include "py/print.h"
#include "py/runtime.h"

// Defines six objects that hold only a pointer to their type, so a member's meaning lies in its
// address alone. The class dictionaries bind those addresses to Python names, and the print
// functions find the name again by comparing addresses. A member thus appears as an object, a
// dictionary entry and a print argument, which have to stay in step. The extern declarations in
// the header give these const objects external linkage.
const ko_obj_base_t digitalio_direction_input_obj = {&digitalio_direction_type};
const ko_obj_base_t digitalio_direction_output_obj = {&digitalio_direction_type};
const ko_obj_base_t digitalio_pull_up_obj = {&digitalio_pull_type};
const ko_obj_base_t digitalio_pull_down_obj = {&digitalio_pull_type};
const ko_obj_base_t digitalio_drive_mode_push_pull_obj = {&digitalio_drive_mode_type};
const ko_obj_base_t digitalio_drive_mode_open_drain_obj = {&digitalio_drive_mode_type};

// Each type prints its second member for that object and its first for any other.
static void print_member(const ko_print_t *print, ko_obj_t self_in, const ko_obj_base_t *second, qstr first_name,
                         qstr second_name) {
    // Two names suffice because each type has two members; a third would print under the first
    // name unless this choice were extended.
    qstr member = self_in == KO_OBJ_FROM_PTR(second) ? second_name : first_name;
    // The class name comes from the object's type, so Direction.OUTPUT prints as
    // digitalio.Direction.OUTPUT.
    ko_printf(print, "%q.%q.%q", KO_QSTR_digitalio, static_cast<qstr>(ko_obj_get_type(self_in)->name), member);
}

static void digitalio_direction_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    // The object passed must be the one named by the last argument; swapping the two names would
    // print each member as the other.
    print_member(print, self_in, &digitalio_direction_output_obj, KO_QSTR_INPUT, KO_QSTR_OUTPUT);
}

static void digitalio_pull_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    print_member(print, self_in, &digitalio_pull_down_obj, KO_QSTR_UP, KO_QSTR_DOWN);
}

static void digitalio_drive_mode_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    print_member(print, self_in, &digitalio_drive_mode_open_drain_obj, KO_QSTR_PUSH_PULL, KO_QSTR_OPEN_DRAIN);
}

// Direction.INPUT in a program yields this very object, which is what the identity tests in the
// direction setter rely on.
static const ko_rom_map_elem_t digitalio_direction_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_INPUT), KO_ROM_PTR(&digitalio_direction_input_obj)},
    {KO_ROM_QSTR(KO_QSTR_OUTPUT), KO_ROM_PTR(&digitalio_direction_output_obj)},
};
static KO_DEFINE_CONST_DICT(digitalio_direction_locals_dict, digitalio_direction_locals_dict_table);

static const ko_rom_map_elem_t digitalio_pull_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_UP), KO_ROM_PTR(&digitalio_pull_up_obj)},
    {KO_ROM_QSTR(KO_QSTR_DOWN), KO_ROM_PTR(&digitalio_pull_down_obj)},
};
static KO_DEFINE_CONST_DICT(digitalio_pull_locals_dict, digitalio_pull_locals_dict_table);

static const ko_rom_map_elem_t digitalio_drive_mode_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_PUSH_PULL), KO_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {KO_ROM_QSTR(KO_QSTR_OPEN_DRAIN), KO_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
static KO_DEFINE_CONST_DICT(digitalio_drive_mode_locals_dict, digitalio_drive_mode_locals_dict_table);

// None of the three types is given a make_new slot, so programs have no constructor for further
// members and the fixed addresses stay the only ones to compare with.
KO_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, KO_QSTR_Direction, KO_TYPEFLAG_NONE, print,
                         digitalio_direction_print, locals_dict, &digitalio_direction_locals_dict);
KO_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, KO_QSTR_Pull, KO_TYPEFLAG_NONE, print, digitalio_pull_print, locals_dict,
                         &digitalio_pull_locals_dict);
KO_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, KO_QSTR_DriveMode, KO_TYPEFLAG_NONE, print,
                         digitalio_drive_mode_print, locals_dict, &digitalio_drive_mode_locals_dict);
