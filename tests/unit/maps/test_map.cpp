// Hash maps: sizes and growth, linear probing, deleted markers, name-only keys, failures, and
// Python code that runs while a lookup or a growth is under way.
#include "maps_fixture.h"

#include <vector>

namespace {

using HashMap = MapTest;

size_t slot_of(const ko_map_t &m, const ko_map_elem_t *e) {
    return static_cast<size_t>(e - m.table);
}

ko_map_elem_t *add(ko_map_t *m, ko_obj_t key, ko_obj_t value) {
    ko_map_elem_t *e = ko_map_lookup(m, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e->value = value;
    return e;
}

ko_obj_t find(ko_map_t *m, ko_obj_t key) {
    ko_map_elem_t *e = ko_map_lookup(m, key, KO_MAP_LOOKUP);
    return e == nullptr ? KO_OBJ_NULL : e->value;
}

size_t count_filled(const ko_map_t &m) {
    size_t n = 0;
    for (size_t s = 0; s < m.alloc; s++) {
        n += ko_map_slot_is_filled(&m, s);
    }
    return n;
}

TEST_F(HashMap, GrowsOnlyWhenFullThroughTheTableSizes) {
    ko_map_t m;
    ko_map_init(&m, 0);
    EXPECT_EQ(m.table, nullptr);
    std::vector<size_t> sizes;
    for (int k = 0; k < 200; k++) {
        size_t before_alloc = m.alloc;
        size_t before_used = m.used;
        add(&m, name(("g" + std::to_string(k)).c_str()), i(k));
        if (m.alloc != before_alloc) {
            EXPECT_EQ(before_used, before_alloc) << "grew before the table was full";
            sizes.push_back(m.alloc);
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223}));
    EXPECT_EQ(m.used, 200u);
    EXPECT_EQ(count_filled(m), 200u);
    for (int k = 0; k < 200; k++) {
        ASSERT_EQ(find(&m, name(("g" + std::to_string(k)).c_str())), i(k));
    }
    EXPECT_TRUE(m.all_keys_are_qstrs);
}

TEST_F(HashMap, InitTakesExactlyNSlotsAndDeinitDropsTheTable) {
    ko_map_t m;
    ko_map_init(&m, 5);
    ASSERT_EQ(m.alloc, 5u);
    EXPECT_EQ(count_filled(m), 0u);
    EXPECT_TRUE(m.all_keys_are_qstrs && !m.is_fixed && !m.is_ordered);
    for (int k = 0; k < 5; k++) {
        add(&m, i(k), i(k));
    }
    EXPECT_EQ(m.alloc, 5u);  // a size not in the table fills completely too
    add(&m, i(5), i(5));
    EXPECT_EQ(m.alloc, 6u);
    EXPECT_FALSE(m.all_keys_are_qstrs);

    ko_map_deinit(&m);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_FALSE(m.all_keys_are_qstrs);  // flags are left as they were
}

// Small ints hash to themselves, so their slots are known: in 8 slots, 1, 9, 17 and 25 share a
// home slot and take slots 1 to 4.
TEST_F(HashMap, RemovalLeavesAMarkerUnlessTheNextSlotIsEmpty) {
    ko_map_t m;
    ko_map_init(&m, 8);
    for (int k : {1, 9, 17, 25}) {
        ASSERT_EQ(slot_of(m, add(&m, i(k), i(100 + k))), static_cast<size_t>(1 + k / 8));
    }
    ko_map_elem_t *gone = ko_map_lookup(&m, i(17), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(slot_of(m, gone), 3u);
    EXPECT_EQ(gone->key, KO_OBJ_SENTINEL);  // slot 4 is filled
    EXPECT_EQ(gone->value, i(117));
    EXPECT_EQ(m.used, 3u);

    ko_map_lookup(&m, i(25), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.table[4].key, KO_OBJ_NULL);  // slot 5 is empty
    ko_map_lookup(&m, i(9), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.table[2].key, KO_OBJ_SENTINEL);
    EXPECT_EQ(m.table[3].key, KO_OBJ_SENTINEL);  // an old marker is never turned back into empty
    EXPECT_EQ(ko_map_lookup(&m, i(17), KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(find(&m, i(1)), i(101));

    // An addition takes the first marker on its path, though an empty slot comes later.
    EXPECT_EQ(slot_of(m, add(&m, i(33), i(133))), 2u);
    EXPECT_EQ(slot_of(m, add(&m, i(41), i(141))), 3u);
    EXPECT_EQ(slot_of(m, add(&m, i(49), i(149))), 4u);
    EXPECT_EQ(m.used, 4u);
    EXPECT_EQ(m.alloc, 8u);
}

TEST_F(HashMap, NegativeHashesIndexAsUnsignedWords) {
    // In 6 slots: 0xffffffff % 6 = 3, 0xfffffffe % 6 = 2, 0xfffffffa % 6 = 4, 0xc0000000 % 6 = 0.
    struct Case {
        ko_int_t key;
        size_t slot;
    };
    for (Case c : {Case{-1, 3}, Case{-2, 2}, Case{-6, 4}, Case{KO_SMALL_INT_MIN, 0}}) {
        ko_map_t m;
        ko_map_init(&m, 6);
        EXPECT_EQ(slot_of(m, add(&m, i(c.key), i(1))), c.slot) << c.key;
        EXPECT_EQ(find(&m, i(c.key)), i(1));
    }
}

TEST_F(HashMap, ATableOfMarkersOnlyIsSearchedInFullAndReusedWithoutGrowing) {
    ko_map_t m;
    ko_map_init(&m, 4);
    for (int k = 0; k < 4; k++) {
        add(&m, i(k), i(k));
    }
    for (int k = 0; k < 4; k++) {
        ko_map_lookup(&m, i(k), KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
    for (size_t s = 0; s < 4; s++) {
        ASSERT_EQ(m.table[s].key, KO_OBJ_SENTINEL);
    }
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(find(&m, i(5)), KO_OBJ_NULL);
    EXPECT_EQ(ko_map_lookup(&m, i(5), KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(slot_of(m, add(&m, i(6), i(6))), 2u);
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.used, 1u);
}

TEST_F(HashMap, AnEmptyMapNeverHashesALookedUpKey) {
    ko_map_t m;
    ko_map_init(&m, 0);
    ko_obj_t unhashable = probe(1, 0, true);
    EXPECT_EQ(ko_map_lookup(&m, unhashable, KO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ko_map_lookup(&m, unhashable, KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    // Adding hashes it; the error leaves the grown, empty table behind.
    ko_obj_t exc = catch_raise([&] { ko_map_lookup(&m, unhashable, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_TRUE(m.all_keys_are_qstrs);
}

TEST_F(HashMap, NameOnlyMapsRejectOtherKeysWithoutHashing) {
    ko_map_t m;
    ko_map_init(&m, 0);
    add(&m, ko_obj_new_qstr(KO_QSTR_append), i(1));
    add(&m, ko_obj_new_qstr(KO_QSTR_keys), i(2));
    ko_obj_t p = probe(7, 3);
    EXPECT_EQ(find(&m, p), KO_OBJ_NULL);
    EXPECT_EQ(ko_map_lookup(&m, p, KO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(find(&m, i(3)), KO_OBJ_NULL);
    EXPECT_EQ(probe_hooks.hash_calls, 0);
    EXPECT_TRUE(m.all_keys_are_qstrs);

    add(&m, p, i(3));
    EXPECT_EQ(probe_hooks.hash_calls, 1);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    EXPECT_EQ(find(&m, probe(7, 3)), i(3));  // an equal probe finds it now
    ko_map_lookup(&m, p, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_FALSE(m.all_keys_are_qstrs) << "removal never sets the flag again";

    // Growth rehashes the names only, which sets the flag again.
    while (m.alloc == 4) {
        add(&m, name(("n" + std::to_string(m.used)).c_str()), i(0));
    }
    EXPECT_TRUE(m.all_keys_are_qstrs);
    ko_map_clear(&m);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(m.table, nullptr);
}

KO_DEFINE_CONST_OBJ_TYPE(str_subclass_type, KO_QSTR_str, KO_TYPEFLAG_NONE, binary_op, ko_obj_str_binary_op, parent,
                         &ko_type_str);

TEST_F(HashMap, AStrFindsTheNameWithItsTextButAStrSubclassDoesNot) {
    ko_map_t m;
    ko_map_init(&m, 0);
    add(&m, ko_obj_new_qstr(KO_QSTR_append), i(1));
    add(&m, ko_obj_new_qstr(KO_QSTR_extend), i(2));
    EXPECT_EQ(find(&m, heap_str("append")), i(1));
    EXPECT_EQ(find(&m, heap_str("extend")), i(2));
    EXPECT_EQ(find(&m, heap_str("insert")), KO_OBJ_NULL);
    EXPECT_TRUE(m.all_keys_are_qstrs);

    ko_obj_t sub = ko_obj_new_str_copy(&str_subclass_type, reinterpret_cast<const uint8_t *>("append"), 6);
    EXPECT_EQ(ko_map_lookup(&m, sub, KO_MAP_LOOKUP), nullptr);
    ko_map_elem_t *e = ko_map_lookup(&m, sub, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(e->key, sub);
    EXPECT_EQ(e->value, KO_OBJ_NULL);
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(find(&m, ko_obj_new_qstr(KO_QSTR_append)), i(1));

    // Once other keys are in, a heap str key is found by a name of its text, and the other way round.
    ko_map_t mixed;
    ko_map_init(&mixed, 0);
    add(&mixed, i(5), i(5));
    add(&mixed, heap_str("insert"), i(6));
    EXPECT_EQ(find(&mixed, ko_obj_new_qstr(KO_QSTR_insert)), i(6));
    EXPECT_EQ(find(&mixed, heap_str("insert")), i(6));
    EXPECT_EQ(mixed.used, 2u);
}

// The allocator fails with the heap locked: the map keeps its table, size and count.
TEST_F(HashMap, AFailedGrowthLeavesTheMapAsItWas) {
    ko_map_t m;
    ko_map_init(&m, 0);
    add(&m, i(1), i(10));
    add(&m, i(2), i(20));
    ko_map_elem_t *table = m.table;
    lock_heap();
    ko_obj_t exc = catch_raise([&] { ko_map_lookup(&m, i(3), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    unlock_heap();
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(m.table, table);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(find(&m, i(1)), i(10));
    EXPECT_EQ(find(&m, i(2)), i(20));
}

// ---- Python code running inside a lookup ------------------------------------------------------

ko_map_t *hook_map;

// Three more keys grow a 4-slot map once; nothing allocated afterwards can reuse the freed table.
void grow_map_once(probe_t *, probe_t *) {
    probe_hooks.on_eq = nullptr;
    for (int k = 0; k < 3; k++) {
        ko_map_lookup(hook_map, ko_obj_new_small_int(1000 + k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            ko_obj_new_small_int(k);
    }
}

// The first comparison grows the map and frees the table being probed; the probe must go on in
// the new table, where the entry handed back has to lie.
TEST_F(HashMap, AComparisonThatGrowsTheMapRestartsTheProbe) {
    struct Case {
        ko_map_lookup_kind_t kind;
        int id;
        bool found;
        size_t used_after;
    };
    for (Case c : {Case{KO_MAP_LOOKUP, 2, true, 5}, Case{KO_MAP_LOOKUP_REMOVE_IF_FOUND, 2, true, 4},
                   Case{KO_MAP_LOOKUP_ADD_IF_NOT_FOUND, 3, false, 6}, Case{KO_MAP_LOOKUP, 3, false, 5}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " id " << c.id);
        ko_map_t m;
        ko_map_init(&m, 4);
        hook_map = &m;
        add(&m, probe(1, 0), i(1));
        add(&m, probe(2, 0), i(2));
        probe_hooks.on_eq = grow_map_once;
        ko_map_elem_t *e = ko_map_lookup(&m, probe(c.id, 0), c.kind);
        ASSERT_GT(m.alloc, 4u);
        EXPECT_EQ(m.used, c.used_after);
        EXPECT_EQ(count_filled(m), m.used);
        if (c.found || c.kind == KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(e >= m.table && e < m.table + m.alloc) << "entry outside the current table";
            EXPECT_EQ(e->value, c.found ? i(c.id) : KO_OBJ_NULL);
        } else {
            EXPECT_EQ(e, nullptr);
        }
        EXPECT_EQ(find(&m, probe(2, 0)), c.kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND ? KO_OBJ_NULL : i(2));
        EXPECT_EQ(find(&m, i(1002)), i(2));
    }
}

void raise_from_hash(probe_t *p) {
    if (p->id == 2) {
        ko_raise_o(ko_obj_new_exception(&ko_type_ValueError));
    }
}

void add_from_hash(probe_t *) {
    probe_hooks.on_hash = nullptr;
    ko_map_lookup(hook_map, ko_obj_new_qstr(KO_QSTR_keys), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ko_obj_new_small_int(9);
}

TEST_F(HashMap, AGrowthInterruptedByAHashLosesNoEntry) {
    ko_map_t m;
    ko_map_init(&m, 4);
    hook_map = &m;
    for (int k = 1; k <= 4; k++) {
        add(&m, probe(k, k), i(k));
    }
    probe_hooks.on_hash = raise_from_hash;
    ko_obj_t exc = catch_raise([&] { add(&m, i(50), i(50)); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_ValueError);
    probe_hooks.on_hash = nullptr;
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.used, 4u);
    for (int k = 1; k <= 4; k++) {
        EXPECT_EQ(find(&m, probe(k, k)), i(k));
    }

    // A hash that adds to the map while it grows: both additions land, nothing is lost.
    probe_hooks.on_hash = add_from_hash;
    add(&m, i(50), i(50));
    EXPECT_EQ(m.used, 6u);
    EXPECT_EQ(count_filled(m), 6u);
    EXPECT_EQ(find(&m, i(50)), i(50));
    EXPECT_EQ(find(&m, ko_obj_new_qstr(KO_QSTR_keys)), i(9));
    for (int k = 1; k <= 4; k++) {
        EXPECT_EQ(find(&m, probe(k, k)), i(k));
    }
}

}  // namespace
