// _bleio.Attribute: the security-mode constants of attribute permissions, and the checks the
// attribute kinds share.
#pragma once

#include "py/obj.h"
#include "shared-module/_bleio/Attribute.h"

extern const ko_obj_type_t bleio_attribute_type;

// Returns for the seven valid modes; otherwise ValueError naming security_mode.
void common_hal_bleio_attribute_security_mode_check_valid(bleio_attribute_security_mode_t security_mode);

// A permission argument: its low byte, checked.
bleio_attribute_security_mode_t bleio_attribute_permission(ko_int_t value);

// The initial value of a characteristic or descriptor into bufinfo: None stands for max_length
// zero bytes when fixed_length (and max_length > 0), else for no bytes; the length must be
// max_length exactly with fixed_length, at most max_length otherwise.
// Prints "Name(UUID(...))", or the text for an attribute without a UUID.
struct bleio_uuid_obj_t;
void bleio_attribute_print(const ko_print_t *print, const char *name, const char *unregistered, bleio_uuid_obj_t *uuid,
                           ko_print_kind_t kind);

void bleio_attribute_initial_value(ko_obj_t initial_value, bool fixed_length, ko_int_t max_length,
                                   ko_buffer_info_t *bufinfo);
