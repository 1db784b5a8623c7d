// Start-up and reset work of a board definition; this board has none.
#pragma once

void board_init(void);
void reset_board(void);
