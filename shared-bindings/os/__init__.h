// The os module's services for other native code.
#pragma once

#include "py/obj.h"

// Fills buffer with length bytes from the kernel's secure random source; false when the source is
// not ready or fails (the buffer then holds nothing to rely on).
bool common_hal_os_urandom(uint8_t *buffer, ko_uint_t length);
