// The traceback module: exceptions printed as the supervisor prints an uncaught one.
#pragma once

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"

// exc is the chosen Python object (the native record only for a native exception).
void shared_module_traceback_print_exception(ko_obj_exception_t *exc, ko_print_t *print, ko_int_t limit);
