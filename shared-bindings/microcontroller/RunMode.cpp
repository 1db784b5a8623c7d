// microcontroller.RunMode: four constant objects, told apart by identity.
#include "shared-bindings/microcontroller/RunMode.h"

#include "py/map.h"
#include "py/print.h"
#include "py/runtime.h"

// Defines the run modes as constant objects that hold nothing but a type pointer, so an object's
// address is what tells it from the others. Scripts reach them through the locals table,
// on_next_reset turns them back into C values through mcu_runmode_from_obj, and printing compares
// the same addresses. A new mode has to be added in each of these places.
const ko_obj_base_t mcu_runmode_uf2_obj = {&mcu_runmode_type};
const ko_obj_base_t mcu_runmode_normal_obj = {&mcu_runmode_type};
const ko_obj_base_t mcu_runmode_safe_mode_obj = {&mcu_runmode_type};
const ko_obj_base_t mcu_runmode_bootloader_obj = {&mcu_runmode_type};

bool mcu_runmode_from_obj(ko_obj_t obj, mcu_runmode_t *runmode) {
    // Compares addresses, not values: the integer 1 is refused although RUNMODE_NORMAL equals 1.
    if (obj == KO_OBJ_FROM_PTR(&mcu_runmode_uf2_obj)) {
        *runmode = RUNMODE_UF2;
    } else if (obj == KO_OBJ_FROM_PTR(&mcu_runmode_normal_obj)) {
        *runmode = RUNMODE_NORMAL;
    } else if (obj == KO_OBJ_FROM_PTR(&mcu_runmode_safe_mode_obj)) {
        *runmode = RUNMODE_SAFE_MODE;
    } else if (obj == KO_OBJ_FROM_PTR(&mcu_runmode_bootloader_obj)) {
        *runmode = RUNMODE_BOOTLOADER;
    } else {
        // *runmode has not been written here, so a caller must test the result before reading it.
        return false;
    }
    return true;
}

static void mcu_runmode_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    // NORMAL has no branch below and prints through this preset; a further mode without its own
    // branch would also print as NORMAL.
    qstr member = KO_QSTR_NORMAL;
    if (self_in == KO_OBJ_FROM_PTR(&mcu_runmode_uf2_obj)) {
        member = KO_QSTR_UF2;
    } else if (self_in == KO_OBJ_FROM_PTR(&mcu_runmode_safe_mode_obj)) {
        member = KO_QSTR_SAFE_MODE;
    } else if (self_in == KO_OBJ_FROM_PTR(&mcu_runmode_bootloader_obj)) {
        member = KO_QSTR_BOOTLOADER;
    }
    ko_printf(print, "%q.%q.%q", KO_QSTR_microcontroller, KO_QSTR_RunMode, member);
}

static const ko_rom_map_elem_t mcu_runmode_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_UF2), KO_ROM_PTR(&mcu_runmode_uf2_obj)},
    {KO_ROM_QSTR(KO_QSTR_NORMAL), KO_ROM_PTR(&mcu_runmode_normal_obj)},
    {KO_ROM_QSTR(KO_QSTR_SAFE_MODE), KO_ROM_PTR(&mcu_runmode_safe_mode_obj)},
    {KO_ROM_QSTR(KO_QSTR_BOOTLOADER), KO_ROM_PTR(&mcu_runmode_bootloader_obj)},
};
static KO_DEFINE_CONST_DICT(mcu_runmode_locals_dict, mcu_runmode_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, KO_QSTR_RunMode, KO_TYPEFLAG_NONE, print, mcu_runmode_print, locals_dict,
                         &mcu_runmode_locals_dict);
