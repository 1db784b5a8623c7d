// The console as the firmware's REPL and supervisor write to it, beyond what the core asks of it
// (py/korinport.h: the cooked and raw writes, the reader and the poll).
#pragma once

#include "py/korinport.h"

// A raw write of a NUL-terminated text.
void ko_hal_stdout_tx_str(const char *str);
// The console's modes for a REPL and for running code; nothing to switch on this board.
void ko_hal_stdio_mode_raw(void);
void ko_hal_stdio_mode_orig(void);
