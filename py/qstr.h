// Interned names: texts held once and named by a small number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// KO_QSTR_<name> constants: the fixed static pool first, then the sorted pool of every name the
// firmware's sources use. Generated at build time.
enum {
#include "genhdr/qstrdefs.enum.h"
    KO_QSTRnumber_of,
};

#define KO_QSTRmax_len (255)

// Whether two texts of len bytes are equal; short ones compare a word at a time without a call.
inline bool ko_same_bytes(const uint8_t *a, const uint8_t *b, size_t len) {
    if (len > 32) {
        return std::memcmp(a, b, len) == 0;
    }
    for (; len >= 4; a += 4, b += 4, len -= 4) {
        uint32_t wa, wb;
        std::memcpy(&wa, a, 4);
        std::memcpy(&wb, b, 4);
        if (wa != wb) {
            return false;
        }
    }
    for (; len != 0; ++a, ++b, --len) {
        if (*a != *b) {
            return false;
        }
    }
    return true;
}

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : (8 * sizeof(size_t) - 1);
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

extern const qstr_pool_t ko_qstr_const_pool_static;
extern const qstr_pool_t ko_qstr_const_pool;

size_t qstr_compute_hash(const uint8_t *data, size_t len);
// The stored hash's recurrence kept to 32 bits, for tables that need more than 8 bits of it.
uint32_t qstr_compute_hash32(const uint8_t *data, size_t len);
void qstr_init(void);
void qstr_reset(void);
// Stepped by every reset, so a table keyed by run-time names can tell that its numbers went stale.
extern uint32_t qstr_reset_count;
qstr qstr_find_strn(const char *str, size_t str_len);
// As qstr_find_strn, and gives the text's 8-bit hash too, found or not.
qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t *hash);
// The same for a text whose first head_len bytes have the stored hash head_hash (0 when not known):
// the hash goes on from there when the text cannot be a name.
qstr qstr_find_strn_hashed_after(const char *str, size_t str_len, size_t head_len, size_t head_hash, size_t *hash);
// The stored hash of data, going on from its head in the same way.
size_t qstr_compute_hash_after(const uint8_t *data, size_t len, size_t head_len, size_t head_hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
size_t qstr_hash_runtime(qstr q);
// The constant names' hashes are read from their pools directly; names made at run time are found
// through the pool chain.
inline size_t qstr_hash(qstr q) {
    if (q < KO_QSTRnumber_of_static) {
        return ko_qstr_const_pool_static.hashes[q];
    }
    if (q < KO_QSTRnumber_of) {
        return ko_qstr_const_pool.hashes[q - KO_QSTRnumber_of_static];
    }
    return qstr_hash_runtime(q);
}
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);
