#include "py/korinport.h"
#include "py/state.h"

// True exactly while a keyboard interrupt or a reload request is pending.
bool ko_hal_is_interrupted(void) {
    return KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL;
}

// This port has no stack-health test.
bool stack_ok(void) {
    return true;
}
