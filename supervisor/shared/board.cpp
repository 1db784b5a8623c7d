#include "supervisor/shared/board.h"

void board_init(void) {
}

void reset_board(void) {
}
