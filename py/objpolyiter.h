// Iterators whose first field after the header is their own next-item function.
#pragma once

#include "py/obj.h"

struct ko_obj_polymorph_iter_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
};

extern const ko_obj_type_t ko_type_polymorph_iter;

// The same with a finaliser that the collector runs (as __del__) before it reclaims the iterator.
struct ko_obj_polymorph_iter_with_finaliser_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_fun_1_t finaliser;
};

extern const ko_obj_type_t ko_type_polymorph_iter_with_finaliser;
