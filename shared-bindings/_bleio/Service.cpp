// _bleio.Service(): argument checks, then the service's properties.
#include "shared-bindings/_bleio/Service.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/util.h"

// Binds GATT services to Python: the constructor checks the UUID and hands over to the port, and
// the properties read the port's answers back. A service is allocated with a finaliser, so its
// cleanup can be started by an explicit deinit() or by the garbage collector. The properties do
// not check for a deinitialised service before they call the port.
static bleio_service_obj_t *as_service(ko_obj_t o) {
    return static_cast<bleio_service_obj_t *>(tw_native_obj(o, &bleio_service_type));
}

static ko_obj_t bleio_service_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                       const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_uuid, ARG_secondary };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_uuid, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_secondary, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 2, allowed_args, args);
    // The type check comes before the allocation, and it is what makes the later cast to
    // bleio_uuid_obj_t valid.
    ko_obj_t uuid = ko_arg_validate_type(args[ARG_uuid].u_obj, &bleio_uuid_type, KO_QSTR_uuid);
    // The finaliser variant is needed for the collector to call __del__ on this object; with a
    // plain allocation that table entry would not be run at collection. Because the object is
    // registered before it is constructed, an exception in construction can leave it to be
    // finalised as well.
    bleio_service_obj_t *self = ko_obj_malloc_with_finaliser(bleio_service_obj_t, &bleio_service_type);
    common_hal_bleio_service_construct(self, static_cast<bleio_uuid_obj_t *>(KO_OBJ_TO_PTR(uuid)),
                                       args[ARG_secondary].u_bool);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t bleio_service_deinit(ko_obj_t self_in) {
    common_hal_bleio_service_deinit(as_service(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_service_deinit_obj, bleio_service_deinit);

static ko_obj_t bleio_service_get_characteristics(ko_obj_t self_in) {
    // The port returns a tuple struct, and since that is itself a Python object, only the pointer
    // is converted and no elements are copied here.
    return KO_OBJ_FROM_PTR(common_hal_bleio_service_get_characteristics(as_service(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_characteristics_obj, bleio_service_get_characteristics);
static TW_DEFINE_PROPERTY_GET(bleio_service_characteristics_obj, bleio_service_get_characteristics_obj);

static ko_obj_t bleio_service_get_remote(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_bleio_service_get_is_remote(as_service(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_remote_obj, bleio_service_get_remote);
static TW_DEFINE_PROPERTY_GET(bleio_service_remote_obj, bleio_service_get_remote_obj);

static ko_obj_t bleio_service_get_secondary(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_bleio_service_get_is_secondary(as_service(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_secondary_obj, bleio_service_get_secondary);
static TW_DEFINE_PROPERTY_GET(bleio_service_secondary_obj, bleio_service_get_secondary_obj);

static ko_obj_t bleio_service_get_uuid(ko_obj_t self_in) {
    bleio_uuid_obj_t *uuid = common_hal_bleio_service_get_uuid(as_service(self_in));
    // A service for which the port has no UUID object shows None in Python instead of a null
    // pointer.
    return uuid ? KO_OBJ_FROM_PTR(uuid) : ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_uuid_obj, bleio_service_get_uuid);
static TW_DEFINE_PROPERTY_GET(bleio_service_uuid_obj, bleio_service_get_uuid_obj);

static void bleio_service_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    // The printer reads the uuid field directly, so it can pass on a null that the property would
    // have turned into None.
    bleio_attribute_print(print, "Service", "<Service with unregistered UUID>", as_service(self_in)->uuid, kind);
}

static const ko_rom_map_elem_t bleio_service_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&bleio_service_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&bleio_service_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_characteristics), KO_ROM_PTR(&bleio_service_characteristics_obj)},
    {KO_ROM_QSTR(KO_QSTR_secondary), KO_ROM_PTR(&bleio_service_secondary_obj)},
    {KO_ROM_QSTR(KO_QSTR_uuid), KO_ROM_PTR(&bleio_service_uuid_obj)},
    {KO_ROM_QSTR(KO_QSTR_remote), KO_ROM_PTR(&bleio_service_remote_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_service_locals_dict, bleio_service_locals_dict_table);

// make_new allows Service(uuid) from Python, and the accessors flag makes the four properties in
// the table work as such.
KO_DEFINE_CONST_OBJ_TYPE(bleio_service_type, KO_QSTR_Service, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         bleio_service_make_new, print, bleio_service_print, locals_dict, &bleio_service_locals_dict);
