// busio.I2C: a bus over a controller of the device tree; programs lock it, then address devices.
#include "shared-bindings/busio/I2C.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_slice.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// Unwraps self_in to the bus record without looking at its deinit state or its lock; methods that
// need both start from locked_bus instead.
static busio_i2c_obj_t *native_i2c(ko_obj_t self_in) {
    return static_cast<busio_i2c_obj_t *>(tw_native_obj(self_in, &busio_i2c_type));
}

// Kept apart from check_lock because try_lock and unlock need a live bus but do not ask for the
// lock.
static void check_for_deinit(busio_i2c_obj_t *self) {
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
}

// Only tests the lock and never takes it: the program must have got it through try_lock
// beforehand.
static void check_lock(busio_i2c_obj_t *self) {
    if (!common_hal_busio_i2c_has_lock(self)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Function requires lock"));
    }
}

// Both checks of a method that needs the bus, before its arguments are looked at.
static busio_i2c_obj_t *locked_bus(ko_obj_t self_in) {
    busio_i2c_obj_t *self = native_i2c(self_in);
    // The deinit check comes first, so a bus that is gone is reported as such and not as a missing
    // lock.
    check_for_deinit(self);
    check_lock(self);
    return self;
}

// A transfer's 0 returns quietly; a negative errno is negated and raised, so -5 becomes
// OSError(5), which is EIO.
static void check_status(int status) {
    if (status != 0) {
        ko_raise_OSError(-status);
    }
}

// Both pins are validated before anything is allocated, so a bad pin is reported ahead of the
// port's own refusal. There is no return statement because common_hal_busio_i2c_construct is
// declared noreturn; if it could return, this function would have to hand back self.
static ko_obj_t busio_i2c_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_scl, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_sda, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_frequency, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 100000}},
        {KO_QSTR_timeout, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 255}},
    };
    ko_arg_val_t args[4];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 4, allowed_args, args);
    const mcu_pin_obj_t *scl = validate_obj_is_free_pin(args[ARG_scl].u_obj, KO_QSTR_scl);
    const mcu_pin_obj_t *sda = validate_obj_is_free_pin(args[ARG_sda].u_obj, KO_QSTR_sda);
    busio_i2c_obj_t *self = ko_obj_malloc_with_finaliser(busio_i2c_obj_t, &busio_i2c_type);
    common_hal_busio_i2c_construct(self, scl, sda, static_cast<uint32_t>(args[ARG_frequency].u_int),
                                   static_cast<uint32_t>(args[ARG_timeout].u_int));
}

// There is no check_for_deinit here: the function is also bound as __del__, so it can be called
// for a bus that the program has already deinitialised, and must not raise for that.
static ko_obj_t busio_i2c_obj_deinit(ko_obj_t self_in) {
    common_hal_busio_i2c_deinit(native_i2c(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_obj_deinit);

static ko_obj_t busio_i2c_probe(ko_obj_t self_in, ko_obj_t address_obj) {
    busio_i2c_obj_t *self = locked_bus(self_in);
    uint16_t address = static_cast<uint16_t>(ko_obj_get_int(address_obj));
    return ko_obj_new_bool(common_hal_busio_i2c_probe(self, static_cast<uint8_t>(address)));
}
static KO_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

// Probes one address after another under the lock the caller already holds, 112 probes from 0x08
// to 0x77. Devices at 0x3C and 0x68 give [60, 104]; if nothing acknowledges, the list is empty and
// no error is raised.
static ko_obj_t busio_i2c_scan(ko_obj_t self_in) {
    busio_i2c_obj_t *self = locked_bus(self_in);
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    // 0x00-0x07 and 0x78-0x7F are reserved addresses.
    for (int addr = 0x08; addr <= 0x77; ++addr) {
        if (common_hal_busio_i2c_probe(self, static_cast<uint8_t>(addr))) {
            ko_obj_list_append(list, ko_obj_new_small_int(addr));
        }
    }
    return list;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

// The outcome comes back as a bool, so a program has to test it before it calls the methods that
// go through locked_bus.
static ko_obj_t busio_i2c_obj_try_lock(ko_obj_t self_in) {
    busio_i2c_obj_t *self = native_i2c(self_in);
    check_for_deinit(self);
    return ko_obj_new_bool(common_hal_busio_i2c_try_lock(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_obj_try_lock);

static ko_obj_t busio_i2c_obj_unlock(ko_obj_t self_in) {
    busio_i2c_obj_t *self = native_i2c(self_in);
    check_for_deinit(self);
    common_hal_busio_i2c_unlock(self);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_obj_unlock);

// Indexes into slice_args, shared by readfrom_into and writeto. Parsed values land in args by
// table position, so both lists must keep the same order.
enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
// The constant table cannot know a buffer's length, so end defaults to INT32_MAX and
// busio_buffer_slice works out the real length.
static const ko_arg_t slice_args[] = {
    {KO_QSTR_address, KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
    {KO_QSTR_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    {KO_QSTR_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
    {KO_QSTR_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
};

static ko_obj_t busio_i2c_readfrom_into(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_bus(pos_args[0]);
    ko_arg_val_t args[4];
    // pos_args[0] is self, so parsing starts one further on; the minimum of 1 in the function
    // object guarantees that self is there.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, slice_args, args);
    size_t len;
    // The bus stores into this memory, hence KO_BUFFER_WRITE; writeto only needs to read its
    // buffer.
    uint8_t *data =
        busio_buffer_slice(args[ARG_buffer].u_obj, KO_BUFFER_WRITE, args[ARG_start].u_int, args[ARG_end].u_int, &len);
    // An empty slice, such as start=4 with end=4, is refused here before the bus is touched.
    ko_arg_validate_length_min(len, 1, KO_QSTR_buffer);
    check_status(common_hal_busio_i2c_read(self, static_cast<uint16_t>(args[ARG_address].u_int), data, len));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

static ko_obj_t busio_i2c_writeto(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_bus(pos_args[0]);
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, slice_args, args);
    size_t len;
    // No minimum length follows, unlike in readfrom_into: an empty slice goes on to the write with
    // len 0.
    const uint8_t *data =
        busio_buffer_slice(args[ARG_buffer].u_obj, KO_BUFFER_READ, args[ARG_start].u_int, args[ARG_end].u_int, &len);
    check_status(common_hal_busio_i2c_write(self, static_cast<uint16_t>(args[ARG_address].u_int), data, len));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

// Both halves go down in a single write_read call, not as writeto followed by readfrom_into. A
// typical use is to send a register number and read that register back.
static ko_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Hides the file-level enum, whose positions fit slice_args and not this table.
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_address, KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_out_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_in_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_out_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_out_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
        {KO_QSTR_in_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_in_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
    };
    busio_i2c_obj_t *self = locked_bus(pos_args[0]);
    ko_arg_val_t args[7];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 7, allowed_args, args);
    size_t out_len;
    uint8_t *out = busio_buffer_slice(args[ARG_out_buffer].u_obj, KO_BUFFER_READ, args[ARG_out_start].u_int,
                                      args[ARG_out_end].u_int, &out_len);
    size_t in_len;
    // Both slices are resolved before the transfer, so an unusable in_buffer raises before any out
    // byte is sent.
    uint8_t *in = busio_buffer_slice(args[ARG_in_buffer].u_obj, KO_BUFFER_WRITE, args[ARG_in_start].u_int,
                                     args[ARG_in_end].u_int, &in_len);
    ko_arg_validate_length_min(in_len, 1, KO_QSTR_in_buffer);
    check_status(common_hal_busio_i2c_write_read(self, static_cast<uint16_t>(args[ARG_address].u_int), out, out_len, in,
                                                 in_len));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

// __enter__ just returns the bus, so a with block does not take the lock; its body still has to
// call try_lock.
static const ko_rom_map_elem_t busio_i2c_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&busio_i2c_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&busio_i2c_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&default___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_probe), KO_ROM_PTR(&busio_i2c_probe_obj)},
    {KO_ROM_QSTR(KO_QSTR_scan), KO_ROM_PTR(&busio_i2c_scan_obj)},
    {KO_ROM_QSTR(KO_QSTR_try_lock), KO_ROM_PTR(&busio_i2c_try_lock_obj)},
    {KO_ROM_QSTR(KO_QSTR_unlock), KO_ROM_PTR(&busio_i2c_unlock_obj)},
    {KO_ROM_QSTR(KO_QSTR_readfrom_into), KO_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {KO_ROM_QSTR(KO_QSTR_writeto), KO_ROM_PTR(&busio_i2c_writeto_obj)},
    {KO_ROM_QSTR(KO_QSTR_writeto_then_readfrom), KO_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static KO_DEFINE_CONST_DICT(busio_i2c_locals_dict, busio_i2c_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KO_QSTR_I2C, KO_TYPEFLAG_NONE, make_new, busio_i2c_make_new, locals_dict,
                         &busio_i2c_locals_dict);
