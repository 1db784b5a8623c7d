// The NoneType type: None prints as None, or as null in JSON.
#include "py/obj.h"
#include "py/print.h"

static void none_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)self_in;
    ko_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_NoneType, KO_QSTR_NoneType, KO_TYPEFLAG_JSON, print, none_print);
