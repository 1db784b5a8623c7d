// The pins of native_viv5340ired: 32 lines of GPIO port 0 ("gpio@842500") and 16 of port 1
// ("gpio@842800"), and the table behind microcontroller.pin. Both boards of this port share them.
#include "ports/zephyr-tw/boards/native_viv5340ired/pins.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/microcontroller/Pin.h"

// Defines one constant object for each GPIO line and the dictionary that lists them by name. PIN
// ties a name to a device of the device tree and to the line's number within that port. The table
// then points at these same objects, so a pin looked up from Python and one named in C++ are the
// same address. All of it is constant data, with no code to run at start.
#define PIN(name, port_label, n)                                                                                       \
    const mcu_pin_obj_t pin_##name = {{&mcu_pin_type}, DEVICE_DT_GET(DT_NODELABEL(port_label)), (n)}

PIN(P0_00, gpio0, 0);
PIN(P0_01, gpio0, 1);
PIN(P0_02, gpio0, 2);
PIN(P0_03, gpio0, 3);
PIN(P0_04, gpio0, 4);
PIN(P0_05, gpio0, 5);
PIN(P0_06, gpio0, 6);
PIN(P0_07, gpio0, 7);
PIN(P0_08, gpio0, 8);
PIN(P0_09, gpio0, 9);
PIN(P0_10, gpio0, 10);
PIN(P0_11, gpio0, 11);
PIN(P0_12, gpio0, 12);
PIN(P0_13, gpio0, 13);
PIN(P0_14, gpio0, 14);
PIN(P0_15, gpio0, 15);
PIN(P0_16, gpio0, 16);
PIN(P0_17, gpio0, 17);
PIN(P0_18, gpio0, 18);
PIN(P0_19, gpio0, 19);
PIN(P0_20, gpio0, 20);
PIN(P0_21, gpio0, 21);
PIN(P0_22, gpio0, 22);
PIN(P0_23, gpio0, 23);
PIN(P0_24, gpio0, 24);
PIN(P0_25, gpio0, 25);
PIN(P0_26, gpio0, 26);
PIN(P0_27, gpio0, 27);
PIN(P0_28, gpio0, 28);
PIN(P0_29, gpio0, 29);
PIN(P0_30, gpio0, 30);
PIN(P0_31, gpio0, 31);
PIN(P1_00, gpio1, 0);
PIN(P1_01, gpio1, 1);
PIN(P1_02, gpio1, 2);
PIN(P1_03, gpio1, 3);
PIN(P1_04, gpio1, 4);
PIN(P1_05, gpio1, 5);
PIN(P1_06, gpio1, 6);
PIN(P1_07, gpio1, 7);
PIN(P1_08, gpio1, 8);
PIN(P1_09, gpio1, 9);
PIN(P1_10, gpio1, 10);
PIN(P1_11, gpio1, 11);
PIN(P1_12, gpio1, 12);
PIN(P1_13, gpio1, 13);
PIN(P1_14, gpio1, 14);
PIN(P1_15, gpio1, 15);

// A pin gets its Python name only by a row here. The name and the pointer are written separately,
// and a row whose halves name different pins would still compile, so check both when adding one.
static const ko_rom_map_elem_t mcu_pin_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_P0_00), KO_ROM_PTR(&pin_P0_00)}, {KO_ROM_QSTR(KO_QSTR_P0_01), KO_ROM_PTR(&pin_P0_01)},
    {KO_ROM_QSTR(KO_QSTR_P0_02), KO_ROM_PTR(&pin_P0_02)}, {KO_ROM_QSTR(KO_QSTR_P0_03), KO_ROM_PTR(&pin_P0_03)},
    {KO_ROM_QSTR(KO_QSTR_P0_04), KO_ROM_PTR(&pin_P0_04)}, {KO_ROM_QSTR(KO_QSTR_P0_05), KO_ROM_PTR(&pin_P0_05)},
    {KO_ROM_QSTR(KO_QSTR_P0_06), KO_ROM_PTR(&pin_P0_06)}, {KO_ROM_QSTR(KO_QSTR_P0_07), KO_ROM_PTR(&pin_P0_07)},
    {KO_ROM_QSTR(KO_QSTR_P0_08), KO_ROM_PTR(&pin_P0_08)}, {KO_ROM_QSTR(KO_QSTR_P0_09), KO_ROM_PTR(&pin_P0_09)},
    {KO_ROM_QSTR(KO_QSTR_P0_10), KO_ROM_PTR(&pin_P0_10)}, {KO_ROM_QSTR(KO_QSTR_P0_11), KO_ROM_PTR(&pin_P0_11)},
    {KO_ROM_QSTR(KO_QSTR_P0_12), KO_ROM_PTR(&pin_P0_12)}, {KO_ROM_QSTR(KO_QSTR_P0_13), KO_ROM_PTR(&pin_P0_13)},
    {KO_ROM_QSTR(KO_QSTR_P0_14), KO_ROM_PTR(&pin_P0_14)}, {KO_ROM_QSTR(KO_QSTR_P0_15), KO_ROM_PTR(&pin_P0_15)},
    {KO_ROM_QSTR(KO_QSTR_P0_16), KO_ROM_PTR(&pin_P0_16)}, {KO_ROM_QSTR(KO_QSTR_P0_17), KO_ROM_PTR(&pin_P0_17)},
    {KO_ROM_QSTR(KO_QSTR_P0_18), KO_ROM_PTR(&pin_P0_18)}, {KO_ROM_QSTR(KO_QSTR_P0_19), KO_ROM_PTR(&pin_P0_19)},
    {KO_ROM_QSTR(KO_QSTR_P0_20), KO_ROM_PTR(&pin_P0_20)}, {KO_ROM_QSTR(KO_QSTR_P0_21), KO_ROM_PTR(&pin_P0_21)},
    {KO_ROM_QSTR(KO_QSTR_P0_22), KO_ROM_PTR(&pin_P0_22)}, {KO_ROM_QSTR(KO_QSTR_P0_23), KO_ROM_PTR(&pin_P0_23)},
    {KO_ROM_QSTR(KO_QSTR_P0_24), KO_ROM_PTR(&pin_P0_24)}, {KO_ROM_QSTR(KO_QSTR_P0_25), KO_ROM_PTR(&pin_P0_25)},
    {KO_ROM_QSTR(KO_QSTR_P0_26), KO_ROM_PTR(&pin_P0_26)}, {KO_ROM_QSTR(KO_QSTR_P0_27), KO_ROM_PTR(&pin_P0_27)},
    {KO_ROM_QSTR(KO_QSTR_P0_28), KO_ROM_PTR(&pin_P0_28)}, {KO_ROM_QSTR(KO_QSTR_P0_29), KO_ROM_PTR(&pin_P0_29)},
    {KO_ROM_QSTR(KO_QSTR_P0_30), KO_ROM_PTR(&pin_P0_30)}, {KO_ROM_QSTR(KO_QSTR_P0_31), KO_ROM_PTR(&pin_P0_31)},
    {KO_ROM_QSTR(KO_QSTR_P1_00), KO_ROM_PTR(&pin_P1_00)}, {KO_ROM_QSTR(KO_QSTR_P1_01), KO_ROM_PTR(&pin_P1_01)},
    {KO_ROM_QSTR(KO_QSTR_P1_02), KO_ROM_PTR(&pin_P1_02)}, {KO_ROM_QSTR(KO_QSTR_P1_03), KO_ROM_PTR(&pin_P1_03)},
    {KO_ROM_QSTR(KO_QSTR_P1_04), KO_ROM_PTR(&pin_P1_04)}, {KO_ROM_QSTR(KO_QSTR_P1_05), KO_ROM_PTR(&pin_P1_05)},
    {KO_ROM_QSTR(KO_QSTR_P1_06), KO_ROM_PTR(&pin_P1_06)}, {KO_ROM_QSTR(KO_QSTR_P1_07), KO_ROM_PTR(&pin_P1_07)},
    {KO_ROM_QSTR(KO_QSTR_P1_08), KO_ROM_PTR(&pin_P1_08)}, {KO_ROM_QSTR(KO_QSTR_P1_09), KO_ROM_PTR(&pin_P1_09)},
    {KO_ROM_QSTR(KO_QSTR_P1_10), KO_ROM_PTR(&pin_P1_10)}, {KO_ROM_QSTR(KO_QSTR_P1_11), KO_ROM_PTR(&pin_P1_11)},
    {KO_ROM_QSTR(KO_QSTR_P1_12), KO_ROM_PTR(&pin_P1_12)}, {KO_ROM_QSTR(KO_QSTR_P1_13), KO_ROM_PTR(&pin_P1_13)},
    {KO_ROM_QSTR(KO_QSTR_P1_14), KO_ROM_PTR(&pin_P1_14)}, {KO_ROM_QSTR(KO_QSTR_P1_15), KO_ROM_PTR(&pin_P1_15)},
};
// No row count is given, so adding a row needs no other change here. The dictionary is not static
// because pins.h offers it to other files.
KO_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);

// The module's field takes a pointer to a non-const dictionary, hence the cast; the dictionary
// itself is constant and must not be written through it. The extern gives this const definition
// external linkage. Unlike the board module, it is not registered under a name here.
extern const ko_obj_module_t mcu_pin_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&mcu_pin_globals)};
