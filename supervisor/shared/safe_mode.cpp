#include "supervisor/shared/safe_mode.h"

#include <cstdio>

#include "py/korinport.h"
#include "supervisor/port.h"

void reset_into_safe_mode(safe_mode_t reason) {
    port_reset_into_safe_mode(reason);
}

void ko_fatal_error(const char *report) {
    std::fprintf(stderr, "%s\n", report);
    reset_into_safe_mode(SAFE_MODE_HARD_FAULT);
}
