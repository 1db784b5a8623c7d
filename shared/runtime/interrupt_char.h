// The console byte that raises KeyboardInterrupt while compiled code runs.
#pragma once

// 3 (CTRL-C) only while the executor calls compiled code, -1 otherwise.
extern int ko_interrupt_char;
void ko_hal_set_interrupt_char(int c);
// True while an exception is pending for the interpreter; neither raises nor clears it.
bool ko_hal_is_interrupted(void);
