// Native enumerations: a member found by its value, a member's value taken, a member printed as module.Type.NAME.
#include "py/enum.h"

#include "py/argcheck.h"

// Converts between enum members and their integers, and prints members. The search is linear over
// the type's locals dict and the first match wins; a type without that dict gives None, just like
// a value not found.
ko_obj_t tw_enum_find(const ko_obj_type_t *type, int value) {
    if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        const ko_map_t *map = &static_cast<const ko_obj_dict_t *>(KO_OBJ_TYPE_GET_SLOT(type, locals_dict))->map;
        for (size_t i = 0; i < map->used; ++i) {
            const tw_enum_obj_t *member = static_cast<const tw_enum_obj_t *>(KO_OBJ_TO_PTR(map->table[i].value));
            if (member->value == value) {
                return KO_OBJ_FROM_PTR(member);
            }
        }
    }
    return ko_const_none;
}

int tw_enum_value(const ko_obj_type_t *type, ko_obj_t obj, qstr arg_name) {
    // Must come before the cast, which reads the object as a member without looking at its type.
    ko_arg_validate_type(obj, type, arg_name);
    return static_cast<const tw_enum_obj_t *>(KO_OBJ_TO_PTR(obj))->value;
}

void tw_enum_obj_print_helper(uint16_t module, const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    const tw_enum_obj_t *self = static_cast<const tw_enum_obj_t *>(KO_OBJ_TO_PTR(self_in));
    // The name is held signed; going through uint16_t keeps 40000, stored as -25536, from turning
    // into a huge qstr.
    ko_printf(print, "%q.%q.%q", static_cast<qstr>(module), static_cast<qstr>(self->base.type->name),
              static_cast<qstr>(static_cast<uint16_t>(self->name)));
}
