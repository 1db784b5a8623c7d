// _bleio.Connection's methods and properties; each checks the connection is still up.
#include "shared-bindings/_bleio/Connection.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Lets scripts pair, discover services, disconnect and read or change link settings on a
// connection. The script object wraps an inner one, self->connection, and some common_hal calls
// take the wrapper while others take the inner object. Operations that need the link call
// bleio_connection_ensure_connected before they go on. Disconnecting and the connected and paired
// properties do not, so they can be used on a connection that has ended without raising that error
// here.
static bleio_connection_obj_t *as_connection(ko_obj_t o) {
    return static_cast<bleio_connection_obj_t *>(tw_native_obj(o, &bleio_connection_type));
}

// Raises ConnectionError if the link is down, so code after the call may assume it was up at that
// moment. Call it before using self->connection for work on the link.
void bleio_connection_ensure_connected(bleio_connection_obj_t *self) {
    if (!common_hal_bleio_connection_get_connected(self)) {
        ko_raise_ConnectionError(
            KO_ERROR_TEXT("Connection has been disconnected and can no longer be used. Create a new connection."));
    }
}

// bond may be given by position or keyword and defaults to True, the only value supported.
static ko_obj_t bleio_connection_pair(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_connection_obj_t *self = as_connection(pos_args[0]);
    enum { ARG_bond };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bond, KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[1];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed_args, args);
    // Refused before the connection is looked at, so bond=False gives the same NotImplementedError
    // whether or not the link is up. The two names fill the format to read "bond=False".
    if (!args[ARG_bond].u_bool) {
        ko_raise_NotImplementedError_varg(KO_ERROR_TEXT("%q=%q"), KO_QSTR_bond, KO_QSTR_False);
    }
    bleio_connection_ensure_connected(self);
    // The literal true is enough because False has been turned away above.
    common_hal_bleio_connection_pair(self->connection, true);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_pair_obj, 1, bleio_connection_pair);

// Makes no connection check of its own, so calling it on a link that has already dropped does not
// raise ConnectionError from here.
static ko_obj_t bleio_connection_disconnect(ko_obj_t self_in) {
    common_hal_bleio_connection_disconnect(as_connection(self_in)->connection);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_connection_disconnect_obj, bleio_connection_disconnect);

// Takes an optional whitelist of service UUIDs, None by default. The object is passed on as given,
// without a check of its type or contents here.
static ko_obj_t bleio_connection_discover_remote_services(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_connection_obj_t *self = as_connection(pos_args[0]);
    enum { ARG_service_uuids_whitelist };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_service_uuids_whitelist, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[1];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed_args, args);
    bleio_connection_ensure_connected(self);
    // Receives the wrapper itself, unlike pairing and the interval calls, which are given
    // self->connection.
    common_hal_bleio_connection_discover_remote_services(self, args[ARG_service_uuids_whitelist].u_obj);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_discover_remote_services_obj, 1,
                                  bleio_connection_discover_remote_services);

// Must not use the ensure check: this property is how a script finds out that the link is gone, so
// it has to answer False instead of raising.
static ko_obj_t bleio_connection_get_connected(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_bleio_connection_get_connected(as_connection(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_connected_obj, bleio_connection_get_connected);
static TW_DEFINE_PROPERTY_GET(bleio_connection_connected_obj, bleio_connection_get_connected_obj);

// Asks through the wrapper and, like connected, leaves out the ensure check, so reading it after a
// disconnect does not raise that error here.
static ko_obj_t bleio_connection_get_paired(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_bleio_connection_get_paired(as_connection(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_paired_obj, bleio_connection_get_paired);
static TW_DEFINE_PROPERTY_GET(bleio_connection_paired_obj, bleio_connection_get_paired_obj);

// The check runs on the wrapper first; the inner connection is handed over only once the link is
// known to be up.
static ko_obj_t bleio_connection_get_connection_interval(ko_obj_t self_in) {
    bleio_connection_obj_t *self = as_connection(self_in);
    bleio_connection_ensure_connected(self);
    common_hal_bleio_connection_get_connection_interval(self->connection);
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_connection_interval_obj,
                                 bleio_connection_get_connection_interval);

static ko_obj_t bleio_connection_set_connection_interval(ko_obj_t self_in, ko_obj_t value) {
    bleio_connection_obj_t *self = as_connection(self_in);
    // Converted before the connection check, so a value that is not a number raises its own error
    // even on a dropped link. Integers are accepted as well as floats. No range is enforced here.
    ko_float_t interval = ko_obj_get_float(value);
    bleio_connection_ensure_connected(self);
    common_hal_bleio_connection_set_connection_interval(self->connection, interval);
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_connection_set_connection_interval_obj,
                                 bleio_connection_set_connection_interval);
static TW_DEFINE_PROPERTY_GETSET(bleio_connection_connection_interval_obj, bleio_connection_get_connection_interval_obj,
                                 bleio_connection_set_connection_interval_obj);

// Raises once the link is down instead of returning an old length, because the figure belongs to
// the current connection.
static ko_obj_t bleio_connection_get_max_packet_length(ko_obj_t self_in) {
    bleio_connection_obj_t *self = as_connection(self_in);
    bleio_connection_ensure_connected(self);
    return ko_obj_new_int(common_hal_bleio_connection_get_max_packet_length(self->connection));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_max_packet_length_obj, bleio_connection_get_max_packet_length);
static TW_DEFINE_PROPERTY_GET(bleio_connection_max_packet_length_obj, bleio_connection_get_max_packet_length_obj);

// Only connection_interval has a setter; the other properties are read-only. There is no
// constructor among the type's slots, so scripts cannot create a Connection by calling the class.
static const ko_rom_map_elem_t bleio_connection_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_pair), KO_ROM_PTR(&bleio_connection_pair_obj)},
    {KO_ROM_QSTR(KO_QSTR_disconnect), KO_ROM_PTR(&bleio_connection_disconnect_obj)},
    {KO_ROM_QSTR(KO_QSTR_discover_remote_services), KO_ROM_PTR(&bleio_connection_discover_remote_services_obj)},
    {KO_ROM_QSTR(KO_QSTR_connected), KO_ROM_PTR(&bleio_connection_connected_obj)},
    {KO_ROM_QSTR(KO_QSTR_paired), KO_ROM_PTR(&bleio_connection_paired_obj)},
    {KO_ROM_QSTR(KO_QSTR_connection_interval), KO_ROM_PTR(&bleio_connection_connection_interval_obj)},
    {KO_ROM_QSTR(KO_QSTR_max_packet_length), KO_ROM_PTR(&bleio_connection_max_packet_length_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_connection_locals_dict, bleio_connection_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(bleio_connection_type, KO_QSTR_Connection, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &bleio_connection_locals_dict);
