// _bleio.Attribute's security-mode constants and the checks and printing the attribute kinds share.
#include "shared-bindings/_bleio/Attribute.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/UUID.h"

// Turns script arguments for attributes into checked values and prints attributes by their UUID. A
// characteristic passes each permission through the first function, then its initial value through
// the second, before it allocates anything. Only the low byte of a permission counts, so 0x101 is
// checked as 0x01. The type itself carries nothing but the security modes as class constants.
bleio_attribute_security_mode_t bleio_attribute_permission(ko_int_t value) {
    auto mode = static_cast<bleio_attribute_security_mode_t>(value & 0xFF);
    common_hal_bleio_attribute_security_mode_check_valid(mode);
    return mode;
}

// max_length must not be negative, because it is cast to an unsigned type below; callers check
// that first.
void bleio_attribute_initial_value(ko_obj_t initial_value, bool fixed_length, ko_int_t max_length,
                                   ko_buffer_info_t *bufinfo) {
    if (initial_value == ko_const_none) {
        initial_value = fixed_length && max_length > 0 ? ko_obj_new_bytes_of_zeros(static_cast<size_t>(max_length))
                                                       : ko_const_empty_bytes;
    }
    ko_get_buffer_raise(initial_value, bufinfo, KO_BUFFER_READ);
    if (fixed_length) {
        // With a max_length of 4, a two-byte value is refused here but accepted by the branch
        // below.
        ko_arg_validate_length(bufinfo->len, static_cast<ko_uint_t>(max_length), KO_QSTR_initial_value);
    } else {
        ko_arg_validate_length_max(bufinfo->len, static_cast<ko_uint_t>(max_length), KO_QSTR_initial_value);
    }
}

void bleio_attribute_print(const ko_print_t *print, const char *name, const char *unregistered, bleio_uuid_obj_t *uuid,
                           ko_print_kind_t kind) {
    // A null UUID is an expected state, so the caller's fixed text is printed and bleio_uuid_print
    // is never reached with null.
    if (uuid == nullptr) {
        ko_print_str(print, unregistered);
        return;
    }
    ko_printf(print, "%s(", name);
    bleio_uuid_print(print, KO_OBJ_FROM_PTR(uuid), kind);
    ko_print_str(print, ")");
}

static const ko_rom_map_elem_t bleio_attribute_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_NO_ACCESS), KO_ROM_INT(SECURITY_MODE_NO_ACCESS)},
    {KO_ROM_QSTR(KO_QSTR_OPEN), KO_ROM_INT(SECURITY_MODE_OPEN)},
    {KO_ROM_QSTR(KO_QSTR_ENCRYPT_NO_MITM), KO_ROM_INT(SECURITY_MODE_ENC_NO_MITM)},
    {KO_ROM_QSTR(KO_QSTR_ENCRYPT_WITH_MITM), KO_ROM_INT(SECURITY_MODE_ENC_WITH_MITM)},
    {KO_ROM_QSTR(KO_QSTR_LESC_ENCRYPT_WITH_MITM), KO_ROM_INT(SECURITY_MODE_LESC_ENC_WITH_MITM)},
    {KO_ROM_QSTR(KO_QSTR_SIGNED_NO_MITM), KO_ROM_INT(SECURITY_MODE_SIGNED_NO_MITM)},
    {KO_ROM_QSTR(KO_QSTR_SIGNED_WITH_MITM), KO_ROM_INT(SECURITY_MODE_SIGNED_WITH_MITM)},
};
static KO_DEFINE_CONST_DICT(bleio_attribute_locals_dict, bleio_attribute_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(bleio_attribute_type, KO_QSTR_Attribute, KO_TYPEFLAG_NONE, locals_dict,
                         &bleio_attribute_locals_dict);
