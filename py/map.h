// Hash maps and sets: one table structure for dicts, globals, class locals, keyword arguments
// and the compiler's tables, tuned for keys that are interned names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/korinport.h"
#include "py/obj.h"

// An entry of a constant table: the same two words as ko_map_elem_t, spelt as constant words so
// that rows can be written with KO_ROM_QSTR, KO_ROM_INT and KO_ROM_PTR.
struct ko_rom_map_elem_t {
    ko_rom_obj_t key;
    ko_rom_obj_t value;
};
static_assert(sizeof(ko_rom_map_elem_t) == sizeof(ko_map_elem_t) &&
                  offsetof(ko_rom_map_elem_t, value) == offsetof(ko_map_elem_t, value),
              "constant rows are map entries");

extern const ko_obj_type_t ko_type_dict;

// Hash-table sizes: tables grow through these, prime from 17 on.
extern const uint16_t hash_allocation_sizes[34];

void ko_map_init(ko_map_t *map, size_t n);
// ko_map_init(map, 0) for a map inside a chunk just taken from the heap, which comes zeroed: only the
// flag is left to set. Nothing a dead map at the same address left behind is taken for this one's,
// since each table the map gets later drops every index of the map and of that table.
inline void ko_map_init_zeroed(ko_map_t *map) {
    map->all_keys_are_qstrs = 1;
}
// ko_map_init_zeroed for a map followed in its zeroed chunk by two more entries' room, which become
// its first table (the first size a map grows to), so that the chunk and the table come from one
// allocation. That table is never freed on its own; it goes with the chunk.
inline void ko_map_init_inline(ko_map_t *map) {
    map->all_keys_are_qstrs = 1;
    map->alloc = 2;
    map->table = reinterpret_cast<ko_map_elem_t *>(map + 1);
}
// A read-only, ordered view of n (key, value) pairs held elsewhere; the pairs are not copied.
void ko_map_init_fixed_table(ko_map_t *map, size_t n, const void *table);
void ko_map_deinit(ko_map_t *map);
void ko_map_clear(ko_map_t *map);

// Finds, adds or removes a key. The entry returned is valid only until the map next changes; a
// removal returns an entry that holds the removed value under key KO_OBJ_NULL or the deleted
// marker. Keys other than interned names are hashed and compared through the runtime, which may
// run Python code and raise.
ko_map_elem_t *ko_map_lookup(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind);

// Removes a key for a caller that does not want the value: the entry left behind would hold it,
// where the collector finds it, until the slot is used again. False when the key is absent.
inline bool ko_map_remove(ko_map_t *map, ko_obj_t index) {
    ko_map_elem_t *elem = ko_map_lookup(map, index, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        return false;
    }
    elem->value = KO_OBJ_NULL;
    return true;
}

// Counts the additions, to any map, of a key that could change what a search for `__new__` or
// `__init__` finds: those names themselves, and every key other than a name or a small int. Class
// creation counts too, since a new class may take a dead one's address.
extern uint64_t ko_map_new_key_epoch;

// Constant names whose addition to any map is counted, one bit each, and their counts, kept in
// buckets by name. A count stops at its largest value: while a name's count stands still and below
// that, no map has gained the name since the count was read.
extern uint32_t ko_map_watched_names[];
constexpr size_t KO_MAP_WATCH_COUNTS = 128;
extern uint32_t ko_map_watch_counts[KO_MAP_WATCH_COUNTS];

inline uint32_t ko_map_watch_count(size_t q) {
    return ko_map_watch_counts[q % KO_MAP_WATCH_COUNTS];
}

// Counts the watched names among the keys of a table that was copied in whole.
void ko_map_note_copied_keys(const ko_map_t *map);

inline bool ko_map_slot_is_filled(const ko_map_t *map, size_t pos) {
    if (pos >= map->alloc) {
        ko_fatal_error("map assertion failed: map slot index below alloc");
    }
    ko_obj_t key = map->table[pos].key;
    return key != KO_OBJ_NULL && key != KO_OBJ_SENTINEL;
}

// For code that writes a key of a hash table in place instead of through a lookup.
void ko_map_note_key_written(void);
// Empties the slot at pos as popitem does: its key becomes the deleted marker, its value null.
void ko_map_take_slot(ko_map_t *map, size_t pos);
// Fills dst, just made with src's size, with src's entries slot for slot.
void ko_map_copy_table(ko_map_t *dst, const ko_map_t *src);

void ko_set_init(ko_set_t *set, size_t n);
// Kind bit 0 adds an absent object, bit 1 removes a present one. Answers the stored object when
// found, the given object when it is added, and null otherwise.
ko_obj_t ko_set_lookup(ko_set_t *set, ko_obj_t index, ko_map_lookup_kind_t lookup_kind);
ko_obj_t ko_set_remove_first(ko_set_t *set);
// Fills dst, just made with src's size, with src's objects slot for slot.
void ko_set_copy_table(ko_set_t *dst, const ko_set_t *src);
void ko_set_clear(ko_set_t *set);

inline bool ko_set_slot_is_filled(const ko_set_t *set, size_t pos) {
    if (pos >= set->alloc) {
        ko_fatal_error("map assertion failed: set slot index below alloc");
    }
    ko_obj_t o = set->table[pos];
    return o != KO_OBJ_NULL && o != KO_OBJ_SENTINEL;
}

// ---- Constant tables ---------------------------------------------------------------------------
// Fixed, ordered maps over a `const ko_rom_map_elem_t table[]`, initialised statically:
//     static const ko_rom_map_elem_t foo_globals_table[] = {
//         {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_foo)},
//     };
//     static KO_DEFINE_CONST_DICT(foo_globals, foo_globals_table);

#define KO_CONST_MAP_TABLE_(table)                                                                                     \
    (reinterpret_cast<ko_map_elem_t *>(const_cast<ko_rom_map_elem_t *>(static_cast<const ko_rom_map_elem_t *>(table))))
#define KO_CONST_MAP_INIT_(table, n, all_qstrs)                                                                        \
    { (all_qstrs), 1, 1, (n), (n), KO_CONST_MAP_TABLE_(table) }
#define KO_CONST_TABLE_LEN_(table) (sizeof(table) / sizeof((table)[0]))

#define KO_DEFINE_CONST_MAP(map_name, table_name)                                                                      \
    const ko_map_t map_name = KO_CONST_MAP_INIT_(table_name, KO_CONST_TABLE_LEN_(table_name), 1)

#define KO_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, n)                                                       \
    const ko_obj_dict_t dict_name = {{&ko_type_dict}, KO_CONST_MAP_INIT_(table_name, n, 1)}

#define KO_DEFINE_CONST_DICT(dict_name, table_name)                                                                    \
    KO_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, KO_CONST_TABLE_LEN_(table_name))

// For tables keyed by other constants (small ints): every lookup compares fully.
#define KO_DEFINE_CONST_DICT_ANY_KEYS(dict_name, table_name)                                                           \
    const ko_obj_dict_t dict_name = {{&ko_type_dict},                                                                  \
                                     KO_CONST_MAP_INIT_(table_name, KO_CONST_TABLE_LEN_(table_name), 0)}
