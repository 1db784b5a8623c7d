// Hash maps and sets, with the side indexes and memos that speed up lookups of names, strs and small ints.
#include "py/map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "py/gc_inline.h"
#include "py/objdict.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/runtime.h"

const uint16_t hash_allocation_sizes[34] = {
    0,   2,   4,   6,   8,   10,  12,   17,   23,   29,   37,   47,   59,    73,    97,    127,   167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};


// Past the table sizes tables grow by half; a size that would not fit a word saturates, and an
// allocation of that many entries fails with MemoryError.
static size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    if (x <= 12) {
        return (x + 1) & ~static_cast<size_t>(1);  // the even sizes 0 to 12
    }
    for (size_t n = 7; n < sizeof(hash_allocation_sizes) / sizeof(hash_allocation_sizes[0]); n++) {
        if (hash_allocation_sizes[n] >= x) {
            return hash_allocation_sizes[n];
        }
    }
    size_t grown;
    if (__builtin_add_overflow(x, x / 2, &grown)) {
        return SIZE_MAX;
    }
    return grown | 1;
}

static size_t grown_alloc(size_t alloc) {
    return get_hash_alloc_greater_or_equal_to(alloc == SIZE_MAX ? alloc : alloc + 1);
}

// Stepped whenever a map or set table is made or dropped or has a key removed or overwritten, and
// whenever a set, or a map, gains a key (for a map, one that is neither a name nor a small int).
// Every such write is made here or notes itself through ko_map_note_key_written; a copy fills a
// table just made. A map gaining a name or a small int moves no key and adds none that runs code.
// When it wraps round, the memos below are dropped, so that none can outlive its own epoch.
static uint32_t table_write_epoch;  // across runs: only steps

// Stepped by every key written by code outside this file.
static uint32_t outside_key_writes;  // across runs: only steps

static void memos_forget(void);

static inline void step_epoch(void) {
    if (++table_write_epoch == 0) {
        memos_forget();
    }
}

void ko_map_note_key_written(void) {
    step_epoch();
    outside_key_writes++;
}

// A map's count sits above the three flag bits of its header's first word, so stepping that word
// by 8 steps the count alone, in one add instead of a bit-field's load, masks and store.
static inline void used_step(ko_map_t *map, size_t delta) {
    size_t word;
    std::memcpy(&word, static_cast<const void *>(map), sizeof(word));
    word += delta << 3;
    std::memcpy(static_cast<void *>(map), &word, sizeof(word));
}

static inline bool slot_is_free(ko_obj_t key) {
    return key == KO_OBJ_NULL || key == KO_OBJ_SENTINEL;
}

static inline size_t next_slot(size_t pos, size_t alloc) {
    return pos + 1 == alloc ? 0 : pos + 1;
}

// Interned names hash by their stored hash and str objects by the same function over their text,
// as the HASH operator would, so that a str finds the name with its text. Everything else asks
// the HASH operator; its answer is taken as an unsigned word so that negative hashes index too.
static size_t obj_hash_other(ko_obj_t o);

static inline size_t obj_hash(ko_obj_t o) {
    if (ko_obj_is_small_int(o)) {
        return static_cast<size_t>(static_cast<uint32_t>(ko_obj_small_int_value(o)));  // the int itself
    }
    if (ko_obj_is_qstr(o)) {
        return qstr_hash(ko_obj_qstr_value(o));
    }
    return obj_hash_other(o);
}

__attribute__((noinline)) static size_t obj_hash_other(ko_obj_t o) {
    if (ko_obj_is_exact_type(o, &ko_type_str)) {
        const ko_obj_str_t *s = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(o));
        return s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
    }
    return static_cast<size_t>(static_cast<uint32_t>(ko_obj_small_int_value(ko_unary_op(KO_UNARY_OP_HASH, o))));
}

// Equality of a stored object with a given one. Pairs of small ints or of names are equal only as
// the same word, and strs compare by text; nothing in those cases can run Python code.
static bool objs_equal(ko_obj_t stored, ko_obj_t given) {
    if ((ko_obj_is_small_int(stored) && ko_obj_is_small_int(given)) ||
        (ko_obj_is_qstr(stored) && ko_obj_is_qstr(given))) {
        return stored == given;
    }
    if (ko_obj_is_str(stored) && ko_obj_is_str(given)) {
        return ko_obj_str_equal(stored, given);
    }
    return ko_obj_equal(stored, given);
}

// The hash a str keeps (an interned name's, or a str object's own field), or 0 for anything else
// and for a str whose hash is not kept.
static inline size_t str_stored_hash(ko_obj_t o) {
    if (ko_obj_is_qstr(o)) {
        return qstr_hash(ko_obj_qstr_value(o));
    }
    if (ko_obj_is_exact_type(o, &ko_type_str)) {
        return static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(o))->hash;
    }
    return 0;
}

// Whether a stored key and a str whose kept hash is given_hash (0 for none) are two strs that the
// full comparison would find unequal by their hashes alone: then it need not run, and nothing runs
// that could change the table.
static inline bool strs_differ_by_hash(ko_obj_t stored, size_t given_hash) {
    if (given_hash == 0) {
        return false;
    }
    size_t stored_hash = str_stored_hash(stored);
    return stored_hash != 0 && stored_hash != given_hash;
}

// ---- Side index ---------------------------------------------------------------------------------
// A table of up to 255 slots, full or nearly so, still probes long runs. A hash table whose keys
// all compare without running code (small ints, interned names, exact strs) may get an index by a
// 32-bit hash of the key, held outside the collected heap so that it costs a program nothing. Such keys are
// unique in the table, and nothing a probe passes on its way can run code or change the table, so
// the one slot whose key equals the key looked up is the slot the probe would answer.
// Every key added is entered. A removal leaves its entry behind: each entry is checked against the
// slot it names, so one whose slot has changed since is passed over. An index belongs to one map,
// table and size; initialising, growing or clearing the map drops it.
// A table whose keys are all small ints from 0 to 511 gets a direct index instead: the entry at
// an int's own value names its slot. Every key of the table has its entry right, so an entry that
// does not name a slot holding its int (one left behind, or one of an earlier table) means absent.

#define MAP_INDEX_COUNT (4)
#define MAP_INDEX_BITS (9)
#define MAP_INDEX_MIN_ALLOC (17)
// Bigger tables get an index of their own (below).
#define MAP_INDEX_MAX_ALLOC (255)
#define MAP_INDEX_TAG (0xffff0000u)
// A probe this long counts towards building an index for its map.
#define MAP_INDEX_LONG_PROBE (8)

struct map_index_t {
    const ko_map_t *map;  // null when the record is free
    const ko_map_elem_t *table;
    size_t alloc;
    uint32_t mask;
    uint32_t entries;  // entries made, including those left behind by removals
    bool direct;
    uint32_t slots[1u << MAP_INDEX_BITS];  // tag in the top half, slot + 1 in the bottom; 0 is empty
};
// Across runs: never emptied as a whole; setting up a map or a table drops a stale index of it.
static map_index_t map_indexes[MAP_INDEX_COUNT];
static size_t map_indexes_live;  // across runs, with map_indexes

// Long probes seen in maps without an index: one is built once they add up to the table's size,
// so building never costs more than the probing it spares has already cost.
struct map_heat_t {
    const ko_map_t *map;
    const ko_map_elem_t *table;
    size_t steps;
};
static map_heat_t map_heat[4];  // across runs, like map_indexes

static inline map_heat_t *heat_of(const ko_map_t *map) {
    return &map_heat[(reinterpret_cast<uintptr_t>(map) >> 4) % 4];
}

static inline bool key_is_pure(ko_obj_t o) {
    return ko_obj_is_small_int(o) || ko_obj_is_qstr(o) || ko_obj_is_exact_type(o, &ko_type_str);
}

// A key a direct index can hold: a small int whose value is an entry's position.
static inline bool key_is_direct(ko_obj_t o) {
    return ko_obj_is_small_int(o) && static_cast<uint32_t>(ko_obj_small_int_value(o)) < (1u << MAP_INDEX_BITS);
}

// A text of fewer than 4 bytes in one word, without a loop: its first, middle and last bytes,
// which hold every byte of it, so two texts of one such length differ exactly when their words do.
static inline uint32_t short_text_word(const uint8_t *data, size_t len) {
    if (len == 0) {
        return 0;
    }
    return static_cast<uint32_t>(data[0]) << 16 | static_cast<uint32_t>(data[len >> 1]) << 8 | data[len - 1];
}

// Names and strs with the same text hash alike; small ints never equal either. A text is hashed
// by its kept 8-bit hash, its length and its last four bytes, which needs no pass over it: equal
// texts agree on all three, and texts that agree on all three only cost a comparison of texts
// when their entries' tags meet.
static uint32_t pure_key_hash32(ko_obj_t o) {
    uint32_t h;
    if (ko_obj_is_small_int(o)) {
        h = static_cast<uint32_t>(KO_OBJ_WORD(o));
    } else {
        size_t len;
        const uint8_t *data;
        size_t stored;
        if (ko_obj_is_qstr(o)) {
            qstr q = ko_obj_qstr_value(o);
            data = qstr_data(q, &len);
            stored = qstr_hash(q);
        } else {
            const ko_obj_str_t *str = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(o));
            data = str->data;
            len = str->len;
            stored = str->hash != 0 ? str->hash : qstr_compute_hash(data, len);
        }
        uint32_t tail = 0;
        if (len >= 4) {
            std::memcpy(&tail, data + len - 4, 4);
        } else {
            tail = short_text_word(data, len);
        }
        h = (tail ^ static_cast<uint32_t>(len) * 0x01000193u) + static_cast<uint32_t>(stored) * 0x85ebca6bu;
    }
    h *= 0x9e3779b1u;
    return h ^ (h >> 16);
}

// Two different words that are both pure keys. Two str objects are compared here as the str
// comparison would, by length, kept hashes and text, without its call.
static inline bool pure_keys_equal(ko_obj_t stored, ko_obj_t given) {
    if (ko_obj_is_small_int(stored) || ko_obj_is_small_int(given)) {
        return false;
    }
    if (!ko_obj_is_qstr(stored) && !ko_obj_is_qstr(given)) {
        const ko_obj_str_t *a = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(stored));
        const ko_obj_str_t *b = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(given));
        return a->len == b->len && (a->hash == 0 || b->hash == 0 || a->hash == b->hash) &&
               ko_same_bytes(a->data, b->data, a->len);
    }
    return ko_obj_str_equal(stored, given);
}

__attribute__((noinline)) static void index_drop(map_index_t *ix) {
    ix->map = nullptr;
    map_indexes_live--;
}

// Drops the index of a map and any index of a table that is being reused.
static void index_forget(const ko_map_t *map, const ko_map_elem_t *table) {
    if (map_indexes_live == 0) {
        return;
    }
    for (map_index_t &ix : map_indexes) {
        if (ix.map != nullptr && (ix.map == map || (table != nullptr && ix.table == table))) {
            index_drop(&ix);
        }
    }
    map_heat_t *heat = heat_of(map);
    if (heat->map == map) {
        heat->map = nullptr;
    }
}

// A map can only have the index record its address picks.
static inline map_index_t *index_record(const ko_map_t *map) {
    return &map_indexes[(reinterpret_cast<uintptr_t>(map) >> 4) % MAP_INDEX_COUNT];
}

static inline map_index_t *index_of(const ko_map_t *map) {
    map_index_t *ix = index_record(map);
    if (ix->map != map) {
        return nullptr;
    }
    if (ix->table == map->table && ix->alloc == map->alloc && !map->is_ordered) {
        return ix;
    }
    index_drop(ix);
    return nullptr;
}

static void index_enter(map_index_t *ix, uint32_t h, size_t slot) {
    uint32_t pos = h & ix->mask;
    while (ix->slots[pos] != 0) {
        pos = (pos + 1) & ix->mask;
    }
    ix->slots[pos] = (h & MAP_INDEX_TAG) | static_cast<uint32_t>(slot + 1);
    ix->entries++;
}

static uint32_t index_size(size_t alloc) {
    uint32_t size = 64;
    while (size < 2 * alloc) {
        size *= 2;
    }
    return size;
}

static void index_register(map_index_t *ix, const ko_map_t *map) {
    ix->map = map;
    ix->table = map->table;
    ix->alloc = map->alloc;
    map_indexes_live++;
}

// Enters every key of the table into a direct index and gives the index to the map.
static void direct_fill(map_index_t *ix, const ko_map_t *map) {
    const ko_map_elem_t *table = map->table;
    for (size_t i = 0, alloc = map->alloc; i < alloc; i++) {
        ko_obj_t key = table[i].key;
        if (!slot_is_free(key)) {
            ix->slots[ko_obj_small_int_value(key)] = static_cast<uint32_t>(i + 1);
        }
    }
    index_register(ix, map);
}

// Builds (or rebuilds) the index of a hash table whose keys are all pure; null when it has others.
// A table moved from an indexed one is known to hold only pure keys.
static map_index_t *index_build(const ko_map_t *map, bool known_pure = false) {
    size_t alloc = map->alloc;
    if (alloc < MAP_INDEX_MIN_ALLOC || alloc > MAP_INDEX_MAX_ALLOC || map->is_ordered) {
        return nullptr;
    }
    bool direct = true;
    for (size_t i = 0; i < alloc; i++) {
        ko_obj_t key = map->table[i].key;
        if (!slot_is_free(key)) {
            if (!known_pure && !key_is_pure(key)) {
                return nullptr;
            }
            direct = direct && key_is_direct(key);
        }
    }
    map_index_t *ix = index_record(map);
    if (ix->map != nullptr) {
        index_drop(ix);
    }
    ix->direct = direct;
    if (direct) {
        direct_fill(ix, map);
        return ix;
    }
    uint32_t size = index_size(alloc);
    std::memset(ix->slots, 0, size * sizeof(ix->slots[0]));
    ix->mask = size - 1;
    ix->entries = 0;
    for (size_t i = 0; i < alloc; i++) {
        ko_obj_t key = map->table[i].key;
        if (!slot_is_free(key)) {
            index_enter(ix, pure_key_hash32(key), i);
        }
    }
    index_register(ix, map);
    return ix;
}

// Hands a dropped index on to the map's new, grown table, whose keys are the old table's, all
// pure. The rehash has left each live old slot's new slot number in its value word. When the
// index keeps its size, where an entry lies depends only on its key's hash, so renaming the slots
// is enough. An entry left behind by a removal may point anywhere: every answer is checked
// against the key in its slot.
static void index_move(map_index_t *ix, const ko_map_t *map, const ko_map_elem_t *old_table) {
    if (ix->direct) {
        if (map->alloc <= MAP_INDEX_MAX_ALLOC) {
            index_register(ix, map);  // the move has entered every key
        }
        return;
    }
    if (map->alloc > MAP_INDEX_MAX_ALLOC || index_size(map->alloc) != ix->mask + 1) {
        index_build(map, true);
        return;
    }
    for (uint32_t pos = 0; pos <= ix->mask; pos++) {
        uint32_t e = ix->slots[pos];
        if (e != 0) {
            const ko_map_elem_t *old = &old_table[(e & ~MAP_INDEX_TAG) - 1];
            uint32_t slot = slot_is_free(old->key) ? 0 : static_cast<uint32_t>(KO_OBJ_WORD(old->value));
            ix->slots[pos] = (e & MAP_INDEX_TAG) | (slot + 1);
        }
    }
    index_register(ix, map);
}

// A key has just been put into a slot of a map that ix indexes directly: any key but a direct one
// ends the index.
static inline void direct_note_add(map_index_t *ix, const ko_map_t *map, const ko_map_elem_t *slot, ko_obj_t key) {
    if (key_is_direct(key)) {
        ix->slots[ko_obj_small_int_value(key)] = static_cast<uint32_t>(slot - map->table + 1);
    } else {
        index_drop(ix);
    }
}

// A pure key whose 32-bit hash is h has just been put into a slot of the map indexed by ix.
static void index_note_pure_add(map_index_t *ix, const ko_map_t *map, const ko_map_elem_t *slot, ko_obj_t key,
                                uint32_t h) {
    if (ix->direct) {
        direct_note_add(ix, map, slot, key);
        return;
    }
    if (ix->entries >= (ix->mask + 1) / 4 * 3) {
        index_build(map, true);
    } else {
        index_enter(ix, h, static_cast<size_t>(slot - map->table));
    }
}

// A key has just been put into a slot.
static void index_note_add(const ko_map_t *map, const ko_map_elem_t *slot, ko_obj_t key) {
    map_index_t *ix = index_of(map);
    if (ix == nullptr) {
        return;
    }
    if (ix->direct) {
        direct_note_add(ix, map, slot, key);
    } else if (!key_is_pure(key)) {
        index_drop(ix);
    } else {
        index_note_pure_add(ix, map, slot, key, pure_key_hash32(key));
    }
}

static void index_heat(const ko_map_t *map, size_t steps) {
    if (map->alloc < MAP_INDEX_MIN_ALLOC || map->alloc > MAP_INDEX_MAX_ALLOC) {
        return;
    }
    map_heat_t *heat = heat_of(map);
    if (heat->map != map || heat->table != map->table) {
        heat->map = map;
        heat->table = map->table;
        heat->steps = 0;
    }
    heat->steps += steps;
    if (heat->steps >= map->alloc) {
        heat->map = nullptr;
        index_build(map);
    }
}

// The slot holding the key in a table with a direct index, or null when the table has none. Its
// keys are all small ints, and no other pure key equals one of them.
static inline ko_map_elem_t *direct_find(const map_index_t *ix, ko_map_elem_t *table, size_t alloc, ko_obj_t key) {
    if (!key_is_direct(key)) {
        return nullptr;
    }
    size_t pos = static_cast<size_t>(ix->slots[ko_obj_small_int_value(key)]) - 1;
    return pos < alloc && table[pos].key == key ? &table[pos] : nullptr;
}

// The slot holding the key, or null when the table has none.
static ko_map_elem_t *index_find(map_index_t *ix, ko_map_elem_t *table, ko_obj_t key, uint32_t h) {
    uint32_t tag = h & MAP_INDEX_TAG;
    for (uint32_t pos = h & ix->mask;; pos = (pos + 1) & ix->mask) {
        uint32_t e = ix->slots[pos];
        if (e == 0) {
            return nullptr;
        }
        if ((e & MAP_INDEX_TAG) == tag) {
            ko_map_elem_t *slot = &table[(e & ~MAP_INDEX_TAG) - 1];
            ko_obj_t k = slot->key;
            if (k == key || (!slot_is_free(k) && pure_keys_equal(k, key))) {
                return slot;
            }
        }
    }
}

// ---- Index of a big table -----------------------------------------------------------------------
// Past 255 slots every str key starts its probe within the first 255 slots, so the probes of a big
// table of strs walk one long run of live slots, and every addition walks it to its end. A big
// hash table whose keys are all pure gets, once its long probes have cost about as much as its
// size, whether they found their keys or not (or when it grows with strs among its keys), an index of
// its own: a table of positions by a 32-bit hash of each key, each naming the key's slot, and a
// bitmap of the live slots with a summary bit for each full word, level over level, which finds
// the first free slot from any start in a few words. Where a key lands is still what the probe
// gives: a pure key is in the table once and its comparisons run nothing, so the one slot whose
// key equals the key looked up is the slot the probe answers, and for an absent key the probe
// ends in the first free slot, deleted or empty, from its start.
// The index is a block of its own that the collector does not scan, named by one word kept just
// past the table's last slot: every table of this size is made with room for that word. The word
// is 0, or odd to count the steps of long probes (TAIL_NEVER: no index is to be built for this
// table), or the index block. The table's block keeps the index alive, and every write to the
// table goes through this file, which keeps the index exact: code that writes keys itself says so
// through ko_map_note_key_written, and every index is then built again from its table before use.
// Memory: 1.5 positions a slot, of two bytes in a table of up to 4095 slots and of four past that
// (3 or 6 bytes a slot), and a bit a slot for the bitmap, in a block of its own; and no more in the
// table, whose word past its last slot is already there in the slack of its last block (the big
// sizes are odd).

#define BIG_MIN_ALLOC (256)
#define BIG_LEVELS (6)  // 32^6 bits cover any table that fits a 32-bit heap
#define TAIL_NEVER (~static_cast<uintptr_t>(0))

// The block: this record, then the positions, then the levels of the bitmap.
struct big_index_t {
    uint32_t cap;        // positions
    uint32_t slot_bits;  // an entry is (hash << slot_bits) | (slot + 1), cut to its width; 0 is none
    uint32_t wide;       // entries of 32 bits rather than 16
    uint32_t levels;
    uint32_t synced;                 // the count of outside key writes this index has seen
    uint32_t level_at[BIG_LEVELS];   // where each level of the bitmap starts, in words after the record
    uint32_t level_len[BIG_LEVELS];  // its bits; a set bit: a live slot, or a full word below
};
#define BIG_NARROW_MAX_ALLOC (4095)

static inline bool is_big(size_t alloc) {
    return alloc >= BIG_MIN_ALLOC;
}

// The words of a table of alloc slots of stride words each, with the tail word of a big table.
static inline size_t table_bytes(size_t alloc, size_t stride) {
    size_t bytes = m_array_bytes(sizeof(ko_obj_t) * stride, alloc);
    if (is_big(alloc) && bytes != SIZE_MAX) {
        bytes += sizeof(uintptr_t);
    }
    return bytes;
}

static inline uintptr_t *table_tail(const void *table, size_t alloc, size_t stride) {
    return reinterpret_cast<uintptr_t *>(const_cast<ko_obj_t *>(static_cast<const ko_obj_t *>(table)) + alloc * stride);
}

static inline bool tail_is_index(uintptr_t tail) {
    return tail != 0 && (tail & 1) == 0;
}

static uint32_t mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

// A hash of the whole text, four bytes a step, so that texts that differ anywhere spread.
static uint32_t text_hash32(const uint8_t *data, size_t len) {
    uint32_t h = static_cast<uint32_t>(len) * 0x9e3779b1u;
    for (; len >= 4; data += 4, len -= 4) {
        uint32_t k;
        std::memcpy(&k, data, 4);
        h = (h ^ k) * 0x85ebca6bu;
        h ^= h >> 15;
    }
    if (len != 0) {
        uint32_t k = data[0] | static_cast<uint32_t>(data[len >> 1]) << 8 | static_cast<uint32_t>(data[len - 1]) << 16;
        h = (h ^ k) * 0x85ebca6bu;
    }
    return mix32(h);
}

// Equal pure keys hash alike: a name and a str by their text, a small int by its word.
static uint32_t big_hash32(ko_obj_t o) {
    if (ko_obj_is_small_int(o)) {
        return mix32(static_cast<uint32_t>(KO_OBJ_WORD(o)));
    }
    if (ko_obj_is_qstr(o)) {
        size_t len;
        const uint8_t *data = qstr_data(ko_obj_qstr_value(o), &len);
        return text_hash32(data, len);
    }
    const ko_obj_str_t *str = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(o));
    return text_hash32(str->data, str->len);
}

// Two pure keys, the first a live one of the table.
static inline bool big_keys_equal(ko_obj_t stored, ko_obj_t given) {
    if (stored == given) {
        return true;
    }
    if (ko_obj_is_small_int(stored) || ko_obj_is_small_int(given) ||
        (ko_obj_is_qstr(stored) && ko_obj_is_qstr(given))) {
        return false;
    }
    return pure_keys_equal(stored, given);
}

static inline uint32_t big_home(const big_index_t *bx, uint32_t h) {
    return static_cast<uint32_t>((static_cast<uint64_t>(h) * bx->cap) >> 32);
}

static inline uint32_t big_next(const big_index_t *bx, uint32_t pos) {
    return pos + 1 == bx->cap ? 0 : pos + 1;
}

static inline size_t entry_slot(const big_index_t *bx, uint32_t e) {
    return (e & ((1u << bx->slot_bits) - 1)) - 1;
}

static inline uint8_t *big_data(const big_index_t *bx) {
    return reinterpret_cast<uint8_t *>(const_cast<big_index_t *>(bx) + 1);
}

template <typename E>
static inline E *big_positions(const big_index_t *bx) {
    return reinterpret_cast<E *>(big_data(bx));
}

static inline uint32_t *big_level(big_index_t *bx, uint32_t level) {
    return reinterpret_cast<uint32_t *>(big_data(bx)) + bx->level_at[level];
}

// An entry's tag matches the hash h.
template <typename E>
static inline bool entry_tag_is(const big_index_t *bx, E e, uint32_t h) {
    return static_cast<E>(e ^ static_cast<E>(h << bx->slot_bits)) >> bx->slot_bits == 0;
}

// The slot holding a key equal to key, whose hash is h; SIZE_MAX when there is none.
template <typename E>
static size_t big_find_in(const big_index_t *bx, const ko_obj_t *keys, size_t stride, ko_obj_t key, uint32_t h) {
    const E *positions = big_positions<E>(bx);
    for (uint32_t pos = big_home(bx, h);; pos = big_next(bx, pos)) {
        E e = positions[pos];
        if (e == 0) {
            return SIZE_MAX;
        }
        if (entry_tag_is(bx, e, h)) {
            size_t slot = entry_slot(bx, e);
            if (big_keys_equal(keys[slot * stride], key)) {
                return slot;
            }
        }
    }
}

template <typename E>
static void big_enter_in(big_index_t *bx, uint32_t h, size_t slot) {
    E *positions = big_positions<E>(bx);
    uint32_t pos = big_home(bx, h);
    while (positions[pos] != 0) {
        pos = big_next(bx, pos);
    }
    positions[pos] = static_cast<E>(h << bx->slot_bits | static_cast<uint32_t>(slot + 1));
}

// Takes the entry of slot, whose key hashes to h, out of the positions, moving the entries after
// it back so that none is left beyond a gap on its way from its home.
template <typename E>
static void big_forget_in(big_index_t *bx, const ko_obj_t *keys, size_t stride, size_t slot, uint32_t h) {
    E *positions = big_positions<E>(bx);
    uint32_t gap = big_home(bx, h);
    while (positions[gap] == 0 || entry_slot(bx, positions[gap]) != slot) {
        if (positions[gap] == 0) {
            ko_fatal_error("map assertion failed: an indexed key has its entry");
        }
        gap = big_next(bx, gap);
    }
    for (uint32_t pos = big_next(bx, gap);; pos = big_next(bx, pos)) {
        E e = positions[pos];
        if (e == 0) {
            break;
        }
        uint32_t home = big_home(bx, big_hash32(keys[entry_slot(bx, e) * stride]));
        // The entry stays when its home lies after the gap, up to its place, going round.
        bool stays = gap <= pos ? gap < home && home <= pos : gap < home || home <= pos;
        if (!stays) {
            positions[gap] = e;
            gap = pos;
        }
    }
    positions[gap] = 0;
}

static inline size_t big_find(const big_index_t *bx, const ko_obj_t *keys, size_t stride, ko_obj_t key, uint32_t h) {
    return bx->wide ? big_find_in<uint32_t>(bx, keys, stride, key, h) : big_find_in<uint16_t>(bx, keys, stride, key, h);
}

static inline void big_enter(big_index_t *bx, uint32_t h, size_t slot) {
    bx->wide ? big_enter_in<uint32_t>(bx, h, slot) : big_enter_in<uint16_t>(bx, h, slot);
}

static inline void big_forget(big_index_t *bx, const ko_obj_t *keys, size_t stride, size_t slot, uint32_t h) {
    bx->wide ? big_forget_in<uint32_t>(bx, keys, stride, slot, h) : big_forget_in<uint16_t>(bx, keys, stride, slot, h);
}

static void big_mark_live(big_index_t *bx, size_t slot) {
    for (uint32_t level = 0; level < bx->levels; level++) {
        uint32_t *w = &big_level(bx, level)[slot / 32];
        *w |= 1u << (slot % 32);
        if (*w != ~0u) {
            return;
        }
        slot /= 32;
    }
}

static void big_mark_free(big_index_t *bx, size_t slot) {
    for (uint32_t level = 0; level < bx->levels; level++) {
        uint32_t *w = &big_level(bx, level)[slot / 32];
        bool was_full = *w == ~0u;
        *w &= ~(1u << (slot % 32));
        if (!was_full) {
            return;
        }
        slot /= 32;
    }
}

// The first free slot at or after from, SIZE_MAX when there is none: up the levels to the first
// word with a free slot, then down to that slot.
static size_t big_free_from(big_index_t *bx, size_t from) {
    uint32_t level = 0;
    size_t pos = from;
    for (;;) {
        if (pos >= bx->level_len[level]) {
            return SIZE_MAX;
        }
        uint32_t free_bits = ~big_level(bx, level)[pos / 32] & (~0u << (pos % 32));
        if (free_bits != 0) {
            pos = (pos & ~static_cast<size_t>(31)) + static_cast<size_t>(__builtin_ctz(free_bits));
            break;
        }
        if (level + 1 == bx->levels) {
            return SIZE_MAX;
        }
        pos = pos / 32 + 1;
        level++;
    }
    while (level > 0) {
        level--;
        pos = pos * 32 + static_cast<size_t>(__builtin_ctz(~big_level(bx, level)[pos]));
    }
    return pos;
}

// The first free slot from at, going round; the table has one.
static size_t big_free_slot(big_index_t *bx, size_t at) {
    size_t slot = big_free_from(bx, at);
    return slot != SIZE_MAX ? slot : big_free_from(bx, 0);
}

// Sets the index to the live keys of its table, all pure.
static void big_fill(big_index_t *bx, const ko_obj_t *keys, size_t stride, size_t alloc) {
    std::memset(big_data(bx), 0, bx->level_at[0] * sizeof(uint32_t));
    for (uint32_t level = 0; level < bx->levels; level++) {
        uint32_t len = bx->level_len[level];
        uint32_t *w = big_level(bx, level);
        std::memset(w, 0, (len + 31) / 32 * sizeof(uint32_t));
        if (len % 32 != 0) {
            w[len / 32] = ~0u << (len % 32);
        }
    }
    for (size_t slot = 0; slot < alloc; slot++) {
        ko_obj_t key = keys[slot * stride];
        if (!slot_is_free(key)) {
            big_enter(bx, big_hash32(key), slot);
            big_mark_live(bx, slot);
        }
    }
    bx->synced = outside_key_writes;
}

// Makes the index of a big table, null when one of its keys is not pure or there is no memory;
// then none is tried again for this table.
static big_index_t *big_build(const ko_obj_t *keys, size_t stride, size_t alloc) {
    uintptr_t *tail = table_tail(keys, alloc, stride);
    for (size_t slot = 0; slot < alloc; slot++) {
        ko_obj_t key = keys[slot * stride];
        if (!slot_is_free(key) && !key_is_pure(key)) {
            *tail = TAIL_NEVER;
            return nullptr;
        }
    }
    big_index_t layout;
    layout.cap = static_cast<uint32_t>(alloc + alloc / 2 + 1);
    layout.slot_bits = 32 - static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(alloc)));
    layout.wide = alloc > BIG_NARROW_MAX_ALLOC;
    uint32_t words = layout.wide ? layout.cap : (layout.cap + 1) / 2;
    uint32_t len = static_cast<uint32_t>(alloc);
    layout.levels = 0;
    for (;;) {
        layout.level_at[layout.levels] = words;
        layout.level_len[layout.levels] = len;
        layout.levels++;
        words += (len + 31) / 32;
        if (len <= 32) {
            break;
        }
        len = (len + 31) / 32;
    }
    size_t bytes = sizeof(big_index_t) + words * sizeof(uint32_t);
    big_index_t *bx = static_cast<big_index_t *>(m_malloc_maybe_without_collect(bytes));
    if (bx == nullptr) {
        // Tried again once long probes have cost as much again.
        *tail = 0;
        return nullptr;
    }
    *bx = layout;
    big_fill(bx, keys, stride, alloc);
    *tail = reinterpret_cast<uintptr_t>(bx);
    return bx;
}

// The index of a big table, brought in step with it if code outside wrote keys meanwhile; null
// when it has none. *refilled tells that it was, so that a write just made is in it already.
static inline big_index_t *big_current(const ko_obj_t *keys, size_t stride, size_t alloc, bool *refilled = nullptr) {
    uintptr_t tail = *table_tail(keys, alloc, stride);
    if (!tail_is_index(tail)) {
        return nullptr;
    }
    big_index_t *bx = reinterpret_cast<big_index_t *>(tail);
    if (bx->synced != outside_key_writes) {
        big_fill(bx, keys, stride, alloc);
        if (refilled != nullptr) {
            *refilled = true;
        }
    }
    return bx;
}

// The index of a big table; a lookup builds it when the table's long probes have cost as much as
// its size, lookups that find nothing as much as additions (a miss walks a whole run of slots).
static big_index_t *big_of(const ko_obj_t *keys, size_t stride, size_t alloc) {
    uintptr_t tail = *table_tail(keys, alloc, stride);
    if (tail_is_index(tail)) {
        return big_current(keys, stride, alloc);
    }
    if (tail != TAIL_NEVER && (tail >> 1) >= alloc) {
        return big_build(keys, stride, alloc);
    }
    return nullptr;
}

// A probe of steps slots in a big table without an index.
static inline void big_heat(const ko_obj_t *keys, size_t stride, size_t alloc, size_t steps) {
    uintptr_t *tail = table_tail(keys, alloc, stride);
    uintptr_t t = *tail;
    if (t == 0 || ((t & 1) != 0 && t != TAIL_NEVER)) {
        uintptr_t heat = (t >> 1) + steps;
        *tail = heat >= (TAIL_NEVER >> 1) ? TAIL_NEVER - 2 : heat << 1 | 1;
    }
}

// A key has just been put into a slot of a big table.
__attribute__((noinline)) static void big_note_add(const ko_obj_t *keys, size_t stride, size_t alloc, size_t slot) {
    bool refilled = false;
    big_index_t *bx = big_current(keys, stride, alloc, &refilled);
    if (bx == nullptr || refilled) {
        return;
    }
    ko_obj_t key = keys[slot * stride];
    if (!key_is_pure(key)) {
        *table_tail(keys, alloc, stride) = TAIL_NEVER;
        m_free(bx);
        return;
    }
    big_enter(bx, big_hash32(key), slot);
    big_mark_live(bx, slot);
}

// The key of a slot of a big table is about to be removed.
__attribute__((noinline)) static void big_note_remove(const ko_obj_t *keys, size_t stride, size_t alloc, size_t slot) {
    big_index_t *bx = big_current(keys, stride, alloc);
    if (bx != nullptr) {
        big_forget(bx, keys, stride, slot, big_hash32(keys[slot * stride]));
        big_mark_free(bx, slot);
    }
}

// Whether a big table that is not indexed should be as it grows: its keys are all pure and some
// are strs, whose probes all start in its first slots.
static bool big_wanted(const ko_obj_t *keys, size_t stride, size_t alloc) {
    bool text = false;
    for (size_t slot = 0; slot < alloc; slot++) {
        ko_obj_t key = keys[slot * stride];
        if (slot_is_free(key)) {
            continue;
        }
        if (!key_is_pure(key)) {
            return false;
        }
        text = text || !ko_obj_is_small_int(key);
    }
    return text;
}

// Frees a table and its index.
static void table_free(void *table, size_t alloc, size_t stride) {
    if (table != nullptr && is_big(alloc)) {
        uintptr_t tail = *table_tail(table, alloc, stride);
        if (tail_is_index(tail)) {
            m_free(reinterpret_cast<void *>(tail));
        }
    }
    m_free(table);
}

// A probe of a pure key in a hash table that walked steps slots.
static inline void index_note_probe(const ko_map_t *map, size_t steps) {
    if (steps >= MAP_INDEX_LONG_PROBE) {
        if (is_big(map->alloc)) {
            big_heat(&map->table[0].key, 2, map->alloc, steps);
        } else {
            index_heat(map, steps);
        }
    }
}

// ---- Small ints ---------------------------------------------------------------------------------
// A small int equals a pure key only when it is the same word, and comparing the two runs nothing,
// so its probe can walk the slots on their words alone until it meets a key that is not pure.

enum small_int_probe_t { PROBE_FOUND, PROBE_ABSENT, PROBE_IMPURE };

// Where the probe for a small int starts: its value, taken as an unsigned word, mod alloc.
static inline size_t small_int_start(ko_obj_t index, size_t alloc) {
    return static_cast<uint32_t>(ko_obj_small_int_value(index)) % alloc;
}

// Probes keys[0], keys[stride], ... for a small int as the general probe would. PROBE_FOUND: *at is
// its slot. PROBE_ABSENT: *at is the first empty slot (alloc when there is none) and *avail the
// first deleted one before it (alloc for none). PROBE_IMPURE: a key on the way needs the full
// comparison; nothing has been decided. *steps counts the slots visited.
static inline small_int_probe_t small_int_probe(const ko_obj_t *keys, size_t stride, size_t alloc, ko_obj_t index,
                                                size_t *at, size_t *avail, size_t *steps) {
    size_t start = small_int_start(index, alloc);
    size_t first_deleted = alloc;
    // The slots from start to the end, then from the first slot up to start.
    size_t lo = start;
    size_t hi = alloc;
    for (int pass = 0; pass < 2; pass++, hi = start, lo = 0) {
        for (size_t pos = lo; pos < hi; pos++) {
#ifdef __SSE2__
            // Slots that hold other small ints are passed over four words at a time.
            const __m128i given = _mm_set1_epi32(static_cast<int>(KO_OBJ_WORD(index)));
            const __m128i tag = _mm_set1_epi32(1);
            const int lanes = stride == 1 ? 0xffff : 0x0f0f;  // the key words of the four loaded
            const size_t per_load = 4 / stride;
            while (pos + per_load <= hi) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys + pos * stride));
                __m128i stop = _mm_or_si128(_mm_cmpeq_epi32(v, given),
                                            _mm_cmpeq_epi32(_mm_and_si128(v, tag), _mm_setzero_si128()));
                int m = _mm_movemask_epi8(stop) & lanes;
                if (m != 0) {
                    pos += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m))) / 4 / stride;
                    break;
                }
                pos += per_load;
            }
            if (pos >= hi) {
                break;
            }
#endif
            ko_obj_t key = keys[pos * stride];
            if (key == index) {
                *at = pos;
                *steps = (pass == 0 ? pos - start : pos + alloc - start) + 1;
                return PROBE_FOUND;
            }
            if (ko_obj_is_small_int(key)) {
                continue;
            }
            if (key == KO_OBJ_NULL) {
                *at = pos;
                *avail = first_deleted;
                *steps = (pass == 0 ? pos - start : pos + alloc - start) + 1;
                return PROBE_ABSENT;
            }
            if (key == KO_OBJ_SENTINEL) {
                if (first_deleted == alloc) {
                    first_deleted = pos;
                }
            } else if (!key_is_pure(key)) {
                return PROBE_IMPURE;
            }
        }
    }
    *at = alloc;
    *avail = first_deleted;
    *steps = alloc;
    return PROBE_ABSENT;
}

// ---- Maps ---------------------------------------------------------------------------------------

static_assert(sizeof(ko_map_t) % sizeof(ko_obj_t) == 0, "an inline table follows its map");

// Whether a map's table is the one that ko_map_init_inline gave it, inside the map's own chunk.
// A dict record ends with its map, so a table right after a dict's map is a chunk of its own.
static inline bool table_is_inline(const ko_map_t *map, const ko_map_elem_t *table, size_t alloc) {
    if (alloc != 2 || table != reinterpret_cast<const ko_map_elem_t *>(map + 1)) {
        return false;
    }
    const void *type = reinterpret_cast<const void *const *>(map)[-1];
    return type != &ko_type_dict && type != &ko_type_ordereddict;
}

// Gives up a map's table: frees it, or empties an inline one so that it holds on to nothing. An
// ordered table has no word past its slots: it grows by reallocation.
static void map_table_drop(const ko_map_t *map, ko_map_elem_t *table, size_t alloc) {
    if (map->is_ordered) {
        m_free(table);
    } else if (table_is_inline(map, table, alloc)) {
        std::memset(static_cast<void *>(table), 0, 2 * sizeof(ko_map_elem_t));
    } else {
        table_free(table, alloc, 2);
    }
}

void ko_map_init(ko_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : static_cast<ko_map_elem_t *>(m_malloc0(table_bytes(n, 2)));
    index_forget(map, map->table);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
    if (n != 0) {
        step_epoch();
    }
}

void ko_map_init_fixed_table(ko_map_t *map, size_t n, const void *table) {
    index_forget(map, nullptr);
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = static_cast<ko_map_elem_t *>(const_cast<void *>(table));
    step_epoch();
}

// The table pointer is dropped too: a map used again by mistake then starts from nothing instead
// of resizing or freeing a chunk it no longer owns.
void ko_map_deinit(ko_map_t *map) {
    index_forget(map, map->table);
    if (!map->is_fixed) {
        map_table_drop(map, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
    step_epoch();
}

void ko_map_clear(ko_map_t *map) {
    index_forget(map, map->table);
    if (!map->is_fixed) {
        map_table_drop(map, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->table = nullptr;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    step_epoch();
}

void ko_map_take_slot(ko_map_t *map, size_t pos) {
    if (!map->is_ordered && is_big(map->alloc)) {
        big_note_remove(&map->table[0].key, 2, map->alloc, pos);
    }
    map->used--;
    map->table[pos].key = KO_OBJ_SENTINEL;
    map->table[pos].value = KO_OBJ_NULL;
    step_epoch();
}

void ko_map_copy_table(ko_map_t *dst, const ko_map_t *src) {
    size_t alloc = src->alloc;
    std::memcpy(dst->table, src->table, alloc * sizeof(ko_map_elem_t));
    const ko_obj_t *keys = &src->table[0].key;
    if (!src->is_ordered && is_big(alloc) && big_current(keys, 2, alloc) != nullptr) {
        big_build(&dst->table[0].key, 2, alloc);
    }
}

void ko_set_copy_table(ko_set_t *dst, const ko_set_t *src) {
    size_t alloc = src->alloc;
    std::memcpy(dst->table, src->table, alloc * sizeof(ko_obj_t));
    if (is_big(alloc) && big_current(src->table, 1, alloc) != nullptr) {
        big_build(dst->table, 1, alloc);
    }
}

// The slots that a growth has filled from lo up to hi in its new table. The table only fills, so
// they stay filled, and a key whose probe starts among them goes on from hi: in a big table of
// strs every probe starts within one long run.
struct filled_run_t {
    size_t lo;
    size_t hi;
};

// The first empty slot, for a key whose probe starts at home, of a table being filled. A small
// table has no long runs to pass over.
static inline size_t rehash_place(const ko_obj_t *keys, size_t stride, size_t alloc, size_t home, filled_run_t *run) {
    if (!is_big(alloc)) {
        size_t pos = home;
        while (keys[pos * stride] != KO_OBJ_NULL) {
            pos = next_slot(pos, alloc);
        }
        return pos;
    }
    bool within = home >= run->lo && home < run->hi;
    size_t start = within ? run->lo : home;
    size_t pos = !within ? home : run->hi == alloc ? 0 : run->hi;
    while (keys[pos * stride] != KO_OBJ_NULL) {
        pos = next_slot(pos, alloc);
    }
    *run = pos >= start ? filled_run_t{start, pos + 1} : filled_run_t{0, 0};
    return pos;
}

// Moves the keys of a map's table into a new, empty one; false when the map changed meanwhile.
// With keep_slots (an indexed map, whose keys are all pure, so nothing here runs code) each old
// live slot's value word is left holding the key's new slot number, for index_move; with direct
// (a map with a direct index), the key's entry in direct is set to it. With names, every key is a
// name.
template <bool keep_slots, bool names = false>
static bool rehash_keys(const ko_map_t *map, ko_map_elem_t *old_table, size_t old_alloc, size_t old_used,
                        ko_map_elem_t *new_table, size_t new_alloc, size_t *used_out, bool *all_qstrs_out,
                        uint32_t *direct = nullptr) {
    size_t used = 0;
    bool all_qstrs = true;
    filled_run_t run = {0, 0};
    for (size_t i = 0; i < old_alloc; i++) {
        ko_obj_t key = old_table[i].key;
        if (slot_is_free(key)) {
            continue;
        }
        if (names && !ko_obj_is_qstr(key)) {
            __builtin_unreachable();
        }
        size_t home = obj_hash(key) % new_alloc;
        if (!keep_slots && !key_is_pure(key) &&
            (map->table != old_table || map->alloc != old_alloc || map->used != old_used)) {
            return false;
        }
        size_t pos = rehash_place(&new_table[0].key, 2, new_alloc, home, &run);
        new_table[pos].key = key;
        new_table[pos].value = old_table[i].value;
        if (keep_slots) {
            if (direct != nullptr) {
                direct[ko_obj_small_int_value(key)] = static_cast<uint32_t>(pos + 1);
            } else {
                old_table[i].value = reinterpret_cast<ko_obj_t>(pos);
            }
        }
        ++used;
        all_qstrs = all_qstrs && ko_obj_is_qstr(key);
    }
    *used_out = used;
    *all_qstrs_out = all_qstrs;
    return true;
}

// Grows a map without slots to its first size: nothing to move, and no index belongs to an empty
// table. Every first addition to a map comes here, instance members above all.
static inline void grow_empty(ko_map_t *map) {
    ko_map_elem_t *old_table = map->table;
    ko_map_elem_t *new_table = m_new0_inline(ko_map_elem_t, hash_allocation_sizes[1]);
    index_forget(map, new_table);
    map->alloc = hash_allocation_sizes[1];
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    step_epoch();
    if (old_table != nullptr) {
        m_del(ko_map_elem_t, old_table, 0);
    }
}

// Grows a hash table. The keys are hashed again before the map changes, into a table of its own,
// so neither a hash that raises nor one that runs code touching this map can leave it half moved:
// if the map changed meanwhile, the new table is dropped and the caller probes the map as it is.
static void ko_map_rehash(ko_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t old_used = map->used;
    ko_map_elem_t *old_table = map->table;
    if (old_alloc == 0) {
        grow_empty(map);
        return;
    }
    size_t new_alloc = grown_alloc(old_alloc);
    ko_map_elem_t *new_table = static_cast<ko_map_elem_t *>(m_malloc_inline(table_bytes(new_alloc, 2)));
    size_t used = 0;
    bool all_qstrs = true;
    map_index_t *ix = map_indexes_live != 0 ? index_of(map) : nullptr;
    if (ix != nullptr) {
        rehash_keys<true>(map, old_table, old_alloc, old_used, new_table, new_alloc, &used, &all_qstrs,
                          ix->direct && new_alloc <= MAP_INDEX_MAX_ALLOC ? ix->slots : nullptr);
    } else if (map->all_keys_are_qstrs) {
        rehash_keys<false, true>(map, old_table, old_alloc, old_used, new_table, new_alloc, &used, &all_qstrs);
    } else if (!rehash_keys<false>(map, old_table, old_alloc, old_used, new_table, new_alloc, &used, &all_qstrs)) {
        m_del(ko_map_elem_t, new_table, new_alloc);
        return;
    }
    index_forget(map, new_table);
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    map->table = new_table;
    step_epoch();
    if (ix != nullptr) {
        index_move(ix, map, old_table);
    }
    // A table of strs gets its index at once (their probes all start in its first slots); one of
    // small ints only when its probes call for it again, as their keys spread over the new size.
    if (is_big(new_alloc) && big_wanted(&new_table[0].key, 2, new_alloc)) {
        big_build(&new_table[0].key, 2, new_alloc);
    }
    map_table_drop(map, old_table, old_alloc);
}

uint64_t ko_map_new_key_epoch;  // across runs: only counts up

// __new__ and __init__ are watched from the start: a class's memos of them must see every addition,
// so the new-key test below only looks for them among watched names.
constexpr uint32_t watched_from_start(size_t word) {
    uint32_t bits = 0;
    for (size_t q : {size_t(KO_QSTR___new__), size_t(KO_QSTR___init__)}) {
        if (q / 32 == word) {
            bits |= 1u << (q % 32);
        }
    }
    return bits;
}
static_assert(KO_QSTR___new__ < 64 && KO_QSTR___init__ < 64, "the initialiser below covers two words");
// Across runs: a name, once watched, stays watched, and its count only steps.
uint32_t ko_map_watched_names[(KO_QSTRnumber_of + 31) / 32] = {watched_from_start(0), watched_from_start(1)};
uint32_t ko_map_watch_counts[KO_MAP_WATCH_COUNTS];

static inline bool watched_name(size_t q) {
    return q < KO_QSTRnumber_of && ((ko_map_watched_names[q / 32] >> (q % 32)) & 1) != 0;
}

static inline void count_watched(size_t q) {
    uint32_t *count = &ko_map_watch_counts[q % KO_MAP_WATCH_COUNTS];
    if (*count != UINT32_MAX) {
        ++*count;
    }
}

static inline void note_watched(ko_obj_t key) {
    if (ko_obj_is_qstr(key) && watched_name(ko_obj_qstr_value(key))) {
        count_watched(ko_obj_qstr_value(key));
    }
}

void ko_map_note_copied_keys(const ko_map_t *map) {
    for (size_t i = 0; i < map->alloc; ++i) {
        note_watched(map->table[i].key);
    }
}

static inline void step_new_key_epoch() {
    ko_map_new_key_epoch++;
    step_epoch();
}

static inline void note_new_key(ko_obj_t key) {
    if (ko_obj_is_qstr(key)) {
        size_t q = ko_obj_qstr_value(key);
        if (watched_name(q)) {
            count_watched(q);
            if (q == KO_QSTR___new__ || q == KO_QSTR___init__) {
                step_new_key_epoch();
            }
        }
    } else if (!ko_obj_is_small_int(key)) {
        step_new_key_epoch();
    }
}

static inline void map_put_key(ko_map_t *map, ko_map_elem_t *slot, ko_obj_t index) {
    used_step(map, 1);
    slot->key = index;
    slot->value = KO_OBJ_NULL;
    note_new_key(index);
    if (!ko_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
}

static ko_map_elem_t *ordered_lookup(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind,
                                     bool compare_only_ptrs) {
    // The table and the count are read afresh at every step: a comparison may run code that
    // changes the map, and a match whose entry has moved meanwhile starts the walk again.
    for (size_t i = 0; i < map->used;) {
        ko_obj_t key = map->table[i].key;
        if (key != index && (compare_only_ptrs || !objs_equal(key, index))) {
            i++;
            continue;
        }
        if (i >= map->used || map->table[i].key != key) {
            i = 0;
            continue;
        }
        ko_map_elem_t *elem = &map->table[i];
        if (lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            return elem;
        }
        ko_obj_t value = elem->value;
        size_t used = map->used - 1;
        map->used = used;
        step_epoch();
        std::memmove(elem, elem + 1, (used - i) * sizeof(ko_map_elem_t));
        ko_map_elem_t *vacated = &map->table[used];
        vacated->key = KO_OBJ_NULL;
        vacated->value = value;
        return vacated;
    }
    if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = map->alloc > SIZE_MAX - 4 ? SIZE_MAX : map->alloc + 4;
        ko_map_elem_t *table = m_renew(ko_map_elem_t, map->table, map->alloc, new_alloc);
        std::memset(table + map->alloc, 0, (new_alloc - map->alloc) * sizeof(ko_map_elem_t));
        map->table = table;
        map->alloc = new_alloc;
        step_epoch();
    }
    ko_map_elem_t *elem = &map->table[map->used];
    map_put_key(map, elem, index);
    return elem;
}

__attribute__((always_inline)) static inline ko_map_elem_t *fill_slot(ko_map_t *map, ko_map_elem_t *slot,
                                                                      ko_obj_t index) {
    map_put_key(map, slot, index);
    if (map_indexes_live != 0) {
        index_note_add(map, slot, index);
    }
    if (is_big(map->alloc)) {
        big_note_add(&map->table[0].key, 2, map->alloc, static_cast<size_t>(slot - map->table));
    }
    return slot;
}

static ko_map_elem_t *map_fill_slot(ko_map_t *map, ko_map_elem_t *slot, ko_obj_t index) {
    return fill_slot(map, slot, index);
}

static inline ko_map_elem_t *map_remove_slot(ko_map_t *map, ko_map_elem_t *table, size_t alloc, size_t pos) {
    if (is_big(alloc)) {
        big_note_remove(&table[0].key, 2, alloc, pos);
    }
    used_step(map, SIZE_MAX);
    table[pos].key = table[next_slot(pos, alloc)].key == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
    step_epoch();
    return &table[pos];
}

// The first empty or deleted entry from `from` on, or `end` when there is none.
static inline ko_map_elem_t *first_free_entry(ko_map_elem_t *from, ko_map_elem_t *end) {
    ko_map_elem_t *slot = from;
#ifdef __SSE2__
    // Four entries at a time: a key word equal to either marker stops the walk.
    const __m128i deleted = _mm_set1_epi32(static_cast<int>(KO_OBJ_WORD(KO_OBJ_SENTINEL)));
    for (; end - slot >= 4; slot += 4) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(slot));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(slot + 2));
        __m128i fa = _mm_or_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), _mm_cmpeq_epi32(a, deleted));
        __m128i fb = _mm_or_si128(_mm_cmpeq_epi32(b, _mm_setzero_si128()), _mm_cmpeq_epi32(b, deleted));
        unsigned m =
            (static_cast<unsigned>(_mm_movemask_epi8(fa)) | static_cast<unsigned>(_mm_movemask_epi8(fb)) << 16) &
            0x0f0f0f0fu;  // the key words
        if (m != 0) {
            return slot + __builtin_ctz(m) / 8;
        }
    }
#endif
    while (slot < end && !slot_is_free(slot->key)) {
        slot++;
    }
    return slot;
}

// The lookup of a pure key absent from the table that ix indexes, whose hashes are hash and h32:
// an addition takes the slot the probe would, the first deleted slot before the first empty one;
// null when the table must grow first. The key is known to be absent, so the first free slot of
// either kind from the start of its probe is the answer.
static ko_map_elem_t *index_add_absent(map_index_t *ix, ko_map_t *map, ko_obj_t index, size_t hash, uint32_t h32) {
    size_t alloc = map->alloc;
    if (map->used == alloc) {
        return nullptr;  // every slot holds a live key
    }
    size_t at = hash % alloc;
    // The slots are walked from the start to the end, then from the first one.
    ko_map_elem_t *table = map->table;
    ko_map_elem_t *start = table + at;
    ko_map_elem_t *end = table + alloc;
    ko_map_elem_t *slot = first_free_entry(start, end);
    if (slot == end) {
        slot = first_free_entry(table, start);
        if (slot == start) {
            return nullptr;
        }
    }
    map_put_key(map, slot, index);
    index_note_pure_add(ix, map, slot, index, h32);
    return slot;
}

// A pure key looked up in a big table with an index: null when it is absent, and for an addition
// when the table is full of live keys and must grow first.
__attribute__((noinline)) static ko_map_elem_t *big_map_lookup(ko_map_t *map, big_index_t *bx, ko_obj_t index,
                                                               ko_map_lookup_kind_t lookup_kind) {
    ko_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    uint32_t h = big_hash32(index);
    size_t slot = big_find(bx, &table[0].key, 2, index, h);
    if (slot != SIZE_MAX) {
        if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            return map_remove_slot(map, table, alloc, slot);
        }
        return &table[slot];
    }
    if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND || map->used == alloc) {
        return nullptr;
    }
    slot = big_free_slot(bx, obj_hash(index) % alloc);
    map_put_key(map, &table[slot], index);
    big_enter(bx, h, slot);
    big_mark_live(bx, slot);
    return &table[slot];
}

static inline big_index_t *map_big(const ko_map_t *map) {
    return big_of(&map->table[0].key, 2, map->alloc);
}

static void ko_map_rehash(ko_map_t *map);

// What big_pure_lookup answers for a table without an index. An answer through an out parameter
// would give the caller's frame a word in memory, whose stale contents a collection during the
// growth that an addition makes would take for a root.
static ko_map_elem_t no_index;  // never written: only its address is used

// The lookup of a pure key in a big table through its index, growing the table as an addition
// needs; &no_index when the table has no index.
__attribute__((noinline)) static ko_map_elem_t *big_pure_lookup(ko_map_t *map, ko_obj_t index,
                                                                ko_map_lookup_kind_t lookup_kind) {
    while (is_big(map->alloc)) {
        big_index_t *bx = map_big(map);
        if (bx == nullptr) {
            break;
        }
        ko_map_elem_t *elem = big_map_lookup(map, bx, index, lookup_kind);
        if (elem != nullptr || lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return elem;
        }
        ko_map_rehash(map);
    }
    return &no_index;
}

// Whether a hash table has slots to probe: an addition grows an empty one first, any other
// lookup finds nothing in it.
static bool table_ready(ko_map_t *map, ko_map_lookup_kind_t lookup_kind) {
    if (map->alloc != 0) {
        return true;
    }
    if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return false;
    }
    grow_empty(map);
    return true;
}

// A probe of a name in a hash table of names that went from slot start to slot end.
static inline void names_heat(const ko_map_t *map, size_t start, size_t end) {
    if (is_big(map->alloc)) {
        index_note_probe(map, (end >= start ? end - start : end + map->alloc - start) + 1);
    }
}

// A name in a hash table of names: keys compare as words and nothing runs, so the probe is the
// general one without its care for code that changes the map meanwhile.
static ko_map_elem_t *names_lookup(ko_map_t *map, ko_obj_t name, ko_map_lookup_kind_t lookup_kind, size_t hash = 0) {
    if (!ko_obj_is_qstr(name)) {
        __builtin_unreachable();  // every caller has checked; an added name then keeps the map's names only
    }
    if (hash == 0) {
        hash = qstr_hash(ko_obj_qstr_value(name));
    }
    for (;;) {
        if (!table_ready(map, lookup_kind)) {
            return nullptr;
        }
        size_t alloc = map->alloc;
        ko_map_elem_t *table = map->table;
        if (is_big(alloc)) {
            if (big_index_t *bx = map_big(map)) {
                ko_map_elem_t *elem = big_map_lookup(map, bx, name, lookup_kind);
                if (elem != nullptr || lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return elem;
                }
                ko_map_rehash(map);
                continue;
            }
        }
        size_t start = hash % alloc;
        size_t pos = start;
        ko_map_elem_t *avail = nullptr;
        do {
            ko_map_elem_t *slot = &table[pos];
            ko_obj_t key = slot->key;
            if (key == name) {
                names_heat(map, start, pos);
                if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    return map_remove_slot(map, table, alloc, pos);
                }
                return slot;
            }
            if (key == KO_OBJ_NULL) {
                names_heat(map, start, pos);
                if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                return fill_slot(map, avail != nullptr ? avail : slot, name);
            }
            if (key == KO_OBJ_SENTINEL && avail == nullptr) {
                avail = slot;
            }
            pos = next_slot(pos, alloc);
        } while (pos != start);
        if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr) {
            return fill_slot(map, avail, name);
        }
        ko_map_rehash(map);
    }
}

// Where a name was last found in a map of names. A map of names holds each name once, so a slot
// that holds the name now is the slot any search would find: a hint is checked, never trusted,
// and one that has gone stale (the map changed, or another map took its place) only costs the
// search it would have spared.
struct name_hint_t {
    const ko_map_t *map;
    ko_obj_t name;
    size_t slot;
};
static name_hint_t name_hints[256];  // across runs: checked at each use

static inline name_hint_t *hint_of(const ko_map_t *map, ko_obj_t name) {
    size_t h = (reinterpret_cast<uintptr_t>(map) >> 4) ^ (KO_OBJ_WORD(name) >> 4) * 37;
    return &name_hints[h & (sizeof(name_hints) / sizeof(name_hints[0]) - 1)];
}

static inline ko_map_elem_t *hinted_slot(const ko_map_t *map, ko_obj_t name, size_t limit) {
    const name_hint_t *hint = hint_of(map, name);
    if (hint->map == map && hint->name == name && hint->slot < limit && map->table[hint->slot].key == name) {
        return &map->table[hint->slot];
    }
    return nullptr;
}

static inline ko_map_elem_t *remember(const ko_map_t *map, ko_obj_t name, ko_map_elem_t *elem) {
    if (elem != nullptr) {
        name_hint_t *hint = hint_of(map, name);
        hint->map = map;
        hint->name = name;
        hint->slot = static_cast<size_t>(elem - map->table);
    }
    return elem;
}

static ko_map_elem_t *map_lookup(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind);

// names_lookup for a name that is only looked for: the same walk, in two straight passes.
// names_find in a big table: through its index, or by the probe, counted towards building one.
__attribute__((noinline)) static ko_map_elem_t *names_find_big(const ko_map_t *map, ko_obj_t name) {
    size_t alloc = map->alloc;
    ko_map_elem_t *table = map->table;
    if (big_index_t *bx = big_current(&table[0].key, 2, alloc)) {
        size_t slot = big_find(bx, &table[0].key, 2, name, big_hash32(name));
        return slot == SIZE_MAX ? nullptr : &table[slot];
    }
    size_t start = qstr_hash(ko_obj_qstr_value(name)) % alloc;
    size_t pos = start;
    do {
        ko_obj_t key = table[pos].key;
        if (key == name || key == KO_OBJ_NULL) {
            names_heat(map, start, pos);
            return key == name ? &table[pos] : nullptr;
        }
        pos = next_slot(pos, alloc);
    } while (pos != start);
    index_note_probe(map, alloc);
    return nullptr;
}

static ko_map_elem_t *names_find(const ko_map_t *map, ko_obj_t name) {
    size_t alloc = map->alloc;
    if (alloc == 0) {
        return nullptr;
    }
    if (is_big(alloc)) {
        return names_find_big(map, name);
    }
    ko_map_elem_t *table = map->table;
    ko_map_elem_t *start = table + qstr_hash(ko_obj_qstr_value(name)) % alloc;
    ko_map_elem_t *end = table + alloc;
    for (ko_map_elem_t *slot = start; slot < end; slot++) {
        if (slot->key == name) {
            return slot;
        }
        if (slot->key == KO_OBJ_NULL) {
            return nullptr;
        }
    }
    for (ko_map_elem_t *slot = table; slot < start; slot++) {
        if (slot->key == name) {
            return slot;
        }
        if (slot->key == KO_OBJ_NULL) {
            return nullptr;
        }
    }
    return nullptr;
}

__attribute__((noinline)) static ko_map_elem_t *map_remove_at(ko_map_t *map, size_t pos) {
    return map_remove_slot(map, map->table, map->alloc, pos);
}

// A name added to a hash table of names. The probe's first slot settles most additions, an
// instance's first stores above all: it holds the name, or it is empty and the name goes there.
__attribute__((noinline)) static ko_map_elem_t *names_add(ko_map_t *map, ko_obj_t name) {
    size_t alloc = map->alloc;
    size_t hash = qstr_hash(ko_obj_qstr_value(name));
    if (alloc != 0 && !is_big(alloc)) {
        ko_map_elem_t *slot = &map->table[hash % alloc];
        if (slot->key == name) {
            return slot;
        }
        if (slot->key == KO_OBJ_NULL) {
            return fill_slot(map, slot, name);
        }
    }
    return names_lookup(map, name, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND, hash);
}

// A name looked for in a map whose keys are all names.
__attribute__((noinline)) static ko_map_elem_t *names_hinted(ko_map_t *map, ko_obj_t name,
                                                             ko_map_lookup_kind_t lookup_kind) {
    if (!(map->is_fixed && lookup_kind != KO_MAP_LOOKUP)) {
        bool ordered = map->is_ordered;
        if (ordered ? lookup_kind == KO_MAP_LOOKUP : lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // An empty map has no slot to hint at: instance members, say, are added to one.
            ko_map_elem_t *elem = map->used == 0 ? nullptr : hinted_slot(map, name, ordered ? map->used : map->alloc);
            if (elem != nullptr) {
                return elem;
            }
            if (!ordered) {
                if (lookup_kind != KO_MAP_LOOKUP) {
                    return names_add(map, name);
                }
                return remember(map, name, names_find(map, name));
            }
        } else if (!ordered) {
            // A removal from a hash table, `del` of a global, say: the hinted slot is the only one that
            // holds the name.
            ko_map_elem_t *elem = hinted_slot(map, name, map->alloc);
            if (elem != nullptr) {
                return map_remove_at(map, static_cast<size_t>(elem - map->table));
            }
            return names_lookup(map, name, lookup_kind);
        }
    }
    return map_lookup(map, name, lookup_kind);
}

// A small int looked for in a hash table: the probe's first slot settles most lookups, when it
// holds the int or is empty and so ends the probe there. Every other case takes the full lookup.
__attribute__((noinline)) static ko_map_elem_t *small_int_lookup(ko_map_t *map, ko_obj_t index,
                                                                 ko_map_lookup_kind_t lookup_kind) {
    if (!map->is_ordered && !map->is_fixed && map->alloc != 0) {
        size_t pos = small_int_start(index, map->alloc);
        ko_map_elem_t *slot = &map->table[pos];
        if (slot->key == index) {
            return lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND ? map_remove_at(map, pos) : slot;
        }
        if (slot->key == KO_OBJ_NULL) {
            return lookup_kind == KO_MAP_LOOKUP_ADD_IF_NOT_FOUND ? map_fill_slot(map, slot, index) : nullptr;
        }
    }
    return map_lookup(map, index, lookup_kind);
}

// Where the last plain lookup of a str object found it in a hash table whose keys all compare
// without running code: `d[s] = d.get(s, 0) + 1` looks the same str up twice. While no table has
// been written since, the table holds the same keys, each once, so a slot whose key has the text
// looked for is the slot a probe would end at, and nothing runs on the way. The text is checked
// each time, since the str remembered may have been freed and its address given to another: a
// text of up to 8 bytes against the words kept of it, a longer one against the slot's key.
struct str_lookup_memo_t {
    const ko_map_elem_t *table;
    size_t alloc;
    ko_obj_t key;
    uint32_t epoch;
    ko_map_elem_t *slot;
    size_t len;
    uint32_t head;
    uint32_t tail;
};
static str_lookup_memo_t str_lookup_memo;  // across runs: good while table_write_epoch stands still

// The first and last four bytes of a text, which together hold all of a text of up to 8 bytes.
static inline void text_ends(const ko_obj_str_t *str, uint32_t *head, uint32_t *tail) {
    const uint8_t *data = str->data;
    size_t len = str->len;
    uint32_t h = 0;
    uint32_t t = 0;
    if (len >= 4) {
        std::memcpy(&h, data, 4);
        std::memcpy(&t, data + len - 4, 4);
    } else {
        h = short_text_word(data, len);
    }
    *head = h;
    *tail = t;
}

// Whether the str looked up has the text of the one remembered, whose slot holds a pure key.
static inline bool memo_text_matches(const str_lookup_memo_t *memo, ko_obj_t index) {
    const ko_obj_str_t *str = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(index));
    if (str->len != memo->len) {
        return false;
    }
    if (str->len > 8) {
        ko_obj_t key = memo->slot->key;
        return key == index || (!slot_is_free(key) && key_is_pure(key) && pure_keys_equal(key, index));
    }
    uint32_t head, tail;
    text_ends(str, &head, &tail);
    return head == memo->head && tail == memo->tail;
}

// An exact str looked for in a map.
__attribute__((noinline)) static ko_map_elem_t *str_lookup(ko_map_t *map, ko_obj_t index,
                                                           ko_map_lookup_kind_t lookup_kind) {
    const str_lookup_memo_t *memo = &str_lookup_memo;
    if (memo->key == index && memo->table == map->table && memo->alloc == map->alloc &&
        memo->epoch == table_write_epoch && !map->is_ordered && ko_obj_is_exact_type(index, &ko_type_str)) {
        ko_map_elem_t *slot = memo->slot;
        if (!slot_is_free(slot->key) && memo_text_matches(memo, index)) {
            if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                return map_remove_at(map, static_cast<size_t>(slot - map->table));
            }
            return slot;
        }
    }
    if (lookup_kind != KO_MAP_LOOKUP) {
        return map_lookup(map, index, lookup_kind);
    }
    ko_map_elem_t *elem;
    big_index_t *bx = is_big(map->alloc) && !map->is_ordered ? big_current(&map->table[0].key, 2, map->alloc) : nullptr;
    if (bx != nullptr) {
        size_t slot = big_find(bx, &map->table[0].key, 2, index, big_hash32(index));
        elem = slot == SIZE_MAX ? nullptr : &map->table[slot];
    } else {
        elem = map_lookup(map, index, lookup_kind);
    }
    // With an index every key is pure, and a map of names holds only names.
    if (elem != nullptr && !map->is_ordered && (bx != nullptr || map->all_keys_are_qstrs || index_of(map) != nullptr)) {
        const ko_obj_str_t *str = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(index));
        uint32_t head, tail;
        text_ends(str, &head, &tail);
        str_lookup_memo = {map->table, map->alloc, index, table_write_epoch, elem, str->len, head, tail};
    }
    return elem;
}

// The common case, a name found where it was last found, costs no more than the check of the hint.
ko_map_elem_t *ko_map_lookup(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind) {
    if (map->all_keys_are_qstrs && ko_obj_is_qstr(index)) {
        return names_hinted(map, index, lookup_kind);
    }
    if (ko_obj_is_small_int(index)) {
        return small_int_lookup(map, index, lookup_kind);
    }
    if (str_lookup_memo.key == index || (lookup_kind == KO_MAP_LOOKUP && ko_obj_is_exact_type(index, &ko_type_str))) {
        return str_lookup(map, index, lookup_kind);
    }
    return map_lookup(map, index, lookup_kind);
}

static bool may_equal_a_name(ko_obj_t index) {
    if (!ko_obj_is_obj(index)) {
        return false;
    }
    const ko_obj_type_t *type = ko_obj_get_type(index);
    return ko_obj_is_instance_type(type) && ko_obj_is_subclass_fast(type, &ko_type_str);
}

__attribute__((noinline)) static ko_map_elem_t *map_lookup(ko_map_t *map, ko_obj_t index,
                                                           ko_map_lookup_kind_t lookup_kind) {
    if (map->is_fixed && lookup_kind != KO_MAP_LOOKUP) {
        ko_fatal_error("map assertion failed: no writes to a fixed map");
    }
    if (map->all_keys_are_qstrs && ko_obj_is_qstr(index)) {
        if (!map->is_ordered) {
            if (lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                return remember(map, index, names_lookup(map, index, lookup_kind));
            }
            return names_lookup(map, index, lookup_kind);
        }
        if (lookup_kind == KO_MAP_LOOKUP) {
            ko_map_elem_t *table = map->table;
            for (size_t i = 0, n = map->used; i < n; i++) {
                if (table[i].key == index) {
                    return remember(map, index, &table[i]);
                }
            }
            return nullptr;
        }
    }

    // While every key is a name, keys are compared as words. A str object, or an instance of a
    // class derived from str, may still equal a name and is compared fully; nothing else can
    // match, so it is not even hashed unless it is added.
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !ko_obj_is_qstr(index)) {
        if (ko_obj_is_exact_type(index, &ko_type_str) || may_equal_a_name(index)) {
            compare_only_ptrs = false;
        } else if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, index, lookup_kind, compare_only_ptrs);
    }

    if (!table_ready(map, lookup_kind)) {
        return nullptr;
    }
    bool pure = key_is_pure(index);
    if (pure) {
        if (is_big(map->alloc)) {
            ko_map_elem_t *elem = big_pure_lookup(map, index, lookup_kind);
            if (elem != &no_index) {
                return elem;
            }
        } else if (map_index_t *ix = index_of(map)) {
            uint32_t h32 = 0;
            ko_map_elem_t *slot;
            if (ix->direct) {
                slot = direct_find(ix, map->table, map->alloc, index);
            } else {
                h32 = pure_key_hash32(index);
                slot = index_find(ix, map->table, index, h32);
            }
            if (slot != nullptr) {
                if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    return map_remove_slot(map, map->table, map->alloc, static_cast<size_t>(slot - map->table));
                }
                return slot;
            }
            if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            slot = index_add_absent(ix, map, index, obj_hash(index), h32);
            if (slot != nullptr) {
                return slot;
            }
            ko_map_rehash(map);  // full of live entries
        }
    }
    while (ko_obj_is_small_int(index)) {
        ko_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        size_t at, avail, steps;
        small_int_probe_t answer = small_int_probe(&table[0].key, 2, alloc, index, &at, &avail, &steps);
        if (answer == PROBE_IMPURE) {
            break;
        }
        index_note_probe(map, steps);
        if (answer == PROBE_FOUND) {
            if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                return map_remove_slot(map, table, alloc, at);
            }
            return &table[at];
        }
        if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != alloc || at != alloc) {
            return map_fill_slot(map, &table[avail != alloc ? avail : at], index);
        }
        ko_map_rehash(map);
    }
    size_t hash = obj_hash(index);
    size_t index_hash = str_stored_hash(index);
    size_t steps = 0;

    for (;;) {
        // Probing starts (again) here whenever code run by a comparison moved or resized the table.
        if (!table_ready(map, lookup_kind)) {
            return nullptr;
        }
        size_t alloc = map->alloc;
        ko_map_elem_t *table = map->table;
        size_t start = hash % alloc;
        size_t pos = start;
        ko_map_elem_t *avail = nullptr;
        ko_map_elem_t *found = nullptr;
        bool restart = false;
        for (;;) {
            ko_map_elem_t *slot = &table[pos];
            ko_obj_t key = slot->key;
            steps++;
            if (key == KO_OBJ_NULL) {
                if (pure) {
                    index_note_probe(map, steps);
                }
                if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail != nullptr && avail->key != KO_OBJ_SENTINEL) {
                    restart = true;  // the marker was taken meanwhile
                    break;
                }
                return map_fill_slot(map, avail != nullptr ? avail : slot, index);
            }
            if (key == KO_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (key == index) {
                found = slot;
                break;
            } else if (compare_only_ptrs) {
                // words only
            } else if (pure && key_is_pure(key)) {
                // Nothing runs, so the table cannot change meanwhile.
                if (!strs_differ_by_hash(key, index_hash) && pure_keys_equal(key, index)) {
                    found = slot;
                    break;
                }
            } else if (!strs_differ_by_hash(key, index_hash)) {
                bool match = objs_equal(key, index);
                if (map->table != table || map->alloc != alloc || slot->key != key) {
                    restart = true;
                    break;
                }
                if (match) {
                    found = slot;
                    break;
                }
            }
            pos = next_slot(pos, alloc);
            if (pos == start) {
                break;
            }
        }
        if (found != nullptr) {
            if (pure) {
                index_note_probe(map, steps);
            }
            if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                return map_remove_slot(map, table, alloc, static_cast<size_t>(found - table));
            }
            return found;
        }
        if (restart) {
            continue;
        }
        // Every slot visited without a match or an empty slot.
        if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr && avail->key == KO_OBJ_SENTINEL) {
            return map_fill_slot(map, avail, index);
        }
        if (avail == nullptr) {
            ko_map_rehash(map);
        }
    }
}

// ---- Sets ---------------------------------------------------------------------------------------

// The last small-int probe of a set table that its first slot did not settle: a membership test
// followed by an addition or a removal of the same int probes the same slots twice. It holds
// while no set table has been written since, so the probe would read the very same words.
struct set_probe_memo_t {
    const ko_obj_t *table;
    size_t alloc;
    ko_obj_t key;
    uint32_t epoch;
    small_int_probe_t answer;
    size_t at;
    size_t avail;
};
static set_probe_memo_t set_probe_memo;  // across runs: good while table_write_epoch stands still

static small_int_probe_t set_small_int_probe(const ko_obj_t *table, size_t alloc, ko_obj_t index, size_t *at,
                                             size_t *avail) {
    set_probe_memo_t *memo = &set_probe_memo;
    if (memo->key == index && memo->table == table && memo->alloc == alloc && memo->epoch == table_write_epoch) {
        *at = memo->at;
        *avail = memo->avail;
        return memo->answer;
    }
    size_t steps;
    small_int_probe_t answer = small_int_probe(table, 1, alloc, index, at, avail, &steps);
    if (is_big(alloc) && answer != PROBE_IMPURE && steps >= MAP_INDEX_LONG_PROBE) {
        big_heat(table, 1, alloc, steps);
    }
    *memo = {table, alloc, index, table_write_epoch, answer, *at, *avail};
    return answer;
}

void ko_set_init(ko_set_t *set, size_t n) {
    set->table = n == 0 ? nullptr : static_cast<ko_obj_t *>(m_malloc0(table_bytes(n, 1)));
    set->alloc = n;
    set->used = 0;
    step_epoch();
}

// As ko_map_rehash: the set changes only once every object is rehashed into the new table.
static void ko_set_rehash(ko_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t old_used = set->used;
    ko_obj_t *old_table = set->table;
    size_t new_alloc = grown_alloc(old_alloc);
    ko_obj_t *new_table = static_cast<ko_obj_t *>(m_malloc0(table_bytes(new_alloc, 1)));
    size_t used = 0;
    filled_run_t run = {0, 0};
    for (size_t i = 0; i < old_alloc; i++) {
        ko_obj_t o = old_table[i];
        if (slot_is_free(o)) {
            continue;
        }
        size_t home = obj_hash(o) % new_alloc;
        if (!key_is_pure(o) && (set->table != old_table || set->alloc != old_alloc || set->used != old_used)) {
            m_del(ko_obj_t, new_table, new_alloc);
            return;
        }
        new_table[rehash_place(new_table, 1, new_alloc, home, &run)] = o;
        used++;
    }
    set->alloc = new_alloc;
    set->used = used;
    set->table = new_table;
    step_epoch();
    if (is_big(new_alloc) && big_wanted(new_table, 1, new_alloc)) {
        big_build(new_table, 1, new_alloc);
    }
    table_free(old_table, old_alloc, 1);
}

__attribute__((always_inline)) static inline ko_obj_t set_fill_slot(ko_set_t *set, ko_obj_t *slot, ko_obj_t index) {
    set->used++;
    *slot = index;
    step_epoch();
    if (is_big(set->alloc)) {
        big_note_add(set->table, 1, set->alloc, static_cast<size_t>(slot - set->table));
    }
    return index;
}

// Removes the object in slot pos by the next-slot rule.
__attribute__((always_inline)) static inline void set_remove_at(ko_set_t *set, ko_obj_t *table, size_t alloc,
                                                                size_t pos) {
    if (is_big(alloc)) {
        big_note_remove(table, 1, alloc, pos);
    }
    set->used--;
    table[pos] = table[next_slot(pos, alloc)] == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
    step_epoch();
}

// A probe of a pure object in a big set that went from slot start to slot end.
static void set_heat(ko_set_t *set, size_t start, size_t end) {
    size_t steps = (end >= start ? end - start : end + set->alloc - start) + 1;
    if (steps >= MAP_INDEX_LONG_PROBE) {
        big_heat(set->table, 1, set->alloc, steps);
    }
}

// A pure object looked up in a big set with an index. *grow tells that the set is full of live
// objects and must grow before the object is added.
static ko_obj_t big_set_lookup(ko_set_t *set, big_index_t *bx, ko_obj_t index, bool adds, bool removes, bool *grow) {
    ko_obj_t *table = set->table;
    size_t alloc = set->alloc;
    uint32_t h = big_hash32(index);
    size_t slot = big_find(bx, table, 1, index, h);
    if (slot != SIZE_MAX) {
        ko_obj_t o = table[slot];
        if (removes) {
            set_remove_at(set, table, alloc, slot);
        }
        return o;
    }
    if (!adds) {
        return KO_OBJ_NULL;
    }
    if (set->used == alloc) {
        *grow = true;
        return KO_OBJ_NULL;
    }
    slot = big_free_slot(bx, obj_hash(index) % alloc);
    set->used++;
    table[slot] = index;
    step_epoch();
    big_enter(bx, h, slot);
    big_mark_live(bx, slot);
    return index;
}

ko_obj_t ko_set_lookup(ko_set_t *set, ko_obj_t index, ko_map_lookup_kind_t lookup_kind) {
    bool adds = (lookup_kind & KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool removes = (lookup_kind & KO_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0) {
        if (!adds) {
            return KO_OBJ_NULL;
        }
        ko_set_rehash(set);
    }
    while (is_big(set->alloc) && key_is_pure(index)) {
        if (ko_obj_is_small_int(index)) {
            ko_obj_t first = set->table[small_int_start(index, set->alloc)];
            if (first == index || first == KO_OBJ_NULL) {
                break;  // settled by its first slot, below
            }
        }
        big_index_t *bx = big_of(set->table, 1, set->alloc);
        if (bx == nullptr) {
            break;
        }
        bool grow = false;
        ko_obj_t o = big_set_lookup(set, bx, index, adds, removes, &grow);
        if (!grow) {
            return o;
        }
        ko_set_rehash(set);
    }
    while (ko_obj_is_small_int(index)) {
        ko_obj_t *table = set->table;
        size_t alloc = set->alloc;
        // The first slot settles most lookups, as in a map: it holds the int, or it is empty.
        size_t at = small_int_start(index, alloc);
        size_t avail = alloc;
        small_int_probe_t answer = table[at] == index         ? PROBE_FOUND
                                   : table[at] == KO_OBJ_NULL ? PROBE_ABSENT
                                                              : set_small_int_probe(table, alloc, index, &at, &avail);
        if (answer == PROBE_IMPURE) {
            break;
        }
        if (answer == PROBE_FOUND) {
            if (removes) {
                set_remove_at(set, table, alloc, at);
            }
            return index;
        }
        if (!adds) {
            return KO_OBJ_NULL;
        }
        if (avail != alloc || at != alloc) {
            return set_fill_slot(set, &table[avail != alloc ? avail : at], index);
        }
        ko_set_rehash(set);
    }
    size_t hash = obj_hash(index);
    size_t index_hash = str_stored_hash(index);
    bool pure = key_is_pure(index);

    for (;;) {
        size_t alloc = set->alloc;
        ko_obj_t *table = set->table;
        if (alloc == 0) {
            if (!adds) {
                return KO_OBJ_NULL;
            }
            ko_set_rehash(set);
            continue;
        }
        size_t start = hash % alloc;
        size_t pos = start;
        ko_obj_t *avail = nullptr;
        bool restart = false;
        for (;;) {
            ko_obj_t *slot = &table[pos];
            ko_obj_t o = *slot;
            if (pure && is_big(alloc) && (o == KO_OBJ_NULL || o == index)) {
                set_heat(set, start, pos);
            }
            if (o == KO_OBJ_NULL) {
                if (!adds) {
                    return KO_OBJ_NULL;
                }
                if (avail != nullptr && *avail != KO_OBJ_SENTINEL) {
                    restart = true;
                    break;
                }
                return set_fill_slot(set, avail != nullptr ? avail : slot, index);
            }
            if (o == KO_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool match;
                if (pure && key_is_pure(o)) {
                    match = o == index ||
                            (!strs_differ_by_hash(o, index_hash) && pure_keys_equal(o, index));  // nothing runs
                } else if (strs_differ_by_hash(o, index_hash)) {
                    match = false;
                } else {
                    // No identity test first: an object unequal to itself (a NaN) is never found.
                    match = objs_equal(o, index);
                    if (set->table != table || set->alloc != alloc || *slot != o) {
                        restart = true;
                        break;
                    }
                }
                if (match) {
                    if (removes) {
                        set_remove_at(set, table, alloc, pos);
                    }
                    return o;
                }
            }
            pos = next_slot(pos, alloc);
            if (pos == start) {
                break;
            }
        }
        if (restart) {
            continue;
        }
        if (!adds) {
            return KO_OBJ_NULL;
        }
        if (avail != nullptr && *avail == KO_OBJ_SENTINEL) {
            return set_fill_slot(set, avail, index);
        }
        if (avail == nullptr) {
            ko_set_rehash(set);
        }
    }
}

ko_obj_t ko_set_remove_first(ko_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        ko_obj_t o = set->table[pos];
        if (slot_is_free(o)) {
            continue;
        }
        set_remove_at(set, set->table, set->alloc, pos);
        return o;
    }
    return KO_OBJ_NULL;
}

void ko_set_clear(ko_set_t *set) {
    table_free(set->table, set->alloc, 1);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
    step_epoch();
}

static void memos_forget(void) {
    str_lookup_memo.key = KO_OBJ_NULL;
    str_lookup_memo.table = nullptr;
    set_probe_memo.table = nullptr;
}
