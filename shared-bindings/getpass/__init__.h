// The getpass module: a line read from the console without echo.
#pragma once

#include "py/obj.h"
#include "py/print.h"

// Writes the prompt (to the console when print is null), then reads up to CR from the console.
ko_obj_t shared_module_getpass_getpass(const char *prompt, ko_print_t *print);
