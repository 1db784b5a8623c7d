// The port's translation of RTOS results into Python exceptions.
#pragma once

// Returns when err is 0; otherwise prints the error's name on the RTOS console and raises OSError
// with the positive error number.
void raise_zephyr_error(int err);
