// What the gifio classes share.
#pragma once

#include "py/obj.h"

// After a failed construction: closes the file the constructor opened, then raises exc on.
[[noreturn]] void gifio_close_after_failure(ko_obj_t file, void *exc);
