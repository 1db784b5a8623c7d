// The type of Ellipsis and NotImplemented, and the two objects.
#include "py/objsingleton.h"

#include "py/print.h"

// Defines one shared type for both constants; its printer ignores the print kind and writes the
// object's name field, so the name alone tells the two apart in output.
static void singleton_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "%q", static_cast<qstr>(static_cast<const ko_obj_singleton_t *>(KO_OBJ_TO_PTR(self_in))->name));
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_singleton, KO_QSTR_, KO_TYPEFLAG_NONE, print, singleton_print);

const ko_obj_singleton_t ko_const_ellipsis_obj = {{&ko_type_singleton}, KO_QSTR_Ellipsis};
const ko_obj_singleton_t ko_const_notimplemented_obj = {{&ko_type_singleton}, KO_QSTR_NotImplemented};
