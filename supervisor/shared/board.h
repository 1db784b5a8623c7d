// Start-up and reset work of a board definition; the production board has none, the test board
// frees its buses at each reset.
#pragma once

void board_init(void);
void reset_board(void);
