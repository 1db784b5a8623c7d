// _bleio.Descriptor: add_to_characteristic and the descriptor's properties.
#include "shared-bindings/_bleio/Descriptor.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objarray.h"
#include "py/objproperty.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/util.h"

// Binds descriptors to Python: arguments are unwrapped and checked here, and the work is passed on
// to the common_hal functions. A descriptor is made through the class method
// add_to_characteristic, which validates, constructs and then attaches it to its characteristic.
// The properties and the printer share one unwrapping step that turns the Python object into the
// native struct. Value reads and writes go to the port on each access, as nothing is cached here.
static bleio_descriptor_obj_t *as_descriptor(ko_obj_t o) {
    return static_cast<bleio_descriptor_obj_t *>(tw_native_obj(o, &bleio_descriptor_type));
}

static ko_obj_t bleio_descriptor_add_to_characteristic(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // These indices address args after parsing, so their order must match the rows of
    // allowed_args.
    enum {
        ARG_characteristic,
        ARG_uuid,
        ARG_read_perm,
        ARG_write_perm,
        ARG_max_length,
        ARG_fixed_length,
        ARG_initial_value
    };
    // Only the characteristic and the UUID are required, and they may be positional. The rest are
    // keyword-only; with none of them given, both permissions are open, the maximum length is 20,
    // the length is variable and the initial value is empty.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_characteristic, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_uuid, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_read_perm, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {KO_QSTR_write_perm, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {KO_QSTR_max_length, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 20}},
        {KO_QSTR_fixed_length, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_initial_value, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = &ko_const_empty_bytes_obj}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    // The first positional argument is the class itself, because this is bound as a class method,
    // so parsing starts one further on. The function object demands at least one positional
    // argument, which keeps n_args - 1 from wrapping.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);

    ko_obj_t characteristic =
        ko_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, KO_QSTR_characteristic);
    ko_obj_t uuid = ko_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, KO_QSTR_uuid);
    bleio_attribute_security_mode_t read_perm = bleio_attribute_permission(args[ARG_read_perm].u_int);
    bleio_attribute_security_mode_t write_perm = bleio_attribute_permission(args[ARG_write_perm].u_int);
    ko_int_t max_length = ko_arg_validate_int_min(args[ARG_max_length].u_int, 0, KO_QSTR_max_length);
    bool fixed_length = args[ARG_fixed_length].u_bool;
    ko_buffer_info_t initial_value;
    // The initial value is checked against both fixed_length and max_length, so those two have to
    // be settled first. The checks run before the allocation, and a rejected argument therefore
    // leaves the characteristic untouched.
    bleio_attribute_initial_value(args[ARG_initial_value].u_obj, fixed_length, max_length, &initial_value);

    auto *chr = static_cast<bleio_characteristic_obj_t *>(KO_OBJ_TO_PTR(characteristic));
    bleio_descriptor_obj_t *self = ko_obj_malloc(bleio_descriptor_obj_t, &bleio_descriptor_type);
    common_hal_bleio_descriptor_construct(self, chr, static_cast<bleio_uuid_obj_t *>(KO_OBJ_TO_PTR(uuid)), read_perm,
                                          write_perm, max_length, fixed_length, &initial_value);
    // Attaching comes last, so the characteristic is given a descriptor that has already been
    // constructed; if construction raises, nothing is attached.
    common_hal_bleio_characteristic_add_descriptor(chr, self);
    return KO_OBJ_FROM_PTR(self);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_descriptor_add_to_characteristic_fun_obj, 1,
                                  bleio_descriptor_add_to_characteristic);
// The classmethod wrapper makes the runtime pass the class as the first argument, which the parser
// call above skips.
static const ko_obj_static_class_method_t bleio_descriptor_add_to_characteristic_obj = {
    {&ko_type_classmethod}, KO_OBJ_FROM_PTR(&bleio_descriptor_add_to_characteristic_fun_obj)};

static ko_obj_t bleio_descriptor_get_uuid(ko_obj_t self_in) {
    bleio_uuid_obj_t *uuid = common_hal_bleio_descriptor_get_uuid(as_descriptor(self_in));
    // A null UUID from the port becomes None, as a null pointer is not a valid Python object.
    return uuid ? KO_OBJ_FROM_PTR(uuid) : ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_uuid_obj, bleio_descriptor_get_uuid);
static TW_DEFINE_PROPERTY_GET(bleio_descriptor_uuid_obj, bleio_descriptor_get_uuid_obj);

static ko_obj_t bleio_descriptor_get_characteristic(ko_obj_t self_in) {
    return KO_OBJ_FROM_PTR(common_hal_bleio_descriptor_get_characteristic(as_descriptor(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_characteristic_obj, bleio_descriptor_get_characteristic);
static TW_DEFINE_PROPERTY_GET(bleio_descriptor_characteristic_obj, bleio_descriptor_get_characteristic_obj);

static ko_obj_t bleio_descriptor_get_value(ko_obj_t self_in) {
    // The port fills this stack buffer, is told its size, and reports how many bytes it used. Just
    // those len bytes go into the bytearray, so the unset remainder of temp is not exposed.
    uint8_t temp[512];
    size_t len = common_hal_bleio_descriptor_get_value(as_descriptor(self_in), temp, sizeof temp);
    return ko_obj_new_bytearray(len, temp);
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_value_obj, bleio_descriptor_get_value);

static ko_obj_t bleio_descriptor_set_value(ko_obj_t self_in, ko_obj_t value) {
    ko_buffer_info_t bufinfo;
    // Read access is enough here, so immutable objects such as bytes are accepted; an object
    // without a buffer raises before the port is called.
    ko_get_buffer_raise(value, &bufinfo, KO_BUFFER_READ);
    common_hal_bleio_descriptor_set_value(as_descriptor(self_in), &bufinfo);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_descriptor_set_value_obj, bleio_descriptor_set_value);
static TW_DEFINE_PROPERTY_GETSET(bleio_descriptor_value_obj, bleio_descriptor_get_value_obj,
                                 bleio_descriptor_set_value_obj);

static void bleio_descriptor_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    // The UUID pointer is read straight from the struct, without the None conversion of the uuid
    // property, and the shared printer also gets the text for a descriptor whose UUID is not
    // registered.
    bleio_attribute_print(print, "Descriptor", "<Descriptor with Unregistered UUID>", as_descriptor(self_in)->uuid,
                          kind);
}

static const ko_rom_map_elem_t bleio_descriptor_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_add_to_characteristic), KO_ROM_PTR(&bleio_descriptor_add_to_characteristic_obj)},
    {KO_ROM_QSTR(KO_QSTR_uuid), KO_ROM_PTR(&bleio_descriptor_uuid_obj)},
    {KO_ROM_QSTR(KO_QSTR_characteristic), KO_ROM_PTR(&bleio_descriptor_characteristic_obj)},
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_PTR(&bleio_descriptor_value_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_descriptor_locals_dict, bleio_descriptor_locals_dict_table);

// There is no make_new slot, so calling Descriptor() from Python does not create one. The special
// accessors flag lets attribute lookup run the property objects in the table instead of returning
// them.
KO_DEFINE_CONST_OBJ_TYPE(bleio_descriptor_type, KO_QSTR_Descriptor, KO_TYPEFLAG_SPECIAL_ACCESSORS, print,
                         bleio_descriptor_print, locals_dict, &bleio_descriptor_locals_dict);
