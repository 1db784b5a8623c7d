// msgpack.ExtType: an extension type code and its payload.
#pragma once

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    ko_obj_base_t base;
    int32_t code;
    ko_obj_t data;
};

extern const ko_obj_type_t mod_msgpack_exttype_type;

// A new ExtType holding code and data unchecked (the decoder's codes run from -128 to 127).
ko_obj_t mod_msgpack_exttype_new(int32_t code, ko_obj_t data);
