// The console as the interpreter sees it, and the capture of boot.py's console output.
#pragma once

#include "py/vstr.h"

// While set, every byte written to the console is also appended here, up to 512 bytes in all;
// past that the capture ends with a note and turns itself off.
extern vstr_t *boot_output;
