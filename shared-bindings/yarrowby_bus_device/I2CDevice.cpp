// I2CDevice: a device address on an I2C bus; a context manager that holds the bus's lock, and
// reads and writes that fill in the address.
#include "shared-bindings/yarrowby_bus_device/I2CDevice.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Ties an I2C bus object to one device address, so that scripts can transfer data without
// repeating the address. The constructor records both and by default probes for the device.
// Entering and leaving the context lock and unlock the bus; the transfer methods do not take the
// lock themselves, so they belong inside a with block. Each transfer method parses its buffers and
// bounds and hands them to forward, which looks up the matching method on the bus object by name.
// The bus can therefore be any object that offers those methods.
static yarrowby_bus_device_i2cdevice_obj_t *native_device(ko_obj_t self_in) {
    return static_cast<yarrowby_bus_device_i2cdevice_obj_t *>(
        tw_native_obj(self_in, &yarrowby_bus_device_i2cdevice_type));
}

static ko_obj_t yarrowby_bus_device_i2cdevice_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                       const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_i2c, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_device_address, KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_probe, KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 3, allowed_args, args);
    yarrowby_bus_device_i2cdevice_obj_t *self =
        ko_obj_malloc(yarrowby_bus_device_i2cdevice_obj_t, &yarrowby_bus_device_i2cdevice_type);
    common_hal_yarrowby_bus_device_i2cdevice_construct(self, args[ARG_i2c].u_obj,
                                                       static_cast<uint8_t>(args[ARG_device_address].u_int));
    // Probing uses the bus and address, so it has to follow the construct call. If nothing
    // answers, the ValueError leaves the constructor and the caller gets no object; probe=False
    // allows a device that is not present yet.
    if (args[ARG_probe].u_bool) {
        common_hal_yarrowby_bus_device_i2cdevice_probe_for_device(self);
    }
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t yarrowby_bus_device_i2cdevice_obj___enter__(ko_obj_t self_in) {
    common_hal_yarrowby_bus_device_i2cdevice_lock(native_device(self_in));
    // Returns the object it was given, not the native record, so the name bound by the with
    // statement is the same object the script entered.
    return self_in;
}
static KO_DEFINE_CONST_FUN_OBJ_1(yarrowby_bus_device_i2cdevice___enter___obj,
                                 yarrowby_bus_device_i2cdevice_obj___enter__);

static ko_obj_t yarrowby_bus_device_i2cdevice_obj___exit__(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    common_hal_yarrowby_bus_device_i2cdevice_unlock(native_device(args[0]));
    // None counts as false, so an exception raised inside the with block continues after the
    // unlock.
    return ko_const_none;
}
// Exactly four arguments: self and the exception type, value and traceback that a with statement
// passes.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(yarrowby_bus_device_i2cdevice___exit___obj, 4, 4,
                                           yarrowby_bus_device_i2cdevice_obj___exit__);

// Appends the keyword pair (name, value) of a bound: a start always, an end only when given.
static size_t add_bound(ko_obj_t *call, size_t at, qstr name, ko_int_t value, bool is_end) {
    // INT32_MAX is the default in the argument tables and so means that no end was given. Leaving
    // the pair out lets the bus method apply its own default. Starts are sent even when they are
    // 0.
    if (is_end && value == INT32_MAX) {
        return at;
    }
    call[at] = ko_obj_new_qstr(name);
    call[at + 1] = ko_obj_new_int(value);
    // Returns the next free slot; a skipped end returns the index unchanged, so the pairs stay
    // contiguous.
    return at + 2;
}

// bus.method(address, buffers..., bounds...) with the device's address; the result is dropped.
static ko_obj_t forward(ko_obj_t self_in, qstr method, size_t n_buffers, const ko_arg_val_t *args,
                        const qstr *bound_names) {
    yarrowby_bus_device_i2cdevice_obj_t *self = native_device(self_in);
    // Room for the method and its self, then the address and at most two buffers, then four name
    // and value pairs. A third buffer would need a larger array.
    ko_obj_t call[2 + 3 + 8];
    // Fills the first two slots with the method and its self. A bus without such a method raises
    // here, before any transfer starts.
    ko_load_method(self->i2c, method, call);
    call[2] = ko_obj_new_small_int(self->device_address);
    for (size_t i = 0; i < n_buffers; ++i) {
        call[3 + i] = args[i].u_obj;
    }
    size_t at = 3 + n_buffers;
    for (size_t i = 0; i < 2 * n_buffers; ++i) {
        // In args the bounds follow the buffers, with starts at even and ends at odd positions.
        // For write_then_readinto with only out_end=4 given, at begins at 5 and grows to 7, 9 and
        // 11 for out_start, out_end and in_start; in_end is skipped.
        at = add_bound(call, at, bound_names[i], args[n_buffers + i].u_int, i % 2 == 1);
    }
    // The positional count covers the address and the buffers, not the method and self. In the
    // example above the keyword count is (11 - 3 - 2) / 2 = 3.
    ko_call_method_n_kw(1 + n_buffers, (at - 3 - n_buffers) / 2, call);
    return ko_const_none;
}

static const qstr start_end[] = {KO_QSTR_start, KO_QSTR_end};

// Shared by readinto and write. forward reads the parsed values by position, so the buffer must
// stay first, followed by start and end in the order of start_end.
static const ko_arg_t buffer_args[] = {
    {KO_QSTR_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    {KO_QSTR_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
    {KO_QSTR_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
};

static ko_obj_t yarrowby_bus_device_i2cdevice_readinto(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    ko_arg_val_t args[3];
    // Skips self, which is pos_args[0]. The function is registered with a minimum of one argument,
    // so n_args - 1 cannot wrap below zero.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, buffer_args, args);
    return forward(pos_args[0], KO_QSTR_readfrom_into, 1, args, start_end);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(yarrowby_bus_device_i2cdevice_readinto_obj, 1,
                                  yarrowby_bus_device_i2cdevice_readinto);

static ko_obj_t yarrowby_bus_device_i2cdevice_write(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, buffer_args, args);
    return forward(pos_args[0], KO_QSTR_writeto, 1, args, start_end);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(yarrowby_bus_device_i2cdevice_write_obj, 1, yarrowby_bus_device_i2cdevice_write);

static ko_obj_t yarrowby_bus_device_i2cdevice_write_then_readinto(size_t n_args, const ko_obj_t *pos_args,
                                                                  ko_map_t *kw_args) {
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_out_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_in_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_out_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_out_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
        {KO_QSTR_in_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_in_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
    };
    // Must list the names in the same order as the last four rows of allowed_args, because forward
    // pairs names and values by index.
    static const qstr bounds[] = {KO_QSTR_out_start, KO_QSTR_out_end, KO_QSTR_in_start, KO_QSTR_in_end};
    ko_arg_val_t args[6];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed_args, args);
    return forward(pos_args[0], KO_QSTR_writeto_then_readfrom, 2, args, bounds);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(yarrowby_bus_device_i2cdevice_write_then_readinto_obj, 1,
                                  yarrowby_bus_device_i2cdevice_write_then_readinto);

static const ko_rom_map_elem_t yarrowby_bus_device_i2cdevice_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&yarrowby_bus_device_i2cdevice___enter___obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&yarrowby_bus_device_i2cdevice___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&yarrowby_bus_device_i2cdevice_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&yarrowby_bus_device_i2cdevice_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_write_then_readinto), KO_ROM_PTR(&yarrowby_bus_device_i2cdevice_write_then_readinto_obj)},
};
static KO_DEFINE_CONST_DICT(yarrowby_bus_device_i2cdevice_locals_dict, yarrowby_bus_device_i2cdevice_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(yarrowby_bus_device_i2cdevice_type, KO_QSTR_I2CDevice, KO_TYPEFLAG_NONE, make_new,
                         yarrowby_bus_device_i2cdevice_make_new, locals_dict,
                         &yarrowby_bus_device_i2cdevice_locals_dict);
