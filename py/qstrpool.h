// Finding the pool that holds a name, inline for the accessors that strings read their text with.
#pragma once

#include <cassert>

#include "py/qstr.h"
#include "py/state.h"

// The pool that holds name *q; rewrites *q to the entry's index in that pool.
inline const qstr_pool_t *find_qstr(qstr *q) {
    const qstr_pool_t *pool = KO_STATE_VM(last_pool);
    // The newest pool first, then the constant pools, whose numbers are known without a walk.
    if (*q < pool->total_prev_len) {
        if (*q < KO_QSTRnumber_of_static) {
            return &ko_qstr_const_pool_static;
        }
        if (*q < KO_QSTRnumber_of) {
            *q -= KO_QSTRnumber_of_static;
            return &ko_qstr_const_pool;
        }
        do {
            pool = pool->prev;
        } while (*q < pool->total_prev_len);
    }
    *q -= pool->total_prev_len;
    assert(*q < pool->len);
    return pool;
}

// qstr_data, inline.
inline const uint8_t *qstr_data_inline(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_qstr(&q);
    *len = pool->lengths[q];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[q]);
}
