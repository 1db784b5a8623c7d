// The staticmethod and classmethod types.
#include "py/objstaticmethod.h"

#include "py/argcheck.h"
#include "py/korinport.h"
#include "py/map.h"

// Wraps one object in a small record whose type word tells staticmethod from classmethod. Both
// types share this constructor, which requires exactly one positional argument and keeps it as
// given. Any type pointer other than these two ends in ko_fatal_error.
ko_obj_t static_class_method_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    if (type != &ko_type_staticmethod && type != &ko_type_classmethod) {
        ko_fatal_error("map assertion failed: a staticmethod or classmethod type");
    }
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_obj_static_class_method_t *o = ko_obj_malloc(ko_obj_static_class_method_t, type);
    o->fun = args[0];
    return KO_OBJ_FROM_PTR(o);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_staticmethod, KO_QSTR_staticmethod, KO_TYPEFLAG_NONE, make_new,
                         static_class_method_make_new);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_classmethod, KO_QSTR_classmethod, KO_TYPEFLAG_NONE, make_new,
                         static_class_method_make_new);
