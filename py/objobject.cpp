// The object type, base of every class: __new__, __init__, __setattr__ and __delattr__.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Provides the default behaviour that classes inherit: creation, an initialiser that does nothing,
// and attribute changes on instances. Calling the type itself takes no arguments and yields an
// object that is just a header. The attribute methods share one check and then work directly on
// the instance's members map, so a class that overrides __setattr__ can call this one without
// coming back to its own.
static ko_obj_t object_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)args;
    ko_arg_check_num(n_args, n_kw, 0, 0, false);
    return KO_OBJ_FROM_PTR(ko_obj_malloc_helper(sizeof(ko_obj_base_t), type));
}

static ko_obj_t object___init__(ko_obj_t self) {
    (void)self;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static ko_obj_t object___new__(ko_obj_t cls) {
    // The exact type test must come first, because the cast to a type record in the second test is
    // valid only for a type object.
    if (!ko_obj_is_exact_type(cls, &ko_type_type) ||
        !ko_obj_is_instance_type(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(cls)))) {
        ko_raise_TypeError(KO_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    // Filled in by the instance maker, which needs somewhere to put it; the value is not used
    // here.
    const ko_obj_type_t *native_base;
    return KO_OBJ_FROM_PTR(ko_obj_new_instance(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(cls)), &native_base));
}
static KO_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// The static method wrapper keeps the lookup from binding a first argument, so the class is passed
// explicitly, as in object.__new__(cls).
static const ko_obj_static_class_method_t object___new___obj = {{&ko_type_staticmethod},
                                                                KO_OBJ_FROM_PTR(&object___new___fun_obj)};

// Returns the live map inside the instance, not a copy, so changes made through it take effect at
// once. Both checks come before the cast, which needs a class instance.
static ko_map_t *object_members_checked(ko_obj_t self_in, ko_obj_t attr) {
    if (!ko_obj_is_instance_type(ko_obj_get_type(self_in))) {
        ko_raise_TypeError(KO_ERROR_TEXT("arg must be user-type"));
    }
    if (!ko_obj_is_str(attr)) {
        ko_raise_TypeError(nullptr);
    }
    return &static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in))->members;
}

static ko_obj_t object___setattr__(ko_obj_t self_in, ko_obj_t attr, ko_obj_t value) {
    ko_map_t *members = object_members_checked(self_in, attr);
    // The lookup returns the existing entry or a new one, so one assignment serves both replacing
    // and adding.
    ko_map_lookup(members, attr, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

// Looks at the instance's own members alone: an attribute that exists only on the class is
// reported as missing.
static ko_obj_t object___delattr__(ko_obj_t self_in, ko_obj_t attr) {
    ko_map_t *members = object_members_checked(self_in, attr);
    if (!ko_map_remove(members, attr)) {
        ko_raise_msg(&ko_type_AttributeError, KO_ERROR_TEXT("no such attribute"));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const ko_rom_map_elem_t object_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___init__), KO_ROM_PTR(&object___init___obj)},
    {KO_ROM_QSTR(KO_QSTR___new__), KO_ROM_PTR(&object___new___obj)},
    {KO_ROM_QSTR(KO_QSTR___setattr__), KO_ROM_PTR(&object___setattr___obj)},
    {KO_ROM_QSTR(KO_QSTR___delattr__), KO_ROM_PTR(&object___delattr___obj)},
};
static KO_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_object, KO_QSTR_object, KO_TYPEFLAG_NONE, make_new, object_make_new, locals_dict,
                         &object_locals_dict);
