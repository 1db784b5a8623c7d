// Ordered maps, fixed views of constant tables, and the statically built constant dicts.
#include "maps_fixture.h"

#include "const_tables.h"

#include <vector>

namespace {

using OrderedMap = MapTest;
using FixedMap = MapTest;
using FixedMapDeathTest = MapTest;

// Reads slots 0 to used - 1, which is right only for ordered maps, where entries have no gaps; a
// hashed table may hold entries beyond used.
std::vector<ko_obj_t> keys_in_order(const ko_map_t &m) {
    std::vector<ko_obj_t> keys;
    for (size_t s = 0; s < m.used; s++) {
        keys.push_back(m.table[s].key);
    }
    return keys;
}

TEST_F(OrderedMap, KeepsInsertionOrderAndCompactsOnRemoval) {
    ko_map_t m;
    ko_map_init(&m, 0);
    m.is_ordered = 1;
    // The ints among the names make the map give up its name-only comparison, which the str lookup
    // at the end relies on.
    ko_obj_t k[6] = {name("o_a"), i(-3), name("o_c"), i(7), name("o_e"), name("o_f")};
    std::vector<size_t> allocs;
    for (int n = 0; n < 6; n++) {
        ko_map_lookup(&m, k[n], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(n);
        allocs.push_back(m.alloc);
    }
    EXPECT_EQ(allocs, (std::vector<size_t>{4, 4, 4, 4, 8, 8}));  // from nothing to 4, then by 4
    EXPECT_EQ(keys_in_order(m), (std::vector<ko_obj_t>{k[0], k[1], k[2], k[3], k[4], k[5]}));

    // Entries 3 to 5 move down one slot and the removed one is parked in slot 5, its key cleared
    // and its value kept. The pointer is good only until the next addition takes that slot.
    ko_map_elem_t *gone = ko_map_lookup(&m, k[2], KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(gone, &m.table[5]);  // just past the new end
    EXPECT_EQ(gone->key, KO_OBJ_NULL);
    EXPECT_EQ(gone->value, i(2));
    EXPECT_EQ(m.used, 5u);
    EXPECT_EQ(keys_in_order(m), (std::vector<ko_obj_t>{k[0], k[1], k[3], k[4], k[5]}));
    // The value moved from slot 5 to slot 4 together with its key.
    EXPECT_EQ(m.table[4].value, i(5));

    ko_map_lookup(&m, k[5], KO_MAP_LOOKUP_REMOVE_IF_FOUND);  // the last entry
    ko_map_lookup(&m, k[0], KO_MAP_LOOKUP_REMOVE_IF_FOUND);  // the first
    EXPECT_EQ(keys_in_order(m), (std::vector<ko_obj_t>{k[1], k[3], k[4]}));
    EXPECT_EQ(ko_map_lookup(&m, k[0], KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.table[3].key, KO_OBJ_NULL);

    // A key added again goes to the end, not back to its old place, and reuses a free slot: 4
    // entries still fit in 8.
    ko_map_lookup(&m, k[2], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(22);
    EXPECT_EQ(keys_in_order(m), (std::vector<ko_obj_t>{k[1], k[3], k[4], k[2]}));
    EXPECT_EQ(m.alloc, 8u);
    // Full comparison once a key is not a name: a str finds the name of its text.
    EXPECT_EQ(ko_map_lookup(&m, heap_str("o_c"), KO_MAP_LOOKUP)->value, i(22));
}

TEST_F(OrderedMap, AFailedGrowthLeavesTheMapAsItWas) {
    ko_map_t m;
    ko_map_init(&m, 0);
    m.is_ordered = 1;
    // Four entries fill the first table exactly, so the fifth has to allocate.
    for (int n = 0; n < 4; n++) {
        ko_map_lookup(&m, i(n), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(n);
    }
    ko_map_elem_t *table = m.table;
    lock_heap();
    // The locked heap refuses the larger table. The raise is caught here so that the heap can be
    // unlocked before the map is examined.
    ko_obj_t exc = catch_raise([&] { ko_map_lookup(&m, i(4), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    unlock_heap();
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    // The same pointer, size and count show that nothing was replaced before the allocation
    // failed.
    EXPECT_EQ(m.table, table);
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.used, 4u);
    EXPECT_EQ(ko_map_lookup(&m, i(3), KO_MAP_LOOKUP)->value, i(3));
}

TEST_F(FixedMap, ViewsATableInPlaceAndBecomesWritableWhenCleared) {
    // Keys and values alternate, so these six words are read as three entries; the count passed to
    // the initialiser is in entries, not words.
    ko_obj_t table[] = {ko_obj_new_qstr(KO_QSTR_start), i(1), ko_obj_new_qstr(KO_QSTR_stop), i(2),
                        ko_obj_new_qstr(KO_QSTR_step),  i(3)};
    ko_map_t m;
    ko_map_init_fixed_table(&m, 3, table);
    EXPECT_EQ(static_cast<void *>(m.table), static_cast<void *>(table));
    EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(m.alloc, 3u);
    EXPECT_EQ(ko_map_lookup(&m, ko_obj_new_qstr(KO_QSTR_stop), KO_MAP_LOOKUP)->value, i(2));
    // Even in a name-only table a heap str is matched to the name of its text.
    EXPECT_EQ(ko_map_lookup(&m, heap_str("step"), KO_MAP_LOOKUP)->value, i(3));
    EXPECT_EQ(ko_map_lookup(&m, ko_obj_new_qstr(KO_QSTR_end), KO_MAP_LOOKUP), nullptr);

    // Clearing lets go of the viewed table and the fixed mark but keeps the order mark, so the
    // next addition allocates a table of the map's own.
    ko_map_clear(&m);
    EXPECT_FALSE(m.is_fixed);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.table, nullptr);
    ko_map_lookup(&m, ko_obj_new_qstr(KO_QSTR_end), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(4);
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(table[4], ko_obj_new_qstr(KO_QSTR_step));  // the viewed table is untouched
}

TEST_F(FixedMapDeathTest, WritesAndSlotsPastTheEndAreInternalErrors) {
    ko_obj_t table[] = {ko_obj_new_qstr(KO_QSTR_start), i(1)};
    ko_map_t m;
    ko_map_init_fixed_table(&m, 1, table);
    // Each death statement runs in a child process, so the map here is unchanged for the checks
    // that follow.
    EXPECT_DEATH(ko_map_lookup(&m, ko_obj_new_qstr(KO_QSTR_stop), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), "fixed map");
    EXPECT_DEATH(ko_map_lookup(&m, ko_obj_new_qstr(KO_QSTR_start), KO_MAP_LOOKUP_REMOVE_IF_FOUND), "fixed map");
    EXPECT_TRUE(ko_map_slot_is_filled(&m, 0));
    // Slot 1 equals alloc and is the first index out of range; for the set of 2 slots below it is
    // slot 2.
    EXPECT_DEATH(ko_map_slot_is_filled(&m, 1), "below alloc");
    ko_set_t s;
    ko_set_init(&s, 2);
    EXPECT_DEATH(ko_set_slot_is_filled(&s, 2), "below alloc");
}

// ---- Constant dicts (const_tables.cpp) ---------------------------------------------------------

ko_obj_t const_find(const ko_map_t &m, ko_obj_t key) {
    ko_map_elem_t *e = ko_map_lookup(const_cast<ko_map_t *>(&m), key, KO_MAP_LOOKUP);
    return e == nullptr ? KO_OBJ_NULL : e->value;
}

TEST_F(FixedMap, ConstantDictsAreFixedOrderedViewsOfTheirTables) {
    const ko_map_t &m = const_names_dict.map;
    EXPECT_EQ(const_names_dict.base.type, &ko_type_dict);
    EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(m.alloc, 3u);
    EXPECT_EQ(static_cast<const void *>(m.table), static_cast<const void *>(const_names_table));
    EXPECT_EQ(const_find(m, ko_obj_new_qstr(KO_QSTR_value)), i(42));
    // The value is the address of a constant object, so this compares identity, not content.
    EXPECT_EQ(const_find(m, ko_obj_new_qstr(KO_QSTR_map)), KO_OBJ_FROM_PTR(&const_marker_obj));
    EXPECT_EQ(const_find(m, heap_str("__name__")), ko_obj_new_qstr(KO_QSTR_korin));
    // An int cannot match in a table whose keys are all names.
    EXPECT_EQ(const_find(m, i(2)), KO_OBJ_NULL);
    EXPECT_EQ(const_find(const_names_map, ko_obj_new_qstr(KO_QSTR_value)), i(42));
    // The bare map and the dict are two records over one table, not two copies.
    EXPECT_EQ(const_names_map.table, m.table);

    // Integer keys are compared fully, so they are found; in a name-keyed table they never are.
    const ko_map_t &codes = const_codes_dict.map;
    EXPECT_FALSE(codes.all_keys_are_qstrs);
    EXPECT_TRUE(codes.is_fixed && codes.is_ordered);
    EXPECT_EQ(const_find(codes, i(-5)), ko_obj_new_qstr(KO_QSTR_stop));
    EXPECT_EQ(const_find(codes, i(2)), ko_obj_new_qstr(KO_QSTR_start));
    EXPECT_EQ(const_find(codes, i(3)), KO_OBJ_NULL);
}

}  // namespace
