// The line editor: one line typed on a VT100 terminal, edited in place, with history of the last
// eight lines, auto-indent of continuation lines and TAB completion.
#pragma once

#include "py/vstr.h"

// Codes that readline_process_char hands back besides -1 (edit goes on).
#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

// Empties the history; every interpreter start calls it.
void readline_init0(void);
// Begins editing a new line at the end of line, after sending the prompt.
void readline_init(vstr_t *line, const char *prompt);
// One console byte: -1 while the edit goes on; 0 on Enter; 1 to 5 for CTRL-A to CTRL-E on an
// empty line; 3 for CTRL-C wherever.
int readline_process_char(int c);
// readline_init, then bytes from the console until readline_process_char answers 0 or more.
int readline(vstr_t *line, const char *prompt);
void readline_push_history(const char *line);
