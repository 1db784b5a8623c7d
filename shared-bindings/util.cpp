// The deinitialised error and the native-part lookup that every module's bindings use.
#include "shared-bindings/util.h"

#include "py/objtype.h"
#include "py/runtime.h"

void raise_deinited_error(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}

void *tw_native_obj(ko_obj_t obj, const ko_obj_type_t *type) {
    return ko_obj_native_self(obj, type);
}
