// _bleio.CharacteristicBuffer(): argument checks, then a stream over the characteristic's values.
#include "shared-bindings/_bleio/CharacteristicBuffer.h"

#include <cerrno>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/_bleio/Characteristic.h"
#include "shared-bindings/util.h"

// Presents the values arriving on a characteristic as a readable byte stream. The type's read,
// readline and readinto entries are the runtime's generic stream functions, which reach the data
// through the protocol table at the end. Reads and polls first require an object that is not
// deinited and then a live connection. Counting and clearing the waiting bytes need only the
// first, except that an empty buffer on a lost connection raises. Writing is refused.
static bleio_characteristic_buffer_obj_t *live_buffer(ko_obj_t self_in) {
    auto *self =
        static_cast<bleio_characteristic_buffer_obj_t *>(tw_native_obj(self_in, &bleio_characteristic_buffer_type));
    if (common_hal_bleio_characteristic_buffer_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static void raise_error_if_not_connected(bleio_characteristic_buffer_obj_t *self) {
    if (!common_hal_bleio_characteristic_buffer_connected(self)) {
        ko_raise_ConnectionError(KO_ERROR_TEXT("Not connected"));
    }
}

// The characteristic is the only positional argument. All three values are checked before the
// object is allocated, so construction starts with a real characteristic, a timeout of zero or
// more and a buffer of at least one byte.
static ko_obj_t bleio_characteristic_buffer_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_characteristic, ARG_timeout, ARG_buffer_size };
    // timeout is taken as an object rather than an integer so that fractions such as 0.5 are
    // possible; it is converted to a float below.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_characteristic, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_timeout, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(1)}},
        {KO_QSTR_buffer_size, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 64}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 3, allowed_args, args);
    auto *characteristic = static_cast<bleio_characteristic_obj_t *>(KO_OBJ_TO_PTR(
        ko_arg_validate_type(args[ARG_characteristic].u_obj, &bleio_characteristic_type, KO_QSTR_characteristic)));
    ko_float_t timeout = ko_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 1.0f, KO_QSTR_timeout);
    ko_int_t buffer_size = ko_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, KO_QSTR_buffer_size);
    bleio_characteristic_buffer_obj_t *self =
        ko_obj_malloc(bleio_characteristic_buffer_obj_t, &bleio_characteristic_buffer_type);
    common_hal_bleio_characteristic_buffer_construct(self, characteristic, timeout, static_cast<size_t>(buffer_size));
    return KO_OBJ_FROM_PTR(self);
}

// The stream functions call this to fetch up to size bytes; failures are reported through errcode.
static ko_uint_t bleio_characteristic_buffer_read(ko_obj_t self_in, void *buf_in, ko_uint_t size, int *errcode) {
    bleio_characteristic_buffer_obj_t *self = live_buffer(self_in);
    raise_error_if_not_connected(self);
    // Comes after both checks, so even a zero-length read raises on a deinited object or a lost
    // connection.
    if (size == 0) {
        return 0;
    }
    return common_hal_bleio_characteristic_buffer_read(self, static_cast<uint8_t *>(buf_in), size, errcode);
}

// Fills the protocol's write slot so that an attempt to write raises a clear error.
static ko_uint_t bleio_characteristic_buffer_write(ko_obj_t self_in, const void *buf_in, ko_uint_t size, int *errcode) {
    (void)self_in, (void)buf_in, (void)size, (void)errcode;
    ko_raise_NotImplementedError(KO_ERROR_TEXT("CharacteristicBuffer writing not provided"));
}

static ko_uint_t bleio_characteristic_buffer_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    bleio_characteristic_buffer_obj_t *self = live_buffer(self_in);
    raise_error_if_not_connected(self);
    // Polling is the one request supported; others fail with EINVAL.
    if (request != KO_STREAM_IOCTL_POLL) {
        *errcode = EINVAL;
        return KO_STREAM_ERROR;
    }
    ko_uint_t ret = 0;
    // Readiness is reported only if the caller asked for it and at least one byte is waiting. A
    // poll for writing alone therefore gets 0.
    if ((arg & KO_STREAM_POLL_READABLE) && common_hal_bleio_characteristic_buffer_rx_characters_available(self) > 0) {
        ret |= KO_STREAM_POLL_READABLE;
    }
    return ret;
}

static ko_obj_t bleio_characteristic_buffer_get_in_waiting(ko_obj_t self_in) {
    bleio_characteristic_buffer_obj_t *self = live_buffer(self_in);
    uint32_t count = common_hal_bleio_characteristic_buffer_rx_characters_available(self);
    // The connection matters only when nothing is waiting: with 5 bytes left after a disconnect
    // this returns 5, while with none left it raises. A script looping on in_waiting thus learns
    // that no more will come.
    if (count == 0) {
        raise_error_if_not_connected(self);
    }
    return ko_obj_new_int_from_uint(count);
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_get_in_waiting_obj,
                                 bleio_characteristic_buffer_get_in_waiting);
static TW_DEFINE_PROPERTY_GET(bleio_characteristic_buffer_in_waiting_obj,
                              bleio_characteristic_buffer_get_in_waiting_obj);

// Needs a live object but not a connection, so leftover bytes can still be dropped after a
// disconnect.
static ko_obj_t bleio_characteristic_buffer_reset_input_buffer(ko_obj_t self_in) {
    common_hal_bleio_characteristic_buffer_clear_rx_buffer(live_buffer(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_reset_input_buffer_obj,
                                 bleio_characteristic_buffer_reset_input_buffer);

// Leaves out live_buffer, which would raise if the buffer had already been deinited.
static ko_obj_t bleio_characteristic_buffer_deinit(ko_obj_t self_in) {
    common_hal_bleio_characteristic_buffer_deinit(
        static_cast<bleio_characteristic_buffer_obj_t *>(tw_native_obj(self_in, &bleio_characteristic_buffer_type)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_deinit_obj, bleio_characteristic_buffer_deinit);

static const ko_rom_map_elem_t bleio_characteristic_buffer_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&bleio_characteristic_buffer_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset_input_buffer), KO_ROM_PTR(&bleio_characteristic_buffer_reset_input_buffer_obj)},
    {KO_ROM_QSTR(KO_QSTR_in_waiting), KO_ROM_PTR(&bleio_characteristic_buffer_in_waiting_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_characteristic_buffer_locals_dict, bleio_characteristic_buffer_locals_dict_table);

// The entries are matched by position, so their order must follow the fields of ko_stream_p_t.
static const ko_stream_p_t characteristic_buffer_stream_p = {
    0,
    bleio_characteristic_buffer_read,
    bleio_characteristic_buffer_write,
    bleio_characteristic_buffer_ioctl,
    false,
    true,
    false,
    false,
};

// KO_TYPEFLAG_ITER_NEXT goes with the iter slot, which holds a next-item function: the object is
// its own iterator, and looping over it yields lines.
KO_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_buffer_type, KO_QSTR_CharacteristicBuffer,
                         KO_TYPEFLAG_SPECIAL_ACCESSORS | KO_TYPEFLAG_ITER_NEXT, make_new,
                         bleio_characteristic_buffer_make_new, iter,
                         static_cast<ko_iternext_fun_t>(ko_stream_unbuffered_iter), protocol,
                         &characteristic_buffer_stream_p, locals_dict, &bleio_characteristic_buffer_locals_dict);
