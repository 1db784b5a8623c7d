// Enum values: the members of a native enumeration as constant objects of a Python type, one per
// value, so members compare by identity.
#pragma once

#include <cstdint>

#include "py/map.h"
#include "py/obj.h"
#include "py/print.h"

struct tw_enum_obj_t {
    ko_obj_base_t base;
    int16_t value;
    int16_t name;
};

static_assert(sizeof(tw_enum_obj_t) == 8, "an enum member is two words");

// The member of the enum type with that value, or None.
ko_obj_t tw_enum_find(const ko_obj_type_t *type, int value);
// The value of a member of exactly that type; anything else raises the TypeError naming arg_name.
int tw_enum_value(const ko_obj_type_t *type, ko_obj_t obj, qstr arg_name);
// Prints module.Type.MEMBER whatever the kind.
void tw_enum_obj_print_helper(uint16_t module, const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);

// An enum type is defined from its members and a table of them in value order, all constant:
//     extern const ko_obj_type_t mcu_reset_reason_type;
//     TW_MAKE_ENUM_VALUE(mcu_reset_reason_type, reset_reason_POWER_ON_obj, 0, <name of POWER_ON>);
//     ...
//     static const ko_rom_map_elem_t mcu_reset_reason_locals_table[] = {
//         TW_MAKE_ENUM_MAP_ENTRY(<name of POWER_ON>, reset_reason_POWER_ON_obj),
//         ...
//     };
//     TW_MAKE_ENUM_TYPE(mcu_reset_reason, <module name>, <type name>);
// which defines mcu_reset_reason_print, mcu_reset_reason_locals_dict and mcu_reset_reason_type.
// The type's locals dict holds the members and nothing else: lookups read every value as a member.
#define TW_MAKE_ENUM_VALUE(enum_type, sym, value_, name_qstr)                                                          \
    extern const tw_enum_obj_t sym;                                                                                    \
    const tw_enum_obj_t sym = {{&(enum_type)}, (value_), (name_qstr)}

#define TW_MAKE_ENUM_MAP_ENTRY(name_qstr, sym)                                                                         \
    { KO_ROM_QSTR(name_qstr), KO_ROM_PTR(&(sym)) }

#define TW_MAKE_ENUM_TYPE(prefix, module_qstr, name_qstr)                                                              \
    void prefix##_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {                             \
        tw_enum_obj_print_helper((module_qstr), print, self_in, kind);                                                 \
    }                                                                                                                  \
    KO_DEFINE_CONST_DICT(prefix##_locals_dict, prefix##_locals_table);                                                 \
    KO_DEFINE_CONST_OBJ_TYPE(prefix##_type, (name_qstr), KO_TYPEFLAG_NONE, print, prefix##_print, locals_dict,         \
                             &prefix##_locals_dict)
