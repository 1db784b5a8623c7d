// Helpers shared by the sequence types: repetition, slice resolution and extraction, ordering
// comparisons of byte strings and item arrays, search and count.
#pragma once

#include <cstring>

#include "py/obj.h"
#include "py/vstr.h"

struct ko_bound_slice_t {
    ko_int_t start;
    ko_int_t stop;
    ko_int_t step;
};

// The item count len * times; OverflowError "small int overflow" when it leaves the signed
// 32-bit range.
size_t ko_seq_multiply_len(size_t item_sz, size_t len);
// times copies of the len * item_sz bytes at items, written one after another to dest.
void ko_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
// Resolves slice against len and turns a negative step's stop inclusive; true when step is 1,
// and then [start, stop) is a contiguous run with stop >= start.
bool ko_seq_get_fast_slice_indexes(size_t len, ko_obj_t slice, ko_bound_slice_t *indexes);
// A new list of the items selected by indexes as left by ko_seq_get_fast_slice_indexes.
ko_obj_t ko_seq_extract_slice(const ko_obj_t *seq, ko_bound_slice_t *indexes);
bool ko_seq_cmp_bytes(ko_uint_t op, const byte *data1, size_t len1, const byte *data2, size_t len2);
bool ko_seq_cmp_objs(ko_uint_t op, const ko_obj_t *items1, size_t len1, const ko_obj_t *items2, size_t len2);
// Copies n object words; the short runs most lists and tuples are made of go without a call.
inline void ko_seq_copy_items(ko_obj_t *dest, const ko_obj_t *src, size_t n) {
    switch (n) {
        case 4: dest[3] = src[3]; [[fallthrough]];
        case 3: dest[2] = src[2]; [[fallthrough]];
        case 2: dest[1] = src[1]; [[fallthrough]];
        case 1: dest[0] = src[0]; [[fallthrough]];
        case 0: break;
        default: std::memcpy(dest, src, n * sizeof(ko_obj_t));
    }
}

// ko_obj_equal(item, value) for the searches. Two small ints are equal only as one word, and
// their general comparison runs nothing else, so that pair is answered in place.
inline bool ko_seq_item_equal(ko_obj_t item, ko_obj_t value) {
    if (ko_obj_is_small_int(item) && ko_obj_is_small_int(value)) {
        return item == value;
    }
    return ko_obj_equal(item, value);
}
ko_obj_t ko_seq_index_obj(const ko_obj_t *items, size_t len, size_t n_args, const ko_obj_t *args);
ko_obj_t ko_seq_count_obj(const ko_obj_t *items, size_t len, ko_obj_t value);

// The native object of type native_type behind obj: obj itself when its type is exactly that,
// the native part of an instance of a user class derived from it, null otherwise.
ko_obj_t ko_obj_cast_to_native_base(ko_obj_t obj, ko_const_obj_t native_type);
