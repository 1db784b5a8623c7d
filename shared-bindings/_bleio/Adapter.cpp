// _bleio.Adapter's methods and properties: name, address, advertising, scanning and connecting.
#include "shared-bindings/_bleio/Adapter.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/util.h"

namespace {

// Turns calls made from scripts on an adapter object into calls on the common_hal_bleio_adapter
// functions. Simple getters, setters and stop calls unwrap the object and forward at once.
// Advertising, scanning and connecting first parse their arguments into an array, check ranges and
// combinations, and call the host function last, so a refused argument leaves the radio state
// untouched. Number conversions can change a caller's buffer, so buffers are read after them. The
// function objects and properties built along the way are gathered in one locals table, which the
// type object at the end refers to.
constexpr size_t kMaxNameBytes = 28;
// Longest advertising payload still counted as legacy: 31 bytes pass as legacy data, 32 count as
// extended in start_advertising.
constexpr size_t kMaxLegacyData = 31;

// The methods and properties below all reach their bleio_adapter_obj_t through this one
// conversion, so the accepted type is named in a single place.
bleio_adapter_obj_t *as_adapter(ko_obj_t o) {
    return static_cast<bleio_adapter_obj_t *>(tw_native_obj(o, &bleio_adapter_type));
}

// An interval in seconds that is not given stands for 0.1 s; None is refused as a non-number.
ko_float_t interval_arg(ko_obj_t given, qstr name) {
    // The missing-argument marker is KO_OBJ_NULL rather than None, so None reaches the float check
    // and is refused. The 0.1 s default lies inside both the advertising range and the scan range.
    return given == KO_OBJ_NULL ? 0.1f : ko_arg_validate_type_float(given, name);
}

}  // namespace

// Construction is refused whatever the arguments are, hence the discarded parameters; scripts use
// the existing _bleio.adapter object instead.
static ko_obj_t bleio_adapter_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type, (void)n_args, (void)n_kw, (void)args;
    ko_raise_NotImplementedError(KO_ERROR_TEXT("Cannot create a new Adapter; use _bleio.adapter;"));
}

static ko_obj_t bleio_adapter_get_enabled(ko_obj_t self) {
    return ko_obj_new_bool(common_hal_bleio_adapter_get_enabled(as_adapter(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_enabled_obj, bleio_adapter_get_enabled);

// The value is taken by truthiness, so 0, None or an empty string disables the adapter just as
// False does.
static ko_obj_t bleio_adapter_set_enabled(ko_obj_t self, ko_obj_t value) {
    common_hal_bleio_adapter_set_enabled(as_adapter(self), ko_obj_is_true(value));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_enabled_obj, bleio_adapter_set_enabled);
static TW_DEFINE_PROPERTY_GETSET(bleio_adapter_enabled_obj, bleio_adapter_get_enabled_obj,
                                 bleio_adapter_set_enabled_obj);

// The host function is declared [[noreturn]], so reading the address always leaves by an
// exception, and no return statement is needed here.
static ko_obj_t bleio_adapter_get_address(ko_obj_t self) {
    common_hal_bleio_adapter_get_address(as_adapter(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_address_obj, bleio_adapter_get_address);

// As with the getter, the [[noreturn]] host call ends this function; the value is passed on
// unchecked.
static ko_obj_t bleio_adapter_set_address(ko_obj_t self, ko_obj_t value) {
    common_hal_bleio_adapter_set_address(as_adapter(self), value);
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_address_obj, bleio_adapter_set_address);
static TW_DEFINE_PROPERTY_GETSET(bleio_adapter_address_obj, bleio_adapter_get_address_obj,
                                 bleio_adapter_set_address_obj);

static ko_obj_t _bleio_adapter_get_name(ko_obj_t self) {
    return common_hal_bleio_adapter_get_name(as_adapter(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_name_obj, _bleio_adapter_get_name);

// A str name longer than the host takes is cut at its last whole character, so that it reads
// back; a bytes name is cut at the byte.
static ko_obj_t bleio_adapter_set_name(ko_obj_t self, ko_obj_t value) {
    const char *name = ko_obj_str_get_str(value);
    // Declared outside the if block because name may point into it until the host call below;
    // moved inside, it would leave name dangling. The extra byte holds the terminator.
    char cut[kMaxNameBytes + 1];
    if (ko_obj_is_str(value) && std::strlen(name) > kMaxNameBytes) {
        size_t n = kMaxNameBytes;
        // name[n] is the first byte to be dropped. While it is a UTF-8 continuation byte
        // (10xxxxxx), the cut would split a character, so n steps back to that character's lead
        // byte, which is dropped too. With 27 ASCII letters and then C3 A9, the length is 29:
        // name[28] is A9, n becomes 27, name[27] is C3, and 27 bytes are kept. The first read is
        // in bounds because the length exceeds 28.
        while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) {
            --n;
        }
        std::memcpy(cut, name, n);
        cut[n] = '\0';
        name = cut;
    }
    common_hal_bleio_adapter_set_name(as_adapter(self), name);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_name_obj, bleio_adapter_set_name);
static TW_DEFINE_PROPERTY_GETSET(bleio_adapter_name_obj, bleio_adapter_get_name_obj, bleio_adapter_set_name_obj);

static ko_obj_t bleio_adapter_start_advertising(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_adapter_obj_t *self = as_adapter(pos_args[0]);
    // These enumerators index args, so their order must match the rows of allowed_args; a row
    // added or moved in one has to be added or moved in the other.
    enum {
        ARG_data,
        ARG_scan_response,
        ARG_connectable,
        ARG_anonymous,
        ARG_timeout,
        ARG_interval,
        ARG_tx_power,
        ARG_directed_to
    };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_data, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_scan_response, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_connectable, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = true}},
        {KO_QSTR_anonymous, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_timeout, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_interval, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_tx_power, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_directed_to, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    // The adapter itself is pos_args[0] and has no row in allowed_args, so parsing starts one
    // argument later.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);

    ko_buffer_info_t data;
    // This first read refuses an object without a readable buffer before the interval is looked
    // at. Its pointer and length are replaced by the second read below.
    ko_get_buffer_raise(args[ARG_data].u_obj, &data, KO_BUFFER_READ);
    // Stays at length 0 when no scan response is given, which makes the extended-advertisement
    // check below pass and lets the host always receive a valid pointer to a descriptor.
    ko_buffer_info_t scan_response = {nullptr, 0, 0};
    if (args[ARG_scan_response].u_obj != ko_const_none) {
        ko_get_buffer_raise(args[ARG_scan_response].u_obj, &scan_response, KO_BUFFER_READ);
    }
    ko_float_t interval = interval_arg(args[ARG_interval].u_obj, KO_QSTR_interval);
    // Written as a negated "in range" test because comparisons with NaN are false, so NaN lands in
    // the error branch. Both ends are allowed. The limits in the message are separate strings and
    // must be changed together with the numbers.
    if (!(interval >= 0.02f && interval <= 10.24f)) {  // NaN too
        ko_raise_ValueError_varg(KO_ERROR_TEXT("interval must be in range %s-%s"), "0.02", "10.24");
    }
    // The conversion may have resized the data: it is taken again.
    ko_get_buffer_raise(args[ARG_data].u_obj, &data, KO_BUFFER_READ);
    if (args[ARG_scan_response].u_obj != ko_const_none) {
        ko_get_buffer_raise(args[ARG_scan_response].u_obj, &scan_response, KO_BUFFER_READ);
    }
    // Negative values have to be refused before the cast to uint32_t below, where -1 would become
    // 4294967295. Zero is accepted and is the default.
    ko_int_t timeout = ko_arg_validate_int_min(args[ARG_timeout].u_int, 0, KO_QSTR_timeout);
    bool connectable = args[ARG_connectable].u_bool;
    // Only the combination of all three is refused: 40 bytes of data with a scan response pass
    // when connectable is False, and 31 bytes pass either way. The lengths come from the second
    // buffer read, so they match what the host is given.
    if (data.len > kMaxLegacyData && connectable && scan_response.len > 0) {
        ko_raise_bleio_BluetoothError(
            KO_ERROR_TEXT("Cannot have scan responses for extended, connectable advertisements."));
    }
    const bleio_address_obj_t *directed_to = nullptr;
    if (args[ARG_directed_to].u_obj != ko_const_none) {
        // Tested before the type of directed_to, so a non-connectable call gets this error even if
        // the object is not an Address. directed_to stays null for an undirected advertisement.
        if (!connectable) {
            ko_raise_bleio_BluetoothError(KO_ERROR_TEXT("Only connectable advertisements can be directed"));
        }
        directed_to = static_cast<const bleio_address_obj_t *>(
            KO_OBJ_TO_PTR(ko_arg_validate_type(args[ARG_directed_to].u_obj, &bleio_address_type, KO_QSTR_directed_to)));
    }
    common_hal_bleio_adapter_start_advertising(self, connectable, args[ARG_anonymous].u_bool,
                                               static_cast<uint32_t>(timeout), interval, &data, &scan_response,
                                               args[ARG_tx_power].u_int, directed_to);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_advertising_obj, 1, bleio_adapter_start_advertising);

static ko_obj_t bleio_adapter_stop_advertising(ko_obj_t self) {
    common_hal_bleio_adapter_stop_advertising(as_adapter(self));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_advertising_obj, bleio_adapter_stop_advertising);

static ko_obj_t bleio_adapter_get_advertising(ko_obj_t self) {
    return ko_obj_new_bool(common_hal_bleio_adapter_get_advertising(as_adapter(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_advertising_obj, bleio_adapter_get_advertising);
static TW_DEFINE_PROPERTY_GET(bleio_adapter_advertising_obj, bleio_adapter_get_advertising_obj);

static ko_obj_t bleio_adapter_start_scan(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_adapter_obj_t *self = as_adapter(pos_args[0]);
    // Indexes into args; the order must match the rows of allowed_args below.
    enum {
        ARG_prefixes,
        ARG_buffer_size,
        ARG_extended,
        ARG_timeout,
        ARG_interval,
        ARG_window,
        ARG_minimum_rssi,
        ARG_active
    };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_prefixes, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_buffer_size, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 512}},
        {KO_QSTR_extended, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_timeout, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_interval, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_window, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_minimum_rssi, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = -80}},
        {KO_QSTR_active, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);

    // Both None and an explicit 0 end up as 0.0, which the comparison with the interval below
    // leaves out.
    ko_float_t timeout = 0.0f;
    if (args[ARG_timeout].u_obj != ko_const_none) {
        timeout = ko_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 0.0f, KO_QSTR_timeout);
    }
    ko_float_t interval = interval_arg(args[ARG_interval].u_obj, KO_QSTR_interval);
    if (!(interval >= 0.0025f && interval <= 40.959375f)) {  // NaN too
        ko_raise_ValueError_varg(KO_ERROR_TEXT("interval must be in range %s-%s"), "0.0025", "40.959375");
    }
    // Runs after the interval is known to be a number in range. With the default interval of 0.1
    // s, a timeout of 0.05 is refused, while 0 is let through.
    if (timeout != 0.0f && timeout < interval) {
        ko_raise_ValueError(KO_ERROR_TEXT("non-zero timeout must be >= interval"));
    }
    ko_float_t window = interval_arg(args[ARG_window].u_obj, KO_QSTR_window);
    // The negated comparison catches NaN and positive infinity, and isfinite adds negative
    // infinity, which would otherwise compare as below the interval. The default window is a fixed
    // 0.1 s and does not follow the interval: interval=0.05 without a window raises this error.
    if (!(window <= interval) || !std::isfinite(window)) {
        ko_raise_ValueError(KO_ERROR_TEXT("window must be <= interval"));
    }
    // Read after the last float conversion, so no such conversion can resize the buffer between
    // this read and the host call. Without prefixes the host gets a null pointer and length 0.
    ko_buffer_info_t prefixes = {nullptr, 0, 0};
    if (args[ARG_prefixes].u_obj != KO_OBJ_NULL) {
        ko_get_buffer_raise(args[ARG_prefixes].u_obj, &prefixes, KO_BUFFER_READ);
        // An empty buffer is exempt, since no byte of it will be read and its pointer need not
        // refer to the heap.
        if (prefixes.len != 0 && !gc_ptr_on_heap(prefixes.buf)) {
            ko_raise_ValueError(KO_ERROR_TEXT("Prefix buffer must be on the heap"));
        }
    }
    ko_int_t buffer_size = ko_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, KO_QSTR_buffer_size);
    return common_hal_bleio_adapter_start_scan(self, static_cast<const uint8_t *>(prefixes.buf), prefixes.len,
                                               args[ARG_extended].u_bool, buffer_size, timeout, interval, window,
                                               args[ARG_minimum_rssi].u_int, args[ARG_active].u_bool);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_scan_obj, 1, bleio_adapter_start_scan);

static ko_obj_t bleio_adapter_stop_scan(ko_obj_t self) {
    common_hal_bleio_adapter_stop_scan(as_adapter(self));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_scan_obj, bleio_adapter_stop_scan);

static ko_obj_t bleio_adapter_connect(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_adapter_obj_t *self = as_adapter(pos_args[0]);
    // Both arguments are required, and timeout must be given by keyword. The literal 2 in the
    // array and the parse call has to grow with this enum and the table.
    enum { ARG_address, ARG_timeout };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_address, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_timeout, KO_ARG_REQUIRED | KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    auto *address = static_cast<bleio_address_obj_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(args[ARG_address].u_obj, &bleio_address_type, KO_QSTR_address)));
    // Zero is accepted here and handed to the host unchanged, as no lower bound other than 0 is
    // applied.
    ko_float_t timeout = ko_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 0.0f, KO_QSTR_timeout);
    return common_hal_bleio_adapter_connect(self, address, timeout);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_connect_obj, 1, bleio_adapter_connect);

static ko_obj_t bleio_adapter_get_connected(ko_obj_t self) {
    return ko_obj_new_bool(common_hal_bleio_adapter_get_connected(as_adapter(self)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_connected_obj, bleio_adapter_get_connected);
static TW_DEFINE_PROPERTY_GET(bleio_adapter_connected_obj, bleio_adapter_get_connected_obj);

// Returns the host's object as it is, unlike the connected property, which wraps a bool.
static ko_obj_t bleio_adapter_get_connections(ko_obj_t self) {
    return common_hal_bleio_adapter_get_connections(as_adapter(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_connections_obj, bleio_adapter_get_connections);
static TW_DEFINE_PROPERTY_GET(bleio_adapter_connections_obj, bleio_adapter_get_connections_obj);

// Ends in a [[noreturn]] host call, so a script calling it always sees an exception.
static ko_obj_t bleio_adapter_erase_bonding(ko_obj_t self) {
    common_hal_bleio_adapter_erase_bonding(as_adapter(self));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_erase_bonding_obj, bleio_adapter_erase_bonding);

// Maps script-visible names to the objects defined above. enabled, address and name carry a
// setter; advertising, connected and connections have only a getter. A new method needs its row
// here to be reachable from scripts.
static const ko_rom_map_elem_t bleio_adapter_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_enabled), KO_ROM_PTR(&bleio_adapter_enabled_obj)},
    {KO_ROM_QSTR(KO_QSTR_address), KO_ROM_PTR(&bleio_adapter_address_obj)},
    {KO_ROM_QSTR(KO_QSTR_name), KO_ROM_PTR(&bleio_adapter_name_obj)},
    {KO_ROM_QSTR(KO_QSTR_start_advertising), KO_ROM_PTR(&bleio_adapter_start_advertising_obj)},
    {KO_ROM_QSTR(KO_QSTR_stop_advertising), KO_ROM_PTR(&bleio_adapter_stop_advertising_obj)},
    {KO_ROM_QSTR(KO_QSTR_advertising), KO_ROM_PTR(&bleio_adapter_advertising_obj)},
    {KO_ROM_QSTR(KO_QSTR_start_scan), KO_ROM_PTR(&bleio_adapter_start_scan_obj)},
    {KO_ROM_QSTR(KO_QSTR_stop_scan), KO_ROM_PTR(&bleio_adapter_stop_scan_obj)},
    {KO_ROM_QSTR(KO_QSTR_connect), KO_ROM_PTR(&bleio_adapter_connect_obj)},
    {KO_ROM_QSTR(KO_QSTR_connected), KO_ROM_PTR(&bleio_adapter_connected_obj)},
    {KO_ROM_QSTR(KO_QSTR_connections), KO_ROM_PTR(&bleio_adapter_connections_obj)},
    {KO_ROM_QSTR(KO_QSTR_erase_bonding), KO_ROM_PTR(&bleio_adapter_erase_bonding_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_adapter_locals_dict, bleio_adapter_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(bleio_adapter_type, KO_QSTR_Adapter, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         bleio_adapter_make_new, locals_dict, &bleio_adapter_locals_dict);
