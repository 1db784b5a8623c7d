// Interned names: hashing, the pools, the run's text chunks and the hash indexes that find a name by its text.
#include "py/qstr.h"
#include "py/qstrpool.h"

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

// One step of the recurrence. A byte changes only the low byte, so on x86 it is xored into the
// register's low byte straight from memory, one instruction fewer than loading it first.
static inline __attribute__((always_inline)) uint32_t hash32_step(uint32_t h, const uint8_t *p) {
#if defined(__i386__) || defined(__x86_64__)
    uint32_t t;
    __asm__("mov %0, %1\n\tshl $5, %1\n\tadd %1, %0\n\txorb %2, %b0" : "+q"(h), "=&r"(t) : "m"(*p) : "cc");
#else
    h = (h * 33) ^ *p;
#endif
    return h;
}

// The recurrence over the bytes from h. From 5381 its low byte is the stored hash, before 0 becomes 1.
static inline __attribute__((always_inline)) uint32_t hash32_from(uint32_t h, const uint8_t *data, size_t len) {
    const uint8_t *end = data + len;
    for (const uint8_t *whole_end = data + (len & ~static_cast<size_t>(3)); data != whole_end; data += 4) {
        h = hash32_step(h, data);
        h = hash32_step(h, data + 1);
        h = hash32_step(h, data + 2);
        h = hash32_step(h, data + 3);
    }
    for (; data != end; ++data) {
        h = hash32_step(h, data);
    }
    return h;
}

static inline __attribute__((always_inline)) uint32_t hash32_of(const uint8_t *data, size_t len) {
    return hash32_from(5381, data, len);
}

uint32_t qstr_compute_hash32(const uint8_t *data, size_t len) {
    return hash32_of(data, len);
}

static inline uint8_t stored_hash_of(uint32_t h32) {
    uint8_t h = static_cast<uint8_t>(h32);
    return h == 0 ? 1 : h;
}

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    return stored_hash_of(hash32_of(data, len));
}

// ---- Name index ---------------------------------------------------------------------------------
// A search answers the one name with the text, or none, so any way of finding that entry gives the
// search's answer. Names are also indexed by a 32-bit hash of their text in two open-addressed
// tables outside the collected heap: one for the constant pools, filled once, and one for the
// names of the current run, emptied by qstr_reset. Each slot holds a name's number (0 when empty)
// and the top byte of its mixed hash as a tag. The run's table is trusted only while it holds every
// name of the run and the newest pool is the one it last saw; otherwise the run's pools are
// searched as before.

#define QSTR_INDEX_CONST_BITS (12)
#define QSTR_INDEX_RUN_BITS (13)
#define QSTR_INDEX_NUMBER_MASK (0x00ffffffu)

struct qstr_index_t {
    uint32_t *slots;
    uint32_t mask;
    size_t count;
};

static uint32_t qstr_index_const_slots[1u << QSTR_INDEX_CONST_BITS];  // across runs: filled at the first reset
static uint32_t qstr_index_run_slots[1u << QSTR_INDEX_RUN_BITS];      // one run: emptied by qstr_reset
static qstr_index_t qstr_index_const = {qstr_index_const_slots, (1u << QSTR_INDEX_CONST_BITS) - 1, 0};  // across runs
static qstr_index_t qstr_index_run = {qstr_index_run_slots, (1u << QSTR_INDEX_RUN_BITS) - 1, 0};        // one run
static bool qstr_index_const_ready;  // across runs: set at the first reset
// Whether the run's table holds every run-time name; while it does, run_pool and run_len are the
// newest pool and its length as it last saw them.
static bool qstr_index_run_complete;            // one run: qstr_reset sets it
static const qstr_pool_t *qstr_index_run_pool;  // one run, with qstr_index_run_complete
static size_t qstr_index_run_len;               // one run, with qstr_index_run_complete

// A filter over every name's length and first and last bytes: a text whose bit is clear is not a
// name, which a sum of strs can tell before its whole text is hashed. It is trusted only while the
// run's table is, and rebuilt from the constant pools' bits at each reset.
#define QSTR_FILTER_BITS (14)
static uint32_t qstr_filter_const[(1u << QSTR_FILTER_BITS) / 32];  // across runs: filled at the first reset
static uint32_t qstr_filter[(1u << QSTR_FILTER_BITS) / 32];        // one run: rebuilt by qstr_reset

static inline uint32_t filter_bit(const char *str, size_t len) {
    uint32_t first = static_cast<uint8_t>(str[0]);
    uint32_t last = static_cast<uint8_t>(str[len - 1]);
    return (static_cast<uint32_t>(len) << 10 ^ first << 5 ^ last) & ((1u << QSTR_FILTER_BITS) - 1);
}

static inline void filter_set(uint32_t *filter, const char *str, size_t len) {
    uint32_t bit = filter_bit(str, len);
    filter[bit / 32] |= 1u << (bit % 32);
}

static inline bool filter_has(const uint32_t *filter, uint32_t bit) {
    return (filter[bit / 32] >> (bit % 32)) & 1;
}

// A second filter, two bits for each value of some bits of a name's mixed 32-bit hash: one set by
// the constant pools' names, one by the run's. A search probes a table only when its bit is set;
// the run's bits are trusted and emptied exactly as the run's table is.
#define QSTR_HFILTER_BITS (14)
#define QSTR_HFILTER_CONST (1u)
#define QSTR_HFILTER_RUN (2u)
static uint32_t qstr_hfilter[(1u << QSTR_HFILTER_BITS) / 16];  // across runs; qstr_reset clears the run's bits

static inline uint32_t hfilter_get(uint32_t m) {
    uint32_t at = (m >> 9) & ((1u << QSTR_HFILTER_BITS) - 1);
    return (qstr_hfilter[at / 16] >> (at % 16 * 2)) & 3;
}

static inline void hfilter_set(uint32_t m, uint32_t which) {
    uint32_t at = (m >> 9) & ((1u << QSTR_HFILTER_BITS) - 1);
    qstr_hfilter[at / 16] |= which << (at % 16 * 2);
}

// The name of each one-byte ASCII text once it has been asked for, while the run's table is
// trusted; emptied at each reset. A name's text never changes, so an entry stays right.
static qstr qstr_single[128];  // one run: emptied by qstr_reset

static inline uint32_t index_mix(uint32_t h32) {
    uint32_t m = h32 * 0x9e3779b1u;
    return m ^ (m >> 15);
}

static void index_insert(qstr_index_t *index, uint32_t m, qstr q) {
    uint32_t pos = m & index->mask;
    while (index->slots[pos] != 0) {
        pos = (pos + 1) & index->mask;
    }
    index->slots[pos] = static_cast<uint32_t>(q) | (m & ~QSTR_INDEX_NUMBER_MASK);
    index->count++;
}

static bool index_has_room(const qstr_index_t *index) {
    return index->count < (index->mask + 1) / 2;
}

static void index_fill_const_pool(const qstr_pool_t *pool) {
    for (size_t i = 0; i < pool->len; ++i) {
        if (pool->total_prev_len + i == KO_QSTRnull) {
            continue;  // never found by a search
        }
        const char *t = pool->qstrs[i];
        if (pool->lengths[i] != 0) {
            filter_set(qstr_filter_const, t, pool->lengths[i]);
        }
        uint32_t m = index_mix(qstr_compute_hash32(reinterpret_cast<const uint8_t *>(t), pool->lengths[i]));
        hfilter_set(m, QSTR_HFILTER_CONST);
        index_insert(&qstr_index_const, m, pool->total_prev_len + i);
    }
}

static void index_reset_run(void) {
    std::memset(qstr_index_run_slots, 0, sizeof(qstr_index_run_slots));
    std::memcpy(qstr_filter, qstr_filter_const, sizeof(qstr_filter));
    std::memset(qstr_single, 0, sizeof(qstr_single));
    for (uint32_t &w : qstr_hfilter) {
        w &= 0x55555555u * QSTR_HFILTER_CONST;
    }
    qstr_index_run.count = 0;
    qstr_index_run_complete = true;
    qstr_index_run_pool = &ko_qstr_const_pool;
    qstr_index_run_len = ko_qstr_const_pool.len;
}

static bool run_index_in_step(void) {
    const qstr_pool_t *pool = KO_STATE_VM(last_pool);
    return qstr_index_run_complete && pool == qstr_index_run_pool && pool->len == qstr_index_run_len;
}

void qstr_init(void) {
    qstr_reset();
}

uint32_t qstr_reset_count;  // across runs: only counts up

void qstr_reset(void) {
    qstr_reset_count++;
    if (!qstr_index_const_ready) {
        index_fill_const_pool(&ko_qstr_const_pool_static);
        index_fill_const_pool(&ko_qstr_const_pool);
        qstr_index_const_ready = true;
    }
    index_reset_run();
    KO_STATE_VM(last_pool) = const_cast<qstr_pool_t *>(&ko_qstr_const_pool);
    KO_STATE_VM(qstr_last_chunk) = nullptr;
    KO_STATE_VM(qstr_last_alloc) = 0;
    KO_STATE_VM(qstr_last_used) = 0;
}

static inline __attribute__((always_inline)) qstr index_find(const qstr_index_t *index, uint32_t m, const char *str,
                                                             size_t len) {
    uint32_t tag = m & ~QSTR_INDEX_NUMBER_MASK;
    for (uint32_t pos = m & index->mask;; pos = (pos + 1) & index->mask) {
        uint32_t slot = index->slots[pos];
        if (slot == 0) {
            return 0;
        }
        if ((slot & ~QSTR_INDEX_NUMBER_MASK) == tag) {
            qstr q = slot & QSTR_INDEX_NUMBER_MASK;
            size_t at = q;
            const qstr_pool_t *pool = find_qstr(&at);
            if (pool->lengths[at] == len && ko_same_bytes(reinterpret_cast<const uint8_t *>(pool->qstrs[at]),
                                                          reinterpret_cast<const uint8_t *>(str), len)) {
                return q;
            }
        }
    }
}

// The tables whose filter bits are set, the constant one first; out of line, so a text that no
// table can hold is answered without this frame.
static qstr index_probe(uint32_t m, uint32_t bits, const char *str, size_t len) {
    if (bits & QSTR_HFILTER_CONST) {
        qstr q = index_find(&qstr_index_const, m, str, len);
        if (q != 0) {
            return q;
        }
    }
    return (bits & QSTR_HFILTER_RUN) ? index_find(&qstr_index_run, m, str, len) : 0;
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
    size_t hash;
    return qstr_find_strn_hashed(str, str_len, &hash);
}

static inline qstr find_strn(const char *str, size_t str_len, size_t *hash_out);

qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t *hash_out) {
    qstr *single = nullptr;
    if (str_len == 1 && static_cast<uint8_t>(str[0]) < 128) {
        single = &qstr_single[static_cast<uint8_t>(str[0])];
        if (*single != 0 && run_index_in_step()) {
            *hash_out = stored_hash_of((5381u * 33) ^ static_cast<uint8_t>(str[0]));
            return *single;
        }
    }
    qstr q = find_strn(str, str_len, hash_out);
    if (single != nullptr && q != 0 && run_index_in_step()) {
        *single = q;
    }
    return q;
}

static inline __attribute__((always_inline)) qstr find_strn(const char *str, size_t str_len, size_t *hash_out) {
    if (str_len > KO_QSTRmax_len) {
        *hash_out = qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), str_len);
        return 0;
    }
    uint32_t h32 = hash32_of(reinterpret_cast<const uint8_t *>(str), str_len);
    *hash_out = stored_hash_of(h32);
    if (str_len == 0) {
        return KO_QSTR_;
    }
    if (qstr_index_const_ready) {
        uint32_t m = index_mix(h32);
        uint32_t bits = hfilter_get(m);
        if (run_index_in_step()) {
            return bits != 0 ? index_probe(m, bits, str, str_len) : 0;
        }
        qstr q = (bits & QSTR_HFILTER_CONST) ? index_probe(m, QSTR_HFILTER_CONST, str, str_len) : 0;
        if (q != 0) {
            return q;
        }
    }
    uint8_t hash = static_cast<uint8_t>(*hash_out);
    const qstr_pool_t *end = qstr_index_const_ready ? &ko_qstr_const_pool : nullptr;
    for (const qstr_pool_t *pool = KO_STATE_VM(last_pool); pool != end; pool = pool->prev) {
        size_t at;
        if (pool_find(pool, hash, str, str_len, &at)) {
            return pool->total_prev_len + at;
        }
    }
    return 0;
}

// The recurrence's low byte depends only on the low byte before it, so a known head's stored hash
// is its low byte, unless it is 1, which stands for 0 too.
static inline bool head_hash_known(size_t len, size_t head_len, size_t head_hash) {
    return head_hash > 1 && head_len != 0 && head_len <= len;
}

static inline size_t hash_after(const uint8_t *data, size_t len, size_t head_len, size_t head_hash) {
    return stored_hash_of(hash32_from(static_cast<uint32_t>(head_hash), data + head_len, len - head_len));
}

size_t qstr_compute_hash_after(const uint8_t *data, size_t len, size_t head_len, size_t head_hash) {
    if (!head_hash_known(len, head_len, head_hash)) {
        return qstr_compute_hash(data, len);
    }
    return hash_after(data, len, head_len, head_hash);
}

qstr qstr_find_strn_hashed_after(const char *str, size_t str_len, size_t head_len, size_t head_hash, size_t *hash_out) {
    // Only a text that may be a name needs the full hash, for the tables.
    if (head_hash_known(str_len, head_len, head_hash) &&
        (str_len > KO_QSTRmax_len ||
         (qstr_index_const_ready && run_index_in_step() && !filter_has(qstr_filter, filter_bit(str, str_len))))) {
        *hash_out = hash_after(reinterpret_cast<const uint8_t *>(str), str_len, head_len, head_hash);
        return 0;
    }
    return qstr_find_strn_hashed(str, str_len, hash_out);
}

// Appends a text already in its final place to the newest pool.
static qstr qstr_add(size_t len, const char *q_ptr) {
    uint32_t h32 = qstr_compute_hash32(reinterpret_cast<const uint8_t *>(q_ptr), len);
    bool in_step = run_index_in_step();
    qstr_pool_t *pool = KO_STATE_VM(last_pool);
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        size_t size =
            sizeof(qstr_pool_t) + (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t)) * new_alloc;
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
    pool->hashes[at] = static_cast<qstr_hash_t>(stored_hash_of(h32));
    pool->lengths[at] = static_cast<qstr_len_t>(len);
    pool->qstrs[at] = q_ptr;
    qstr q = pool->total_prev_len + at;
    if (len != 0) {
        filter_set(qstr_filter, q_ptr, len);
    }
    if (in_step && index_has_room(&qstr_index_run) && q <= QSTR_INDEX_NUMBER_MASK) {
        uint32_t m = index_mix(h32);
        hfilter_set(m, QSTR_HFILTER_RUN);
        index_insert(&qstr_index_run, m, q);
        qstr_index_run_pool = pool;
        qstr_index_run_len = pool->len;
    } else {
        qstr_index_run_complete = false;
    }
    return q;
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
        char *grown =
            static_cast<char *>(m_realloc_maybe(KO_STATE_VM(qstr_last_chunk), KO_STATE_VM(qstr_last_alloc) + n, false));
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
    if (len != 1 || static_cast<uint8_t>(str[0]) >= 128) {
        return qstr_from_strn_helper(str, len);
    }
    qstr *single = &qstr_single[static_cast<uint8_t>(str[0])];
    if (*single != 0 && run_index_in_step()) {
        return *single;
    }
    qstr q = qstr_from_strn_helper(str, len);
    if (run_index_in_step()) {
        *single = q;
    }
    return q;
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
    return qstr_data_inline(q, len);
}
