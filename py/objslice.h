// Slice objects: three object words kept as given and resolved against a length on use.
#pragma once

#include "py/obj.h"
#include "py/sequence.h"

struct ko_obj_slice_t {
    ko_obj_base_t base;
    ko_obj_t start;
    ko_obj_t stop;
    ko_obj_t step;
};

extern const ko_obj_type_t ko_type_slice;

ko_obj_t ko_obj_new_slice(ko_obj_t ostart, ko_obj_t ostop, ko_obj_t ostep);
// The slice with its bounds and step as the ints they convert to, when a conversion would run
// Python code (see ko_obj_plain_int); the slice itself otherwise.
ko_obj_t ko_obj_slice_plain(ko_obj_t self_in);
// Start, stop and step for a sequence of length; stop is exclusive for both step signs.
void ko_obj_slice_indices(ko_obj_t self_in, ko_int_t length, ko_bound_slice_t *result);
