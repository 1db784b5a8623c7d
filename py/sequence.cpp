// The helpers the sequence types share: repetition, slices, ordering comparisons, index and count.
#include "py/sequence.h"
#include "py/sequence_walk.h"

#include <utility>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Both factors are taken as signed ko_int_t, so a product that fits size_t but not ko_int_t raises
// too. Factors 3 and 4 give 12.
size_t ko_seq_multiply_len(size_t item_sz, size_t len) {
    ko_int_t product;
    if (ko_mul_ko_int_t_overflow(static_cast<ko_int_t>(item_sz), static_cast<ko_int_t>(len), &product)) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
    }
    return static_cast<size_t>(product);
}

// dest must hold times * len * item_sz bytes and must not overlap items, because each block goes
// through memcpy. Three 2-byte items repeated twice land as 6-byte blocks at offsets 0 and 6.
void ko_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t block = item_sz * len;
    // An empty sequence repeats to nothing at once, for any count up to 2^31 - 1.
    if (block == 0) {
        return;
    }
    byte *d = static_cast<byte *>(dest);
    for (size_t i = 0; i < times; ++i) {
        std::memcpy(d, items, block);
        d += block;
    }
}

// Less and less-or-equal are asked as more and more-or-equal with the operands swapped.
template <typename T>
inline void order_as_more(ko_uint_t &op, const T *&a, size_t &len_a, const T *&b, size_t &len_b) {
    // The parameters are references, so the caller's own operands and op change: a < b becomes b >
    // a. EQUAL, MORE and MORE_EQUAL pass through untouched.
    if (op == KO_BINARY_OP_LESS || op == KO_BINARY_OP_LESS_EQUAL) {
        std::swap(a, b);
        std::swap(len_a, len_b);
        op = op == KO_BINARY_OP_LESS ? KO_BINARY_OP_MORE : KO_BINARY_OP_MORE_EQUAL;
    }
}

bool ko_seq_get_fast_slice_indexes(size_t len, ko_obj_t slice, ko_bound_slice_t *indexes) {
    ko_obj_slice_indices(slice, static_cast<ko_int_t>(len), indexes);
    if (indexes->step < 0) {
        // For [::-1] over 5 items the stop of -1 becomes 0, so the walk 4, 3, 2, 1, 0 includes its
        // last index.
        indexes->stop++;
    }
    if (indexes->step > 0 && indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    } else if (indexes->step < 0 && indexes->start < indexes->stop) {
        // An empty downward slice gets a stop one above start, so the loop's i >= stop fails at
        // once: start 1, stop 3, step -1 ends with stop 2.
        indexes->stop = indexes->start + 1;
    }
    return indexes->step == 1;
}

ko_obj_t ko_seq_extract_slice(const ko_obj_t *seq, ko_bound_slice_t *indexes) {
    ko_int_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    ko_obj_t res = ko_obj_new_list(0, nullptr);
    if (step < 0) {
        // Walk down with a 64-bit position so a large step cannot wrap past the bottom.
        for (int64_t i = start; i >= stop; i += step) {
            ko_obj_list_append(res, seq[i]);
        }
    } else {
        for (int64_t i = start; i < stop; i += step) {
            ko_obj_list_append(res, seq[i]);
        }
    }
    return res;
}

bool ko_seq_cmp_bytes(ko_uint_t op, const byte *data1, size_t len1, const byte *data2, size_t len2) {
    if (op == KO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    order_as_more(op, data1, len1, data2, len2);
    // The first differing byte decides; lengths matter only when the shared prefix is equal.
    size_t min_len = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < min_len; ++i) {
        if (data1[i] != data2[i]) {
            if (op == KO_BINARY_OP_EQUAL) {
                return false;
            }
            return data1[i] > data2[i];
        }
    }
    // One operand is a prefix of the other here, and EQUAL with unequal lengths has already
    // returned. b"ab" < b"abc" arrives swapped, and 3 > 2 makes it true.
    if (len1 != len2) {
        return len1 > len2;
    }
    // Identical contents satisfy EQUAL and MORE_EQUAL, but not MORE.
    return op != KO_BINARY_OP_MORE;
}

bool ko_seq_cmp_objs(ko_uint_t op, const ko_obj_t *items1, size_t len1, const ko_obj_t *items2, size_t len2) {
    ko_cstack_check();  // items may be sequences holding this one
    if (op == KO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // The walk knows only MORE, MORE_EQUAL and EQUAL, so the swap must come before it.
    order_as_more(op, items1, len1, items2, len2);
    return ko_seq_walk_objs(op, items1, len1, items2, len2);
}

// args holds the sequence, the value, then an optional start and stop. The sequence itself serves
// only to give ko_get_index its type.
ko_obj_t ko_seq_index_obj(const ko_obj_t *items, size_t len, size_t n_args, const ko_obj_t *args) {
    const ko_obj_type_t *type = ko_obj_get_type(args[0]);
    ko_obj_t value = args[1];
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = ko_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = ko_get_index(type, len, args[3], true);
        }
    }
    // The result counts from the beginning of items, not from start. A start at or past stop skips
    // the loop and ends in the ValueError.
    for (size_t i = start; i < stop; ++i) {
        if (ko_seq_item_equal(items[i], value)) {
            return ko_obj_new_small_int(static_cast<ko_int_t>(i));
        }
    }
    ko_raise_ValueError(KO_ERROR_TEXT("object not in sequence"));
}

ko_obj_t ko_seq_count_obj(const ko_obj_t *items, size_t len, ko_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        // Equality is asked through the same helper as in index, so both searches agree on what
        // matches.
        if (ko_seq_item_equal(items[i], value)) {
            ++n;
        }
    }
    return ko_obj_new_small_int(static_cast<ko_int_t>(n));
}
