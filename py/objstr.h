// str and bytes objects.
#pragma once

#include "py/obj.h"

struct ko_obj_str_t {
    ko_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

extern const ko_obj_type_t ko_type_bytes;

// A new str of the given bytes (copied); the text must be valid UTF-8.
ko_obj_t ko_obj_new_str(const char *data, size_t len);
ko_obj_t ko_obj_new_str_copy(const ko_obj_type_t *type, const uint8_t *data, size_t len);
const char *ko_obj_str_get_data_no_check(ko_obj_t self_in, size_t *len);

bool ko_obj_str_equal(ko_obj_t s1, ko_obj_t s2);
ko_obj_t ko_obj_str_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);
// True for a name word or an object of exactly the str type.
inline bool ko_obj_is_str(ko_const_obj_t o) { return ko_obj_is_qstr(o) || ko_obj_is_exact_type(o, &ko_type_str); }
// The interned string of a str or bytes object's text; TypeError for anything else.
ko_obj_t ko_obj_str_intern_checked(ko_obj_t obj);
