#include "py/qstr.h"

#include <cassert>
#include <cstring>

#include "py/malloc.h"
#include "py/runtime.h"
#include "py/state.h"

#include "genhdr/qstrdata.inc"

static_assert(KO_QSTRnumber_of_static == 217, "the static pool holds 217 entries");
static_assert(KO_QSTR___xor__ == 216 && KO_QSTR_ == 1 && KO_QSTR__lt_module_gt_ == 7, "static numbers are fixed");

#define QSTR_FIRST_POOL_ALLOC (10)
#define QSTR_CHUNK_MIN (128)

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint8_t hash = 5;  // the low byte of 5381
    for (size_t i = 0; i < len; ++i) {
        hash = static_cast<uint8_t>((hash * 33) ^ data[i]);
    }
    return hash == 0 ? 1 : hash;
}

void qstr_init(void) {
    qstr_reset();
}

void qstr_reset(void) {
    KO_STATE_VM(last_pool) = const_cast<qstr_pool_t *>(&ko_qstr_const_pool);
    KO_STATE_VM(qstr_last_chunk) = nullptr;
    KO_STATE_VM(qstr_last_alloc) = 0;
    KO_STATE_VM(qstr_last_used) = 0;
}

static const qstr_pool_t *find_qstr(qstr *q) {
    const qstr_pool_t *pool = KO_STATE_VM(last_pool);
    while (*q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *q -= pool->total_prev_len;
    assert(*q < pool->len);
    return pool;
}

// A text is interned at most once, so the one entry with its hash, length and bytes is the
// answer whichever way a pool is searched. The hash bytes lie together, and a byte scan over
// them finds the few candidates faster than bisecting or walking the entries.
static bool pool_find(const qstr_pool_t *pool, uint8_t hash, const char *str, size_t len, size_t *at) {
    const qstr_hash_t *hashes = pool->hashes;
    const qstr_hash_t *end = hashes + pool->len;
    for (const qstr_hash_t *p = hashes; p < end; ++p) {
        p = static_cast<const qstr_hash_t *>(std::memchr(p, hash, static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return false;
        }
        size_t i = static_cast<size_t>(p - hashes);
        if (pool->lengths[i] == len && std::memcmp(pool->qstrs[i], str, len) == 0) {
            *at = i;
            return true;
        }
    }
    return false;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return KO_QSTR_;
    }
    if (str_len > KO_QSTRmax_len) {
        return 0;
    }
    uint8_t hash = static_cast<uint8_t>(qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), str_len));
    for (const qstr_pool_t *pool = KO_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        size_t at;
        if (pool_find(pool, hash, str, str_len, &at)) {
            return pool->total_prev_len + at;
        }
    }
    return 0;
}

// Appends a text already in its final place to the newest pool.
static qstr qstr_add(size_t len, const char *q_ptr) {
    size_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(q_ptr), len);
    qstr_pool_t *pool = KO_STATE_VM(last_pool);
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        size_t size = sizeof(qstr_pool_t) + (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t)) * new_alloc;
        qstr_pool_t *fresh = static_cast<qstr_pool_t *>(m_malloc_maybe(size));
        if (fresh == nullptr) {
            KO_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(size);
        }
        fresh->hashes = reinterpret_cast<qstr_hash_t *>(fresh->qstrs + new_alloc);
        fresh->lengths = reinterpret_cast<qstr_len_t *>(fresh->hashes + new_alloc);
        fresh->prev = pool;
        fresh->total_prev_len = pool->total_prev_len + pool->len;
        fresh->is_sorted = 0;
        fresh->alloc = new_alloc;
        fresh->len = 0;
        KO_STATE_VM(last_pool) = fresh;
        pool = fresh;
    }
    size_t at = pool->len++;
    pool->hashes[at] = static_cast<qstr_hash_t>(hash);
    pool->lengths[at] = static_cast<qstr_len_t>(len);
    pool->qstrs[at] = q_ptr;
    return pool->total_prev_len + at;
}

static qstr qstr_from_strn_helper(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    if (len > KO_QSTRmax_len) {
        ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("name too long"));
    }
    size_t n = len + 1;
    if (KO_STATE_VM(qstr_last_chunk) != nullptr && KO_STATE_VM(qstr_last_used) + n > KO_STATE_VM(qstr_last_alloc)) {
        char *grown = static_cast<char *>(
            m_realloc_maybe(KO_STATE_VM(qstr_last_chunk), KO_STATE_VM(qstr_last_alloc) + n, false));
        if (grown != nullptr) {
            KO_STATE_VM(qstr_last_alloc) += n;
        } else {
            // Give the unused tail back and start afresh.
            (void)m_realloc_maybe(KO_STATE_VM(qstr_last_chunk), KO_STATE_VM(qstr_last_used), false);
            KO_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (KO_STATE_VM(qstr_last_chunk) == nullptr) {
        size_t al = n < QSTR_CHUNK_MIN ? QSTR_CHUNK_MIN : n;
        char *chunk = static_cast<char *>(m_malloc_maybe_without_collect(al));
        if (chunk == nullptr) {
            al = n;
            chunk = static_cast<char *>(m_malloc_maybe_without_collect(al));
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KO_STATE_VM(qstr_last_chunk) = chunk;
        KO_STATE_VM(qstr_last_alloc) = al;
        KO_STATE_VM(qstr_last_used) = 0;
    }
    char *q_ptr = KO_STATE_VM(qstr_last_chunk) + KO_STATE_VM(qstr_last_used);
    std::memcpy(q_ptr, str, len);
    q_ptr[len] = '\0';
    KO_STATE_VM(qstr_last_used) += n;
    return qstr_add(len, q_ptr);
}

qstr qstr_from_strn(const char *str, size_t len) {
    return qstr_from_strn_helper(str, len);
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, std::strlen(str));
}

size_t qstr_hash_runtime(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->lengths[q];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->qstrs[q];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_qstr(&q);
    *len = pool->lengths[q];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[q]);
}
