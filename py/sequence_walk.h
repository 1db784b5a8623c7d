// The item-by-item walk of two object sequences, inline for the comparisons that call it most:
// the sequences' own and the sort's.
#pragma once

#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"

// The item walk for op MORE, MORE_EQUAL or EQUAL, the lengths already tested for EQUAL.
[[gnu::always_inline]] inline bool ko_seq_walk_objs(ko_uint_t op, const ko_obj_t *items1, size_t len1,
                                                    const ko_obj_t *items2, size_t len2) {
    size_t min_len = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < min_len; ++i) {
        // Ints and plain strs run none of the program's code to compare, so they are compared in
        // place, once for both equality and order.
        ko_obj_t a = items1[i];
        ko_obj_t b = items2[i];
        if (a == b && (ko_obj_is_small_int(a) || ko_obj_is_str(a))) {
            continue;
        }
        if (ko_obj_is_small_int(a) && ko_obj_is_small_int(b)) {
            return op != KO_BINARY_OP_EQUAL && ko_obj_small_int_value(a) > ko_obj_small_int_value(b);
        }
        if (ko_obj_is_str(a) && ko_obj_is_str(b)) {
            if (op == KO_BINARY_OP_EQUAL) {
                if (!ko_obj_str_equal(a, b)) {
                    return false;
                }
                continue;
            }
            int c = ko_obj_str_compare(a, b);
            if (c == 0) {
                continue;
            }
            return c > 0;
        }
        const ko_obj_t same = ko_obj_int_compare(KO_BINARY_OP_EQUAL, a, b);
        if (same != KO_OBJ_NULL) {
            if (same == ko_const_true) {
                continue;
            }
            return op != KO_BINARY_OP_EQUAL && ko_obj_int_compare(KO_BINARY_OP_MORE, a, b) == ko_const_true;
        }
        if (!ko_obj_equal(a, b)) {
            if (op == KO_BINARY_OP_EQUAL) {
                return false;
            }
            return ko_binary_op(static_cast<ko_binary_op_t>(op), items1[i], items2[i]) == ko_const_true;
        }
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    return op != KO_BINARY_OP_MORE;
}
