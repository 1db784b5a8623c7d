// The deinitialised error and the native-part lookup that every module's bindings use.
#include "shared-bindings/util.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Small guards and lookups that bindings run before they touch a native object. A busy call is
// bracketed by tw_busy_begin and tw_busy_end, and the flag it sets is cleared by one callback
// whether the call returns or raises.
void raise_deinited_error(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}

void tw_check_not_busy(bool busy) {
    if (busy) {
        ko_raise_ValueError(KO_ERROR_TEXT("Object is in use"));
    }
}

static void busy_call_unwound(void *ctx) {
    *static_cast<tw_busy_call_t *>(ctx)->busy = false;
}

void tw_busy_begin(tw_busy_call_t *call, bool *busy) {
    // Checked before anything is changed, so a refused nested call leaves the running call's flag
    // set.
    tw_check_not_busy(*busy);
    call->busy = busy;
    *busy = true;
    nlr_push_jump_callback(&call->node, busy_call_unwound);
}

void tw_busy_end(tw_busy_call_t *call) {
    (void)call;
    // Passing true runs busy_call_unwound, which clears the flag. Calls must end in reverse order
    // of their start, as this pops the newest callback.
    nlr_pop_jump_callback(true);
}

void *tw_native_obj(ko_obj_t obj, const ko_obj_type_t *type) {
    return ko_obj_native_self(obj, type);
}

uint32_t tw_validate_baudrate(ko_int_t baudrate) {
    // Only 0 enters, and it always fails the minimum of 1.
    if (baudrate == 0) {
        ko_arg_validate_int_min(baudrate, 1, KO_QSTR_baudrate);
    }
    return static_cast<uint32_t>(baudrate);
}
