// The deinitialised error and the native-part lookup that every module's bindings use.
#include "shared-bindings/util.h"

#include "py/objtype.h"
#include "py/runtime.h"

void raise_deinited_error(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}

void *tw_native_obj(ko_obj_t obj, const ko_obj_type_t *type) {
    // Subscript and buffer slots receive the native part itself, a placeholder until initialised.
    ko_obj_assert_native_inited(obj);
    ko_obj_t native = ko_obj_cast_to_native_base(obj, type);
    if (native == KO_OBJ_NULL) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), KO_QSTR_self,
                                static_cast<qstr>(type->name), static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    ko_obj_assert_native_inited(native);
    return KO_OBJ_TO_PTR(native);
}
