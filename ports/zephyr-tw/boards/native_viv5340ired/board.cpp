// The board module of native_viv5340ired: its id and its UART; it names no pins and no buses.
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "ports/zephyr-tw/boards/native_viv5340ired/board_uart.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "supervisor/port.h"

// Builds the constant dictionary behind the board module and registers the module; the one id text
// feeds both port_board_id and board.board_id.
#define BOARD_ID "native_viv5340ired"
const char port_board_id[] = BOARD_ID;
// The length leaves out the terminating zero: sizeof gives 19 for the 18 characters.
static const ko_obj_str_t board_module_id_obj = {
    {&ko_type_str}, 0, sizeof(BOARD_ID) - 1, reinterpret_cast<const uint8_t *>(BOARD_ID)};

// Both UART names point to one function object, so either call returns the same UART.
static const ko_rom_map_elem_t board_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_board)},
    {KO_ROM_QSTR(KO_QSTR_board_id), KO_ROM_PTR(&board_module_id_obj)},
    {KO_ROM_QSTR(KO_QSTR_UART0), KO_ROM_PTR(&_serial_uart0_obj)},
    {KO_ROM_QSTR(KO_QSTR_UART), KO_ROM_PTR(&_serial_uart0_obj)},
};
static KO_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

extern const ko_obj_module_t board_module = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&board_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_board, board_module);
