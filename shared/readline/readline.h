// The console's line reader.
#pragma once

#include "py/vstr.h"

// Appends the typed line to line without its end. Answers 0 for Enter, the control code 1 to 5
// typed on an empty line, and 3 for CTRL-C at any point.
int readline(vstr_t *line, const char *prompt);
