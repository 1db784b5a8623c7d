// msgpack.ExtType: an extension type's code and data, as packed and unpacked.
#include "shared-bindings/msgpack/ExtType.h"
#include "shared-bindings/util.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/runtime.h"

// Implements a mutable pair of extension code and payload object. There are two ways in: C code
// calls mod_msgpack_exttype_new, which stores what it is given, while scripts go through make_new,
// which limits the code to 0 to 127 first. The code setter applies the same limits, so an object
// made in C may hold -5 and read back as -5, though a script could not assign that value. The
// properties at the end join the getters and setters to the names code and data.
ko_obj_t mod_msgpack_exttype_new(int32_t code, ko_obj_t data) {
    mod_msgpack_extype_obj_t *self = ko_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    self->code = code;
    self->data = data;
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t mod_msgpack_exttype_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ko_obj_t *args) {
    (void)type;
    // These indexes must follow the order of the rows in allowed_args, since the parser fills vals
    // row by row.
    enum { ARG_code, ARG_data };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_code, KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_data, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    };
    ko_arg_val_t vals[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    // MessagePack reserves negative codes for predefined extension types, so scripts get only the
    // application range, both ends included.
    ko_int_t code = ko_arg_validate_int_range(vals[ARG_code].u_int, 0, 127, KO_QSTR_code);
    return mod_msgpack_exttype_new(code, vals[ARG_data].u_obj);
}

static ko_obj_t mod_msgpack_exttype_get_code(ko_obj_t self_in) {
    return ko_obj_new_small_int(
        static_cast<mod_msgpack_extype_obj_t *>(tw_native_obj(self_in, &mod_msgpack_exttype_type))->code);
}
static KO_DEFINE_CONST_FUN_OBJ_1(mod_msgpack_exttype_get_code_obj, mod_msgpack_exttype_get_code);

static ko_obj_t mod_msgpack_exttype_set_code(ko_obj_t self_in, ko_obj_t code_in) {
    // Conversion and range check both come before the store, so a failed assignment leaves the old
    // code in place. 127 is accepted, 128 is not.
    ko_int_t code = ko_obj_get_int(code_in);
    if (code < 0 || code > 127) {
        // An AttributeError, as this is an attribute assignment; the constructor reports a bad
        // code through the argument validator.
        ko_raise_AttributeError(KO_ERROR_TEXT("code outside range 0~127"));
    }
    static_cast<mod_msgpack_extype_obj_t *>(tw_native_obj(self_in, &mod_msgpack_exttype_type))->code = code;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(mod_msgpack_exttype_set_code_obj, mod_msgpack_exttype_set_code);

// The three slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
static const ko_obj_property_t mod_msgpack_exttype_code_obj = {{&ko_type_property},
                                                               {KO_OBJ_FROM_PTR(&mod_msgpack_exttype_get_code_obj),
                                                                KO_OBJ_FROM_PTR(&mod_msgpack_exttype_set_code_obj),
                                                                ko_const_none}};

static ko_obj_t mod_msgpack_exttype_get_data(ko_obj_t self_in) {
    return static_cast<mod_msgpack_extype_obj_t *>(tw_native_obj(self_in, &mod_msgpack_exttype_type))->data;
}
static KO_DEFINE_CONST_FUN_OBJ_1(mod_msgpack_exttype_get_data_obj, mod_msgpack_exttype_get_data);

static ko_obj_t mod_msgpack_exttype_set_data(ko_obj_t self_in, ko_obj_t data_in) {
    // Takes an object of whatever type, without a check. The reference is stored, so later changes
    // to a mutable payload show through this ExtType.
    static_cast<mod_msgpack_extype_obj_t *>(tw_native_obj(self_in, &mod_msgpack_exttype_type))->data = data_in;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(mod_msgpack_exttype_set_data_obj, mod_msgpack_exttype_set_data);

static const ko_obj_property_t mod_msgpack_exttype_data_obj = {{&ko_type_property},
                                                               {KO_OBJ_FROM_PTR(&mod_msgpack_exttype_get_data_obj),
                                                                KO_OBJ_FROM_PTR(&mod_msgpack_exttype_set_data_obj),
                                                                ko_const_none}};

static const ko_rom_map_elem_t mod_msgpack_exttype_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_code), KO_ROM_PTR(&mod_msgpack_exttype_code_obj)},
    {KO_ROM_QSTR(KO_QSTR_data), KO_ROM_PTR(&mod_msgpack_exttype_data_obj)},
};
static KO_DEFINE_CONST_DICT(mod_msgpack_exttype_locals_dict, mod_msgpack_exttype_locals_dict_table);

// The flag makes reads and assignments of code and data run the property functions above.
KO_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, KO_QSTR_ExtType, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         mod_msgpack_exttype_make_new, locals_dict, &mod_msgpack_exttype_locals_dict);
