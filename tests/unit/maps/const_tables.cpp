/*
 * Defines constant key-value tables and wraps them as dicts and a map, with no code of its own to
 * run.
 */
#include "const_tables.h"

const ko_obj_base_t const_marker_obj = {&ko_type_dict};

const ko_rom_map_elem_t const_names_table[3] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_korin)},
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_INT(42)},
    {KO_ROM_QSTR(KO_QSTR_map), KO_ROM_PTR(&const_marker_obj)},
};
KO_DEFINE_CONST_DICT(const_names_dict, const_names_table);
// Shares its table with const_names_dict.
KO_DEFINE_CONST_MAP(const_names_map, const_names_table);

const ko_rom_map_elem_t const_codes_table[2] = {
    {KO_ROM_INT(2), KO_ROM_QSTR(KO_QSTR_start)},
    {KO_ROM_INT(-5), KO_ROM_QSTR(KO_QSTR_stop)},
};
// These keys are the integers 2 and -5, not qstrs.
KO_DEFINE_CONST_DICT_ANY_KEYS(const_codes_dict, const_codes_table);
