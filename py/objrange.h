// Ranges: arithmetic progressions of machine integers, never expanded.
#pragma once

#include "py/obj.h"

struct ko_obj_range_t {
    ko_obj_base_t base;
    ko_int_t start;
    ko_int_t stop;
    ko_int_t step;
};

struct ko_obj_range_it_t {
    ko_obj_base_t base;
    ko_int_t cur;
    ko_int_t stop;
    ko_int_t step;
};
static_assert(sizeof(ko_obj_range_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

extern const ko_obj_type_t ko_type_range;
extern const ko_obj_type_t ko_type_range_it;

// The next value of a range iterator, or false at its end. A step past the machine range ends the
// iteration instead of wrapping around.
inline bool ko_range_it_next(ko_obj_range_it_t *o, ko_int_t *value) {
    const ko_int_t cur = o->cur;
    const ko_int_t stop = o->stop;
    const ko_int_t step = o->step;
    if ((step > 0 && cur < stop) || (step < 0 && cur > stop)) {
        *value = cur;
        ko_int_t next;
        o->cur = __builtin_add_overflow(cur, step, &next) ? stop : next;
        return true;
    }
    return false;
}

ko_obj_t ko_obj_new_range_iterator(ko_int_t cur, ko_int_t stop, ko_int_t step, ko_obj_iter_buf_t *iter_buf);
