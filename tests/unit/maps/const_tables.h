// Constant dicts and maps built by the table macros, kept in a source of their own so that a test
// can show the object file carries no start-up code for them.
#pragma once

#include "py/map.h"

extern const ko_obj_base_t const_marker_obj;
extern const ko_rom_map_elem_t const_names_table[3];
extern const ko_obj_dict_t const_names_dict;
extern const ko_map_t const_names_map;
extern const ko_rom_map_elem_t const_codes_table[2];
extern const ko_obj_dict_t const_codes_dict;
