// Ranges: arithmetic progressions of machine integers, never expanded.
#pragma once

#include "py/obj.h"

struct ko_obj_range_t {
    ko_obj_base_t base;
    ko_int_t start;
    ko_int_t stop;
    ko_int_t step;
};

extern const ko_obj_type_t ko_type_range;
extern const ko_obj_type_t ko_type_range_it;

ko_obj_t ko_obj_new_range_iterator(ko_int_t cur, ko_int_t stop, ko_int_t step, ko_obj_iter_buf_t *iter_buf);
