// Board hooks: what runs at start-up and at each reset when a board adds nothing.
#include "supervisor/shared/board.h"

// The defaults do nothing; a board file that has start-up or reset work of its own replaces them.

__attribute__((weak)) void board_init(void) {}

__attribute__((weak)) void reset_board(void) {}
