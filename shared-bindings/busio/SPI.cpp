// busio.SPI: a bus over a controller of the device tree; programs lock it, configure it for their
// device and transfer buffers.
#include "shared-bindings/busio/SPI.h"

#include <cerrno>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_slice.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

static busio_spi_obj_t *native_spi(ko_obj_t self_in) {
    return static_cast<busio_spi_obj_t *>(tw_native_obj(self_in, &busio_spi_type));
}

static void check_for_deinit(busio_spi_obj_t *self) {
    if (common_hal_busio_spi_deinited(self)) {
        raise_deinited_error();
    }
}

// configure and the transfers call this after check_for_deinit, so a bus that is gone is reported
// as such and not as a missing lock.
static void check_lock(busio_spi_obj_t *self) {
    if (!common_hal_busio_spi_has_lock(self)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Function requires lock"));
    }
}

// For code elsewhere that takes an SPI bus as an argument: the type is checked under the caller's
// arg_name, then the record is unwrapped. Neither the deinit state nor the lock is looked at, so
// the caller has to see to both before it uses the bus.
busio_spi_obj_t *validate_obj_is_spi_bus(ko_obj_t obj, qstr arg_name) {
    return native_spi(ko_arg_validate_type(obj, &busio_spi_type, arg_name));
}

// type is ignored and the object is made as busio_spi_type. Pins are validated and the rule about
// data pins is applied before the allocation, so a refused argument leaves no half-built bus
// behind.
static ko_obj_t busio_spi_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_clock, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_MOSI, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_MISO, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_half_duplex, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[4];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 4, allowed_args, args);
    const mcu_pin_obj_t *clock = validate_obj_is_free_pin(args[ARG_clock].u_obj, KO_QSTR_clock);
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(args[ARG_MOSI].u_obj, KO_QSTR_mosi);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(args[ARG_MISO].u_obj, KO_QSTR_miso);
    // One data line is enough, for a device that only listens or only talks; with neither, the
    // clock could move no data.
    if (mosi == nullptr && miso == nullptr) {
        ko_raise_ValueError(KO_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    busio_spi_obj_t *self = ko_obj_malloc_with_finaliser(busio_spi_obj_t, &busio_spi_type);
    common_hal_busio_spi_construct(self, clock, mosi, miso, args[ARG_half_duplex].u_bool);
}

// Also bound as __del__, so it can be called for a bus that is already deinitialised; that is why
// it does not call check_for_deinit.
static ko_obj_t busio_spi_obj_deinit(ko_obj_t self_in) {
    common_hal_busio_spi_deinit(native_spi(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_obj_deinit);

// Each call sets all four values, and those left out go back to the defaults, not to what an
// earlier call chose. After configure(polarity=1), a call of configure(baudrate=1000000) gives
// polarity 0, phase 0 and 8 bits.
static ko_obj_t busio_spi_configure(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_baudrate, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 100000}},
        {KO_QSTR_polarity, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_phase, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_bits, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = native_spi(pos_args[0]);
    check_for_deinit(self);
    check_lock(self);
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed_args, args);
    // Every value is checked before the bus is touched, so a bad one raises with the earlier
    // settings still in place. Polarity and phase are one bit each and together pick one of the
    // four SPI modes: 1 and 1 give mode 3.
    uint8_t polarity =
        static_cast<uint8_t>(ko_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, KO_QSTR_polarity));
    uint8_t phase = static_cast<uint8_t>(ko_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, KO_QSTR_phase));
    // Only 8 and 9 pass, so the narrowing cast loses nothing.
    uint8_t bits = static_cast<uint8_t>(ko_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, KO_QSTR_bits));
    // A clock of 0 Hz, or a negative one taken as its low 32 bits, moves no data.
    uint32_t baudrate = tw_validate_baudrate(args[ARG_baudrate].u_int);
    if (!common_hal_busio_spi_configure(self, baudrate, polarity, phase, bits)) {
        ko_raise_OSError(EIO);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

static ko_obj_t busio_spi_obj_try_lock(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_busio_spi_try_lock(native_spi(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_obj_try_lock);

// Needs a live bus but does not call check_lock, so a caller without the lock gets no RuntimeError
// from this function.
static ko_obj_t busio_spi_obj_unlock(ko_obj_t self_in) {
    busio_spi_obj_t *self = native_spi(self_in);
    check_for_deinit(self);
    common_hal_busio_spi_unlock(self);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_obj_unlock);

// Shared by write and readinto. write_value has to stay last, because write parses just the first
// three entries and so does not accept it.
static const ko_arg_t slice_args[] = {
    {KO_QSTR_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    {KO_QSTR_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
    {KO_QSTR_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
    {KO_QSTR_write_value, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
};
// Positions in slice_args; the two lists must keep the same order, since parsed values are looked
// up by these indexes.
enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };

// The SPI calls answer only true or false, so every failure becomes OSError(EIO), while the I2C
// methods can pass on different errno values.
static void transfer_result(bool ok) {
    if (!ok) {
        ko_raise_OSError(EIO);
    }
}

static ko_obj_t busio_spi_write(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    busio_spi_obj_t *self = native_spi(pos_args[0]);
    check_for_deinit(self);
    check_lock(self);
    // Room for three values, matching the count given to the parser; reading args[ARG_write_value]
    // here would run past the array.
    ko_arg_val_t args[3];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, slice_args, args);
    size_t len;
    const uint8_t *data =
        busio_buffer_slice(args[ARG_buffer].u_obj, KO_BUFFER_READ, args[ARG_start].u_int, args[ARG_end].u_int, &len);
    // An empty slice is a successful no-op that never reaches the bus, though the lock was still
    // required above.
    if (len != 0) {
        transfer_result(common_hal_busio_spi_write(self, data, len));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

static ko_obj_t busio_spi_readinto(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    busio_spi_obj_t *self = native_spi(pos_args[0]);
    check_for_deinit(self);
    check_lock(self);
    ko_arg_val_t args[4];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, slice_args, args);
    size_t len;
    uint8_t *data =
        busio_buffer_slice(args[ARG_buffer].u_obj, KO_BUFFER_WRITE, args[ARG_start].u_int, args[ARG_end].u_int, &len);
    if (len != 0) {
        // SPI sends while it receives, so a read needs a byte to put out. Only the low eight bits
        // are kept: 0x1FF and -1 both become 0xFF.
        uint8_t write_value = static_cast<uint8_t>(args[ARG_write_value].u_int & 0xff);
        transfer_result(common_hal_busio_spi_read(self, data, len, write_value));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

// Sends one slice while filling the other in a single transfer. Both slices are resolved and
// compared first, so a bad buffer or unequal lengths raise before any byte moves.
static ko_obj_t busio_spi_write_readinto(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_out_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_in_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_out_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_out_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
        {KO_QSTR_in_start, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_in_end, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = INT32_MAX}},
    };
    busio_spi_obj_t *self = native_spi(pos_args[0]);
    check_for_deinit(self);
    check_lock(self);
    ko_arg_val_t args[6];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed_args, args);
    size_t out_len;
    const uint8_t *out = busio_buffer_slice(args[ARG_out_buffer].u_obj, KO_BUFFER_READ, args[ARG_out_start].u_int,
                                            args[ARG_out_end].u_int, &out_len);
    size_t in_len;
    uint8_t *in = busio_buffer_slice(args[ARG_in_buffer].u_obj, KO_BUFFER_WRITE, args[ARG_in_start].u_int,
                                     args[ARG_in_end].u_int, &in_len);
    // Each byte sent brings one back, and the transfer takes a single length for both sides. A
    // 6-byte out_buffer with out_start=2 leaves 4 bytes, so the in slice must be 4 long too.
    if (out_len != in_len) {
        ko_raise_ValueError(KO_ERROR_TEXT("buffer slices must be of equal length"));
    }
    if (out_len != 0) {
        transfer_result(common_hal_busio_spi_transfer(self, out, in, out_len));
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

// Needs a live bus but not the lock, so a program can read the frequency at any time before
// deinit.
static ko_obj_t busio_spi_obj_get_frequency(ko_obj_t self_in) {
    busio_spi_obj_t *self = native_spi(self_in);
    check_for_deinit(self);
    return ko_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_obj_get_frequency);
// Only a getter is given; programs choose the clock through configure, which demands the lock.
static TW_DEFINE_PROPERTY_GET(busio_spi_frequency_obj, busio_spi_get_frequency_obj);

// __enter__ returns the bus itself and takes no lock, so code inside a with block still has to
// call try_lock before configure or a transfer.
static const ko_rom_map_elem_t busio_spi_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&busio_spi_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&busio_spi_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&default___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_configure), KO_ROM_PTR(&busio_spi_configure_obj)},
    {KO_ROM_QSTR(KO_QSTR_try_lock), KO_ROM_PTR(&busio_spi_try_lock_obj)},
    {KO_ROM_QSTR(KO_QSTR_unlock), KO_ROM_PTR(&busio_spi_unlock_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&busio_spi_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&busio_spi_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_write_readinto), KO_ROM_PTR(&busio_spi_write_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_frequency), KO_ROM_PTR(&busio_spi_frequency_obj)},
};
static KO_DEFINE_CONST_DICT(busio_spi_locals_dict, busio_spi_locals_dict_table);

// The special accessors flag goes with the frequency property in the table; the I2C type has no
// property and uses KO_TYPEFLAG_NONE.
KO_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KO_QSTR_SPI, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new, busio_spi_make_new,
                         locals_dict, &busio_spi_locals_dict);
