// Exceptions printed for the traceback module, as the supervisor prints an uncaught one.
#include "shared-bindings/traceback/__init__.h"

void shared_module_traceback_print_exception(ko_obj_exception_t *exc, ko_print_t *print, ko_int_t limit) {
    ko_obj_print_exception_with_limit(print, KO_OBJ_FROM_PTR(exc), limit);
}
