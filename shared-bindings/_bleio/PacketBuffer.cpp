// _bleio.PacketBuffer(): argument checks, then packet reads and writes through the port.
#include "shared-bindings/_bleio/PacketBuffer.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/util.h"

// Exposes packet reads and writes over a characteristic to Python. The constructor checks its
// arguments and settles the packet size before the port sets up the object. Reading and writing go
// through a shared check that raises once the object has been deinitialised, while deinit and the
// two length properties unwrap the object without that check. The port reports problems as
// negative numbers, and each caller here turns them into something different: an exception when
// reading or asking for a length, and zero when writing.
static bleio_packet_buffer_obj_t *live_packet_buffer(ko_obj_t self_in) {
    auto *self = static_cast<bleio_packet_buffer_obj_t *>(tw_native_obj(self_in, &bleio_packet_buffer_type));
    if (common_hal_bleio_packet_buffer_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static ko_obj_t bleio_packet_buffer_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_characteristic, ARG_buffer_size, ARG_max_packet_size };
    // buffer_size is both keyword-only and required, so it must be named in the call and its 0
    // here is not a usable default.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_characteristic, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_buffer_size, KO_ARG_KW_ONLY | KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_max_packet_size, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 3, allowed_args, args);
    auto *characteristic = static_cast<bleio_characteristic_obj_t *>(KO_OBJ_TO_PTR(
        ko_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, KO_QSTR_characteristic)));
    // At least 1 is required, which also rules out a negative number turning into a huge size_t in
    // the cast below.
    ko_int_t buffer_size = ko_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, KO_QSTR_buffer_size);
    size_t max_packet_size;
    // None, the default, takes the maximum length of the characteristic. An explicit size has to
    // be an integer of at least 1, so 0 is refused and cannot serve as a way of asking for the
    // default.
    if (args[ARG_max_packet_size].u_obj == ko_const_none) {
        max_packet_size = common_hal_bleio_characteristic_get_max_length(characteristic);
    } else {
        max_packet_size = static_cast<size_t>(
            ko_arg_validate_int_min(ko_arg_validate_type_int(args[ARG_max_packet_size].u_obj, KO_QSTR_max_packet_size),
                                    1, KO_QSTR_max_packet_size));
    }
    // Allocation waits until the arguments have passed, so a bad one raises without leaving a
    // half-built object behind.
    bleio_packet_buffer_obj_t *self = ko_obj_malloc(bleio_packet_buffer_obj_t, &bleio_packet_buffer_type);
    common_hal_bleio_packet_buffer_construct(self, characteristic, static_cast<size_t>(buffer_size), max_packet_size);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t bleio_packet_buffer_readinto(ko_obj_t self_in, ko_obj_t buffer_obj) {
    bleio_packet_buffer_obj_t *self = live_packet_buffer(self_in);
    ko_buffer_info_t bufinfo;
    // Write access is requested because the packet is stored into the caller's object; a read-only
    // one such as bytes is refused.
    ko_get_buffer_raise(buffer_obj, &bufinfo, KO_BUFFER_WRITE);
    ko_int_t size = common_hal_bleio_packet_buffer_readinto(self, static_cast<uint8_t *>(bufinfo.buf), bufinfo.len);
    // A negative result is the shortfall. For example, -8 means the buffer needs 8 more bytes, and
    // the message shows it as a positive 8. Zero is not an error and is returned as it is.
    if (size < 0) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("Buffer too short by %d bytes"), static_cast<int>(-size));
    }
    return ko_obj_new_small_int(size);
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_packet_buffer_readinto_obj, bleio_packet_buffer_readinto);

static ko_obj_t bleio_packet_buffer_write(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_data, ARG_header };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_data, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_header, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[2];
    // Parsing skips self, the first positional argument. It runs before the deinit check, so a
    // wrong argument list is reported first even on a deinitialised object.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    bleio_packet_buffer_obj_t *self = live_packet_buffer(pos_args[0]);
    ko_buffer_info_t data;
    ko_get_buffer_raise(args[ARG_data].u_obj, &data, KO_BUFFER_READ);
    // Without a header the port gets a null pointer with length 0, so it has to go by the length
    // before touching the pointer.
    ko_buffer_info_t header = {nullptr, 0, 0};
    if (args[ARG_header].u_obj != ko_const_none) {
        ko_get_buffer_raise(args[ARG_header].u_obj, &header, KO_BUFFER_READ);
    }
    ko_int_t written = common_hal_bleio_packet_buffer_write(self, static_cast<const uint8_t *>(data.buf), data.len,
                                                            static_cast<const uint8_t *>(header.buf), header.len);
    // A negative result is flattened to 0, so Python code sees no exception from this step and
    // cannot tell a port error from a write of zero bytes.
    return ko_obj_new_small_int(written < 0 ? 0 : written);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_packet_buffer_write_obj, 1, bleio_packet_buffer_write);

// The object is unwrapped directly, not through live_packet_buffer, so a repeated deinit() reaches
// the port function instead of raising the deinitialised error.
static ko_obj_t bleio_packet_buffer_deinit(ko_obj_t self_in) {
    common_hal_bleio_packet_buffer_deinit(
        static_cast<bleio_packet_buffer_obj_t *>(tw_native_obj(self_in, &bleio_packet_buffer_type)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_deinit_obj, bleio_packet_buffer_deinit);

// Shared by both length properties. A negative length, such as -1, raises ValueError; 0 and above
// is handed to Python unchanged.
static ko_obj_t packet_length(ko_int_t size) {
    if (size < 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("No connection: length cannot be determined"));
    }
    return ko_obj_new_small_int(size);
}

// The port is asked on every access, so the answer can change with the connection and should not
// be assumed constant.
static ko_obj_t bleio_packet_buffer_get_incoming_packet_length(ko_obj_t self_in) {
    return packet_length(common_hal_bleio_packet_buffer_get_incoming_packet_length(
        static_cast<bleio_packet_buffer_obj_t *>(tw_native_obj(self_in, &bleio_packet_buffer_type))));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_get_incoming_packet_length_obj,
                                 bleio_packet_buffer_get_incoming_packet_length);
static TW_DEFINE_PROPERTY_GET(bleio_packet_buffer_incoming_packet_length_obj,
                              bleio_packet_buffer_get_incoming_packet_length_obj);

// Follows the same path as the incoming length but asks the port about the other direction, so the
// two values may differ.
static ko_obj_t bleio_packet_buffer_get_outgoing_packet_length(ko_obj_t self_in) {
    return packet_length(common_hal_bleio_packet_buffer_get_outgoing_packet_length(
        static_cast<bleio_packet_buffer_obj_t *>(tw_native_obj(self_in, &bleio_packet_buffer_type))));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_get_outgoing_packet_length_obj,
                                 bleio_packet_buffer_get_outgoing_packet_length);
static TW_DEFINE_PROPERTY_GET(bleio_packet_buffer_outgoing_packet_length_obj,
                              bleio_packet_buffer_get_outgoing_packet_length_obj);

static const ko_rom_map_elem_t bleio_packet_buffer_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&bleio_packet_buffer_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&bleio_packet_buffer_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&bleio_packet_buffer_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_incoming_packet_length), KO_ROM_PTR(&bleio_packet_buffer_incoming_packet_length_obj)},
    {KO_ROM_QSTR(KO_QSTR_outgoing_packet_length), KO_ROM_PTR(&bleio_packet_buffer_outgoing_packet_length_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_packet_buffer_locals_dict, bleio_packet_buffer_locals_dict_table);

// make_new is what lets Python code call PacketBuffer() directly. The accessors flag is needed for
// the two length entries to act as properties.
KO_DEFINE_CONST_OBJ_TYPE(bleio_packet_buffer_type, KO_QSTR_PacketBuffer, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         bleio_packet_buffer_make_new, locals_dict, &bleio_packet_buffer_locals_dict);
