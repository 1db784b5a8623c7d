// _bleio.UUID(): from an int, a hyphenated string or 16 bytes; comparison, hashing and printing.
#include "shared-bindings/_bleio/UUID.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "shared-bindings/util.h"

// Builds UUIDs from Python values and compares, hashes, packs and prints them. Full UUIDs are held
// least significant byte first, with the 16-bit value in bytes 12 and 13. The constructor splits
// that value out of the array and gives both parts to the port. Hashing, mixed-size comparison and
// printing later read the stored uuid128 field directly, so it must contain the complete UUID,
// with the value back in its place.
static bleio_uuid_obj_t *as_uuid(ko_obj_t o) {
    return static_cast<bleio_uuid_obj_t *>(tw_native_obj(o, &bleio_uuid_type));
}

// The hyphenated string form into bytes 15 down to 0; false for any other form.
static bool parse_uuid_string(const char *s, size_t len, uint8_t uuid128[16]) {
    // The exact length is checked first, which keeps every s[i] and s[i + 1] below within the
    // string: 32 hex digits make 16 bytes, plus 4 hyphens.
    if (len != 36) {
        return false;
    }
    // The text starts with the most significant byte, so filling runs downwards. A string
    // beginning "0000180d-" puts 00 in bytes 15 and 14, 0x18 in byte 13 and 0x0d in byte 12.
    int byte = 15;
    for (size_t i = 0; i < 36;) {
        // Every group between hyphens has an even number of digits, so a pair of digits cannot
        // straddle a hyphen.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') {
                return false;
            }
            ++i;
            continue;
        }
        if (!unichar_isxdigit(static_cast<unsigned char>(s[i])) ||
            !unichar_isxdigit(static_cast<unsigned char>(s[i + 1]))) {
            // Earlier bytes may already be written at this point, so the output is meaningful only
            // when the result is true.
            return false;
        }
        uuid128[byte--] = static_cast<uint8_t>(unichar_xdigit_value(static_cast<unsigned char>(s[i])) << 4 |
                                               unichar_xdigit_value(static_cast<unsigned char>(s[i + 1])));
        i += 2;
    }
    return true;
}

static ko_obj_t bleio_uuid_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    ko_obj_t value = args[0];
    uint8_t uuid128[16];
    ko_int_t uuid16;
    bool full = true;
    ko_buffer_info_t bufinfo;
    if (ko_obj_is_small_int(value) || ko_obj_is_exact_type(value, &ko_type_int)) {
        // The range check admits 0 to 0xFFFF, so a larger integer is refused instead of being cut
        // down to 16 bits.
        uuid16 = ko_arg_validate_int_range(ko_obj_get_int(value), 0, 0xFFFF, KO_QSTR_value);
        full = false;
    } else if (ko_obj_is_str(value)) {
        size_t len;
        const char *s = ko_obj_str_get_data_no_check(value, &len);
        if (!parse_uuid_string(s, len, uuid128)) {
            ko_raise_ValueError(KO_ERROR_TEXT("UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"));
        }
    } else if (ko_get_buffer(value, &bufinfo, KO_BUFFER_READ)) {
        // A buffer must have exactly 16 bytes. They are taken as they stand, least significant
        // first, which is the reverse of the order in the string form.
        ko_arg_validate_length(bufinfo.len, 16, KO_QSTR_value);
        std::memcpy(uuid128, bufinfo.buf, 16);
    } else {
        ko_raise_ValueError(KO_ERROR_TEXT("UUID value is not str, int or byte buffer"));
    }
    if (full) {
        // The 16-bit value is lifted out and its place zeroed, so the port gets the value and the
        // surrounding 128-bit pattern separately. With byte 12 as 0x0d and byte 13 as 0x18 the
        // result is 0x180d.
        uuid16 = uuid128[12] | (uuid128[13] << 8);
        uuid128[12] = 0;
        uuid128[13] = 0;
    }
    bleio_uuid_obj_t *self = ko_obj_malloc(bleio_uuid_obj_t, &bleio_uuid_type);
    // A null pattern tells the port that only a 16-bit UUID was given; uuid128 is uninitialised in
    // that case and must not be passed.
    common_hal_bleio_uuid_construct(self, uuid16, full ? uuid128 : nullptr);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t bleio_uuid_get_uuid16(ko_obj_t self_in) {
    return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_bleio_uuid_get_uuid16(as_uuid(self_in))));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_uuid16_obj, bleio_uuid_get_uuid16);
static TW_DEFINE_PROPERTY_GET(bleio_uuid_uuid16_obj, bleio_uuid_get_uuid16_obj);

static ko_obj_t bleio_uuid_get_uuid128(ko_obj_t self_in) {
    bleio_uuid_obj_t *self = as_uuid(self_in);
    // A 16-bit UUID raises AttributeError, so to Python code the uuid128 attribute appears to be
    // absent.
    if (common_hal_bleio_uuid_get_size(self) != 128) {
        ko_raise_AttributeError(KO_ERROR_TEXT("not a 128-bit UUID"));
    }
    uint8_t uuid128[16];
    common_hal_bleio_uuid_get_uuid128(self, uuid128);
    return ko_obj_new_bytes(uuid128, 16);
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_uuid128_obj, bleio_uuid_get_uuid128);
static TW_DEFINE_PROPERTY_GET(bleio_uuid_uuid128_obj, bleio_uuid_get_uuid128_obj);

static ko_obj_t bleio_uuid_get_size(ko_obj_t self_in) {
    return ko_obj_new_small_int(static_cast<ko_int_t>(common_hal_bleio_uuid_get_size(as_uuid(self_in))));
}
static KO_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_size_obj, bleio_uuid_get_size);
static TW_DEFINE_PROPERTY_GET(bleio_uuid_size_obj, bleio_uuid_get_size_obj);

static ko_obj_t bleio_uuid_pack_into(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    bleio_uuid_obj_t *self = as_uuid(pos_args[0]);
    enum { ARG_buffer, ARG_offset };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_buffer, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_offset, KO_ARG_KW_ONLY | KO_ARG_INT, {.u_int = 0}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[ARG_buffer].u_obj, &bufinfo, KO_BUFFER_WRITE);
    // An offset equal to the buffer length passes here but fails the next check, since no bytes
    // remain. This check must come first: a larger offset would make the subtraction below wrap to
    // a huge length.
    ko_int_t offset =
        ko_arg_validate_int_range(args[ARG_offset].u_int, 0, static_cast<ko_int_t>(bufinfo.len), KO_QSTR_offset);
    // The size is in bits, so dividing by 8 gives 2 or 16 bytes. For a 128-bit UUID in a 20-byte
    // buffer, offset 4 leaves 16 bytes and passes, while offset 5 leaves 15 and raises.
    ko_arg_validate_length_min(static_cast<ko_uint_t>(bufinfo.len - offset), common_hal_bleio_uuid_get_size(self) / 8,
                               KO_QSTR_buffer);
    common_hal_bleio_uuid_pack_into(self, static_cast<uint8_t *>(bufinfo.buf) + offset);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(bleio_uuid_pack_into_obj, 1, bleio_uuid_pack_into);

// A 128-bit UUID in the base form equals the 16-bit UUID of its value, so it hashes as that value.
static ko_obj_t bleio_uuid_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    if (op != KO_UNARY_OP_HASH) {
        // KO_OBJ_NULL tells the runtime that the operator is not supported.
        return KO_OBJ_NULL;
    }
    const uint8_t *b = as_uuid(self_in)->uuid128;
    // Bytes 12 and 13 are left out of the comparison because they carry the value; the other
    // fourteen must match. A UUID holding 0x180d there hashes to 6157 whether it was made from the
    // integer or from the full form.
    bool base_form = std::memcmp(b, bleio_uuid_base, 12) == 0 && b[14] == 0 && b[15] == 0;
    if (base_form) {
        return ko_obj_new_small_int(b[12] | (b[13] << 8));
    }
    // Other UUIDs hash to the sum of their eight 16-bit words, at most 8 * 65535 = 524280, which
    // fits a small integer. Different UUIDs may share a sum; equality tells them apart.
    ko_int_t sum = 0;
    for (int i = 0; i < 16; i += 2) {
        sum += b[i] | (b[i + 1] << 8);
    }
    return ko_obj_new_small_int(sum);
}

// Only equality is handled. This must stay in step with the hash above: UUIDs that compare equal
// here have to hash alike, or dictionary and set lookups would miss them.
static ko_obj_t bleio_uuid_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op != KO_BINARY_OP_EQUAL) {
        return KO_OBJ_NULL;
    }
    // Any other type compares as unequal instead of raising, and the exact test also makes the
    // cast of the right-hand side valid.
    if (!ko_obj_is_exact_type(rhs_in, &bleio_uuid_type)) {
        return ko_const_false;
    }
    bleio_uuid_obj_t *lhs = as_uuid(lhs_in), *rhs = as_uuid(rhs_in);
    // Two short UUIDs are compared by value alone. If either is 128-bit, all 16 bytes are
    // compared, which lets a 16-bit UUID equal its full form, provided its uuid128 field holds the
    // expanded bytes.
    if (lhs->size == 16 && rhs->size == 16) {
        return ko_obj_new_bool(common_hal_bleio_uuid_get_uuid16(lhs) == common_hal_bleio_uuid_get_uuid16(rhs));
    }
    return ko_obj_new_bool(std::memcmp(lhs->uuid128, rhs->uuid128, 16) == 0);
}

// The output is in the form of a constructor call. The short form is padded to four digits, so
// 0x2a prints as UUID(0x002a).
void bleio_uuid_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    bleio_uuid_obj_t *self = as_uuid(self_in);
    const uint8_t *b = self->uuid128;
    if (self->size == 16) {
        ko_printf(print, "UUID(0x%04x)", static_cast<unsigned>(common_hal_bleio_uuid_get_uuid16(self)));
        return;
    }
    // Bytes are printed from 15 down to 0, mirroring parse_uuid_string, so the quoted text can be
    // passed back to UUID() to get the same bytes.
    ko_printf(print, "UUID('%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x')", b[15], b[14],
              b[13], b[12], b[11], b[10], b[9], b[8], b[7], b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
}

static const ko_rom_map_elem_t bleio_uuid_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_uuid16), KO_ROM_PTR(&bleio_uuid_uuid16_obj)},
    {KO_ROM_QSTR(KO_QSTR_uuid128), KO_ROM_PTR(&bleio_uuid_uuid128_obj)},
    {KO_ROM_QSTR(KO_QSTR_size), KO_ROM_PTR(&bleio_uuid_size_obj)},
    {KO_ROM_QSTR(KO_QSTR_pack_into), KO_ROM_PTR(&bleio_uuid_pack_into_obj)},
};
static KO_DEFINE_CONST_DICT(bleio_uuid_locals_dict, bleio_uuid_locals_dict_table);

// The unary_op and binary_op slots connect hashing and equality to the type; without them the
// runtime would not use the rules above for dictionary keys.
KO_DEFINE_CONST_OBJ_TYPE(bleio_uuid_type, KO_QSTR_UUID, KO_TYPEFLAG_SPECIAL_ACCESSORS, print, bleio_uuid_print,
                         make_new, bleio_uuid_make_new, locals_dict, &bleio_uuid_locals_dict, unary_op,
                         bleio_uuid_unary_op, binary_op, bleio_uuid_binary_op);
