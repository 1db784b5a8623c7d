// _bleio.ScanEntry's properties and its search of the advertisement's records.
#include "shared-bindings/_bleio/ScanEntry.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

// Gives Python a read-only view of one advertising report. Each accessor unwraps the object, asks
// the matching common_hal function and converts the answer to a Python value; nothing can be set.
// The one method, matches, also takes a buffer of prefixes and leaves the comparison itself to the
// common_hal code.
static bleio_scanentry_obj_t *as_entry(ko_obj_t o) {
    return static_cast<bleio_scanentry_obj_t *>(tw_native_obj(o, &bleio_scanentry_type));
}

// self is unwrapped before the other arguments are parsed, so a wrong receiver is reported first.
// The prefixes are passed on as raw bytes with their length, without any check of their layout; an
// empty buffer therefore arrives as length 0.
static ko_obj_t bleio_scanentry_matches(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_scanentry_obj_t *self = as_entry(pos_args[0]);
    enum { ARG_prefixes, ARG_match_all };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_prefixes, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_match_all, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    ko_buffer_info_t prefixes;
    ko_get_buffer_raise(args[ARG_prefixes].u_obj, &prefixes, KO_BUFFER_READ);
    return ko_obj_new_bool(common_hal_bleio_scanentry_matches(self, static_cast<const uint8_t *>(prefixes.buf),
                                                              prefixes.len, args[ARG_match_all].u_bool));
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_scanentry_matches_obj, 1, bleio_scanentry_matches);

static ko_obj_t bleio_scanentry_get_address(ko_obj_t self_in) {
    // The common_hal function already returns a Python object, so no conversion is needed, and the
    // same holds for the advertisement bytes.
    return common_hal_bleio_scanentry_get_address(as_entry(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_address_obj, bleio_scanentry_get_address);
static TW_DEFINE_PROPERTY_GET(bleio_scanentry_address_obj, bleio_scanentry_get_address_obj);

static ko_obj_t scanentry_get_advertisement_bytes(ko_obj_t self_in) {
    return common_hal_bleio_scanentry_get_advertisement_bytes(as_entry(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_advertisement_bytes_obj, scanentry_get_advertisement_bytes);
static TW_DEFINE_PROPERTY_GET(bleio_scanentry_advertisement_bytes_obj, bleio_scanentry_get_advertisement_bytes_obj);

static ko_obj_t scanentry_get_rssi(ko_obj_t self_in) {
    // The port value is an int8_t, from -128 to 127, so it fits a small integer and needs no heap
    // allocation.
    return ko_obj_new_small_int(common_hal_bleio_scanentry_get_rssi(as_entry(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_rssi_obj, scanentry_get_rssi);
static TW_DEFINE_PROPERTY_GET(bleio_scanentry_rssi_obj, bleio_scanentry_get_rssi_obj);

// The port's C++ bool has to become a Python bool object; scan_response does the same.
static ko_obj_t scanentry_get_connectable(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_bleio_scanentry_get_connectable(as_entry(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_connectable_obj, scanentry_get_connectable);
static TW_DEFINE_PROPERTY_GET(bleio_scanentry_connectable_obj, bleio_scanentry_get_connectable_obj);

static ko_obj_t scanentry_get_scan_response(ko_obj_t self_in) {
    return ko_obj_new_bool(common_hal_bleio_scanentry_get_scan_response(as_entry(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_scanentry_get_scan_response_obj, scanentry_get_scan_response);
static TW_DEFINE_PROPERTY_GET(bleio_scanentry_scan_response_obj, bleio_scanentry_get_scan_response_obj);

// Every entry but matches is a property with a getter only, so assigning to one from Python fails.
static const ko_rom_map_elem_t bleio_scanentry_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_address), KO_ROM_PTR(&bleio_scanentry_address_obj)},
    {KO_ROM_QSTR(KO_QSTR_advertisement_bytes), KO_ROM_PTR(&bleio_scanentry_advertisement_bytes_obj)},
    {KO_ROM_QSTR(KO_QSTR_rssi), KO_ROM_PTR(&bleio_scanentry_rssi_obj)},
    {KO_ROM_QSTR(KO_QSTR_connectable), KO_ROM_PTR(&bleio_scanentry_connectable_obj)},
    {KO_ROM_QSTR(KO_QSTR_scan_response), KO_ROM_PTR(&bleio_scanentry_scan_response_obj)},
    {KO_ROM_QSTR(KO_QSTR_matches), KO_ROM_PTR(&bleio_scanentry_matches_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_scanentry_locals_dict, bleio_scanentry_locals_dict_table);

// No make_new slot is given, so Python code cannot build an entry by calling the type. The
// accessors flag makes the lookup run the getters instead of handing back the property objects.
KO_DEFINE_CONST_OBJ_TYPE(bleio_scanentry_type, KO_QSTR_ScanEntry, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict,
                         &bleio_scanentry_locals_dict);
