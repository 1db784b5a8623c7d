// _bleio.Characteristic: add_to_service, its property constants and its value.
#include "shared-bindings/_bleio/Characteristic.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objarray.h"
#include "py/objproperty.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Service.h"
#include "shared-bindings/util.h"

// Exposes a GATT characteristic to scripts: creation through a class method, then properties for
// its value, UUID, flags and descriptors. Creation checks the arguments, allocates the object and
// hands it to the common_hal constructor. Later calls pass through live_characteristic, which
// raises once the object has been deinited; deinit and printing go round that check. The
// common_hal functions do the real work, and the code here converts between script objects and C
// values.
static bleio_characteristic_obj_t *live_characteristic(ko_obj_t self_in) {
    auto *self = static_cast<bleio_characteristic_obj_t *>(tw_native_obj(self_in, &bleio_characteristic_type));
    if (common_hal_bleio_characteristic_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Bound as a class method, so the class arrives as pos_args[0] and the real arguments start one
// place later. Every check comes before the allocation, so a bad argument leaves no partly built
// characteristic behind.
static ko_obj_t bleio_characteristic_add_to_service(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // The order must match allowed_args, since these values index the parsed args.
    enum {
        ARG_service,
        ARG_uuid,
        ARG_properties,
        ARG_read_perm,
        ARG_write_perm,
        ARG_max_length,
        ARG_fixed_length,
        ARG_initial_value,
        ARG_user_description
    };
    // Only service and uuid may be given by position. If the rest are left out, the characteristic
    // has no property flags, open permissions, a variable length of at most 20 bytes and an empty
    // initial value.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_service, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_uuid, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_properties, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_read_perm, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {KO_QSTR_write_perm, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = SECURITY_MODE_OPEN}},
        {KO_QSTR_max_length, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 20}},
        {KO_QSTR_fixed_length, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_initial_value, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_user_description, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    // Skips the class in pos_args[0]. The function object requires at least one argument, so
    // n_args - 1 cannot wrap below zero.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);

    ko_obj_t service = ko_arg_validate_type(args[ARG_service].u_obj, &bleio_service_type, KO_QSTR_service);
    ko_obj_t uuid = ko_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, KO_QSTR_uuid);
    // Only the low byte is kept before the comparison, so 0x102 is treated as 0x02. What remains
    // must not exceed CHAR_PROP_ALL.
    auto properties = static_cast<bleio_characteristic_properties_t>(args[ARG_properties].u_int & 0xFF);
    if (properties > CHAR_PROP_ALL) {
        ko_arg_error_invalid(KO_QSTR_properties);
    }
    bleio_attribute_security_mode_t read_perm = bleio_attribute_permission(args[ARG_read_perm].u_int);
    bleio_attribute_security_mode_t write_perm = bleio_attribute_permission(args[ARG_write_perm].u_int);
    // This has to come before the initial value is checked, because that check casts max_length to
    // an unsigned type and a negative number would turn into a huge limit.
    ko_int_t max_length = ko_arg_validate_int_min(args[ARG_max_length].u_int, 0, KO_QSTR_max_length);
    bool fixed_length = args[ARG_fixed_length].u_bool;
    ko_buffer_info_t initial_value;
    // Fills initial_value even when the script passed None, so the constructor gets a usable
    // buffer in either case. For example, max_length=4 with fixed_length=True and None gives four
    // zero bytes.
    bleio_attribute_initial_value(args[ARG_initial_value].u_obj, fixed_length, max_length, &initial_value);
    // Stays null when no description was given; that is how the constructor can tell None from an
    // empty string.
    const char *user_description = nullptr;
    if (args[ARG_user_description].u_obj != ko_const_none) {
        user_description = ko_obj_str_get_str(args[ARG_user_description].u_obj);
    }

    bleio_characteristic_obj_t *self = ko_obj_malloc(bleio_characteristic_obj_t, &bleio_characteristic_type);
    // The service and uuid casts rely on the type checks above. The 0 is the handle argument.
    common_hal_bleio_characteristic_construct(self, static_cast<bleio_service_obj_t *>(KO_OBJ_TO_PTR(service)), 0,
                                              static_cast<bleio_uuid_obj_t *>(KO_OBJ_TO_PTR(uuid)), properties,
                                              read_perm, write_perm, max_length, fixed_length, &initial_value,
                                              user_description);
    return KO_OBJ_FROM_PTR(self);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_add_to_service_fun_obj, 1, bleio_characteristic_add_to_service);
// The classmethod wrapper is what makes the runtime pass the class as the first argument, which
// the n_args - 1 above depends on.
static const ko_obj_static_class_method_t bleio_characteristic_add_to_service_obj = {
    {&ko_type_classmethod}, KO_OBJ_FROM_PTR(&bleio_characteristic_add_to_service_fun_obj)};

// Does not use live_characteristic, which would raise on an object that is already deinited. The
// same function also serves as __del__, so it can run after an explicit deinit.
static ko_obj_t bleio_characteristic_deinit(ko_obj_t self_in) {
    common_hal_bleio_characteristic_deinit(
        static_cast<bleio_characteristic_obj_t *>(tw_native_obj(self_in, &bleio_characteristic_type)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_deinit_obj, bleio_characteristic_deinit);

static ko_obj_t bleio_characteristic_get_properties(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_bleio_characteristic_get_properties(live_characteristic(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_properties_obj, bleio_characteristic_get_properties);
static TW_DEFINE_PROPERTY_GET(bleio_characteristic_properties_obj, bleio_characteristic_get_properties_obj);

// A characteristic may have no UUID; the null pointer becomes None for the script.
static ko_obj_t bleio_characteristic_get_uuid(ko_obj_t self_in) {
    bleio_uuid_obj_t *uuid = common_hal_bleio_characteristic_get_uuid(live_characteristic(self_in));
    return uuid ? KO_OBJ_FROM_PTR(uuid) : ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_uuid_obj, bleio_characteristic_get_uuid);
static TW_DEFINE_PROPERTY_GET(bleio_characteristic_uuid_obj, bleio_characteristic_get_uuid_obj);

static ko_obj_t bleio_characteristic_get_descriptors(ko_obj_t self_in) {
    return KO_OBJ_FROM_PTR(common_hal_bleio_characteristic_get_descriptors(live_characteristic(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_descriptors_obj, bleio_characteristic_get_descriptors);
static TW_DEFINE_PROPERTY_GET(bleio_characteristic_descriptors_obj, bleio_characteristic_get_descriptors_obj);

// Reads the value into a stack buffer and returns it as a new bytearray, so a script that changes
// the result does not change the characteristic. To do that it must assign to the value property.
static ko_obj_t bleio_characteristic_get_value(ko_obj_t self_in) {
    bleio_characteristic_obj_t *self = live_characteristic(self_in);
    uint8_t temp[512];
    // The size passed in bounds what may be written to temp, and the returned length decides how
    // much of it reaches the script. A 3-byte value gives a 3-byte bytearray.
    size_t len = common_hal_bleio_characteristic_get_value(self, temp, sizeof temp);
    return ko_obj_new_bytearray(len, temp);
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_value_obj, bleio_characteristic_get_value);

// Accepts any object with a readable buffer. The length is not checked here but left to the
// common_hal call.
static ko_obj_t bleio_characteristic_set_value(ko_obj_t self_in, ko_obj_t value) {
    bleio_characteristic_obj_t *self = live_characteristic(self_in);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(value, &bufinfo, KO_BUFFER_READ);
    common_hal_bleio_characteristic_set_value(self, &bufinfo);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_characteristic_set_value_obj, bleio_characteristic_set_value);
static TW_DEFINE_PROPERTY_GETSET(bleio_characteristic_value_obj, bleio_characteristic_get_value_obj,
                                 bleio_characteristic_set_value_obj);

// Both flags are keyword-only and default to False, so a call without arguments passes false for
// both.
static ko_obj_t bleio_characteristic_set_cccd(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // The live check runs before the arguments are parsed, so a deinited object raises that error
    // even when the keywords are wrong as well.
    bleio_characteristic_obj_t *self = live_characteristic(pos_args[0]);
    enum { ARG_notify, ARG_indicate };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_notify, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_indicate, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    common_hal_bleio_characteristic_set_cccd(self, args[ARG_notify].u_bool, args[ARG_indicate].u_bool);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_set_cccd_obj, 1, bleio_characteristic_set_cccd);

// Reads the uuid field without the live check, so printing does not raise the deinited error.
static void bleio_characteristic_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    auto *self = static_cast<bleio_characteristic_obj_t *>(tw_native_obj(self_in, &bleio_characteristic_type));
    bleio_attribute_print(print, "Characteristic", "<Characteristic with Unregistered UUID>", self->uuid, kind);
}

// deinit and __del__ share one function object. The upper-case names are property flags that
// scripts combine with | for the properties argument.
static const ko_rom_map_elem_t bleio_characteristic_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&bleio_characteristic_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&bleio_characteristic_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_add_to_service), KO_ROM_PTR(&bleio_characteristic_add_to_service_obj)},
    {KO_ROM_QSTR(KO_QSTR_descriptors), KO_ROM_PTR(&bleio_characteristic_descriptors_obj)},
    {KO_ROM_QSTR(KO_QSTR_properties), KO_ROM_PTR(&bleio_characteristic_properties_obj)},
    {KO_ROM_QSTR(KO_QSTR_uuid), KO_ROM_PTR(&bleio_characteristic_uuid_obj)},
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_PTR(&bleio_characteristic_value_obj)},
    {KO_ROM_QSTR(KO_QSTR_set_cccd), KO_ROM_PTR(&bleio_characteristic_set_cccd_obj)},
    {KO_ROM_QSTR(KO_QSTR_BROADCAST), KO_ROM_INT(CHAR_PROP_BROADCAST)},
    {KO_ROM_QSTR(KO_QSTR_INDICATE), KO_ROM_INT(CHAR_PROP_INDICATE)},
    {KO_ROM_QSTR(KO_QSTR_NOTIFY), KO_ROM_INT(CHAR_PROP_NOTIFY)},
    {KO_ROM_QSTR(KO_QSTR_READ), KO_ROM_INT(CHAR_PROP_READ)},
    {KO_ROM_QSTR(KO_QSTR_WRITE), KO_ROM_INT(CHAR_PROP_WRITE)},
    {KO_ROM_QSTR(KO_QSTR_WRITE_NO_RESPONSE), KO_ROM_INT(CHAR_PROP_WRITE_NO_RESPONSE)},
};
static KO_DEFINE_CONST_DICT(bleio_characteristic_locals_dict, bleio_characteristic_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_type, KO_QSTR_Characteristic, KO_TYPEFLAG_SPECIAL_ACCESSORS, print,
                         bleio_characteristic_print, locals_dict, &bleio_characteristic_locals_dict);
