// The property type: construction, the getter, setter and deleter copies, and the reading of its accessors.
#include "py/objproperty.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"

// Builds property objects and gives other code access to their three accessors. An object is a
// base plus the proxy array, whose slots hold getter, setter and deleter in that order.
// property_make_new fills the array from the call's arguments, and the getter, setter and deleter
// methods all go through property_copy_with, differing only in the slot they replace.
static ko_obj_t property_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // fget, fset and fdel are positional only; doc is accepted and dropped.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_doc, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t vals[4];
    // vals follows the order of allowed_args, so entries 0 to 2 are the accessors. An omitted one
    // comes out as None, its default.
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed_args, vals);
    ko_obj_property_t *o = ko_obj_malloc(ko_obj_property_t, type);
    o->proxy[0] = vals[0].u_obj;
    o->proxy[1] = vals[1].u_obj;
    o->proxy[2] = vals[2].u_obj;
    return KO_OBJ_FROM_PTR(o);
}

// A copy of self, of self's own type, with one accessor replaced; self never changes.
static ko_obj_t property_copy_with(ko_obj_t self_in, size_t which, ko_obj_t accessor) {
    const ko_obj_property_t *self = static_cast<const ko_obj_property_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_property_t *o = ko_obj_malloc(ko_obj_property_t, self->base.type);
    *o = *self;
    // Has to follow the whole-struct copy, which would otherwise put the old accessor back.
    o->proxy[which] = accessor;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t property_getter(ko_obj_t self_in, ko_obj_t getter) {
    return property_copy_with(self_in, 0, getter);
}
static KO_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

// The result is a new object, so a caller must bind it to a name; the property it was called on
// still has its old setter.
static ko_obj_t property_setter(ko_obj_t self_in, ko_obj_t setter) {
    return property_copy_with(self_in, 1, setter);
}
static KO_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static ko_obj_t property_deleter(ko_obj_t self_in, ko_obj_t deleter) {
    return property_copy_with(self_in, 2, deleter);
}
static KO_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const ko_rom_map_elem_t property_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_getter), KO_ROM_PTR(&property_getter_obj)},
    {KO_ROM_QSTR(KO_QSTR_setter), KO_ROM_PTR(&property_setter_obj)},
    {KO_ROM_QSTR(KO_QSTR_deleter), KO_ROM_PTR(&property_deleter_obj)},
};
static KO_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_property, KO_QSTR_property, KO_TYPEFLAG_NONE, make_new, property_make_new, locals_dict,
                         &property_locals_dict);

// The pointer leads into the property itself, not to a copy, so it must not outlive the object.
const ko_obj_t *ko_obj_property_get(ko_obj_t self_in) {
    return static_cast<const ko_obj_property_t *>(KO_OBJ_TO_PTR(self_in))->proxy;
}

const ko_obj_t *ko_obj_property_get(ko_obj_t self_in, size_t *n_proxy) {
    *n_proxy = 3;
    return ko_obj_property_get(self_in);
}
