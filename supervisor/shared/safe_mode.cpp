#include "supervisor/shared/safe_mode.h"

#include "py/nlr.h"
#include "supervisor/port.h"

void reset_into_safe_mode(safe_mode_t reason) {
    port_reset_into_safe_mode(reason);
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
