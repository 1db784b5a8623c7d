// Sets: growth through every table size and past it, the toggle kind, removal of the first object,
// objects unequal to themselves, and failures that leave the set as it was.
#include "maps_fixture.h"

#include <vector>

namespace {

using HashSet = MapTest;

// Trial division up to the square root. For 0 and 1 the loop does not run, and the final test
// rejects them.
bool is_prime(size_t n) {
    for (size_t d = 2; d * d <= n; d++) {
        if (n % d == 0) {
            return false;
        }
    }
    return n >= 2;
}

TEST_F(HashSet, GrowsThroughEveryTableSizeAndThenByHalf) {
    ko_set_t s;
    ko_set_init(&s, 0);
    std::vector<size_t> sizes;
    // The bound is inclusive: 54908 distinct ints go in, enough to outgrow the last listed size.
    for (int k = 0; k <= 54907; k++) {
        size_t before_alloc = s.alloc;
        size_t before_used = s.used;
        ASSERT_EQ(ko_set_lookup(&s, i(k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), i(k));
        if (s.alloc != before_alloc) {
            // Growth must wait until no slot is free, so the count before the addition equals the
            // old size; at the start both are 0.
            ASSERT_EQ(before_used, before_alloc) << "grew before the table was full";
            sizes.push_back(s.alloc);
        }
    }
    // Entries 1 to 33 of the size list; the end pointer is exclusive.
    std::vector<size_t> expected(hash_allocation_sizes + 1, hash_allocation_sizes + 34);
    // Past the list the needed size grows by half and is made odd: 54908 + 27454 = 82362, and
    // setting the low bit gives 82363.
    expected.push_back((54908 + 54908 / 2) | 1);  // 82363
    EXPECT_EQ(sizes, expected);
    for (size_t n = 7; n < 34; n++) {
        EXPECT_TRUE(is_prime(hash_allocation_sizes[n])) << hash_allocation_sizes[n];
    }
    EXPECT_EQ(s.used, 54908u);
    // A few keys from early and late additions show that rehashing into each new table kept them
    // reachable.
    for (int k : {0, 1, 17, 40000, 54907}) {
        EXPECT_EQ(ko_set_lookup(&s, i(k), KO_MAP_LOOKUP), i(k));
    }
    EXPECT_EQ(ko_set_lookup(&s, i(54908), KO_MAP_LOOKUP), KO_OBJ_NULL);
}

TEST_F(HashSet, ToggleRemovesWhatIsPresentAndAddsWhatIsAbsent) {
    ko_set_t s;
    ko_set_init(&s, 0);
    ko_set_lookup(&s, i(1), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ko_set_lookup(&s, i(2), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    const auto toggle = KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    // The answer is i(2) both when it is removed and when it is added, so the count and a plain
    // lookup have to tell the two apart.
    EXPECT_EQ(ko_set_lookup(&s, i(2), toggle), i(2));
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(ko_set_lookup(&s, i(2), KO_MAP_LOOKUP), KO_OBJ_NULL);
    EXPECT_EQ(ko_set_lookup(&s, i(2), toggle), i(2));
    EXPECT_EQ(s.used, 2u);
    EXPECT_EQ(ko_set_lookup(&s, i(1), KO_MAP_LOOKUP), i(1));
    EXPECT_EQ(ko_set_lookup(&s, i(2), KO_MAP_LOOKUP), i(2));
}

TEST_F(HashSet, LookupsAnswerTheStoredObject) {
    ko_set_t s;
    ko_set_init(&s, 0);
    ko_obj_t stored = heap_str("append");
    EXPECT_EQ(ko_set_lookup(&s, stored, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), stored);
    ko_obj_t name_word = ko_obj_new_qstr(KO_QSTR_append);
    // Adding an equal key neither replaces the stored str nor adds a second object; the answer is
    // the str, not the name passed in.
    EXPECT_EQ(ko_set_lookup(&s, name_word, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), stored);
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(ko_set_lookup(&s, name_word, KO_MAP_LOOKUP_REMOVE_IF_FOUND), stored);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(ko_set_lookup(&s, name_word, KO_MAP_LOOKUP_REMOVE_IF_FOUND), KO_OBJ_NULL);
}

// In 4 slots: 7 shares 3's home and wraps to slot 0; 1 is at home in slot 1.
TEST_F(HashSet, RemoveFirstTakesTheLowestSlotAndMarksByTheNextSlot) {
    ko_set_t s;
    ko_set_init(&s, 4);
    // The order matters: 3 must hold slot 3 before 7 comes, or 7 would not wrap to slot 0.
    for (int k : {3, 7, 1}) {
        ko_set_lookup(&s, i(k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    ASSERT_EQ(s.table[0], i(7));
    EXPECT_EQ(ko_set_remove_first(&s), i(7));
    // An empty slot ends a probe, so a slot may be emptied outright only when the next one is
    // empty; otherwise a marker keeps later slots reachable.
    EXPECT_EQ(s.table[0], KO_OBJ_SENTINEL);  // slot 1 is filled
    EXPECT_EQ(ko_set_remove_first(&s), i(1));
    EXPECT_EQ(s.table[1], KO_OBJ_NULL);  // slot 2 is empty
    EXPECT_EQ(ko_set_remove_first(&s), i(3));
    EXPECT_EQ(s.table[3], KO_OBJ_SENTINEL);  // its next slot, slot 0, holds a marker
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(ko_set_remove_first(&s), KO_OBJ_NULL);
    // With no objects left the markers remain: the probe for 7 passes those in slots 3 and 0 and
    // stops at the empty slot 1.
    EXPECT_EQ(ko_set_lookup(&s, i(7), KO_MAP_LOOKUP), KO_OBJ_NULL);
    // Clearing drops the table along with its markers, and removal of the first object must then
    // cope with having no table.
    ko_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(s.table, nullptr);
    EXPECT_EQ(ko_set_remove_first(&s), KO_OBJ_NULL);
}

// Like a NaN: never equal, not even to itself.
ko_obj_t never_equal_binary_op(ko_binary_op_t op, ko_obj_t, ko_obj_t) {
    return op == KO_BINARY_OP_EQUAL ? ko_const_false : KO_OBJ_NULL;
}
KO_DEFINE_CONST_OBJ_TYPE(never_equal_type, KO_QSTR_object, KO_TYPEFLAG_MAY_DIFFER_FROM_SELF, binary_op,
                         never_equal_binary_op);
const ko_obj_base_t never_equal = {&never_equal_type};

TEST_F(HashSet, AnObjectUnequalToItselfIsNeverFound) {
    ko_set_t s;
    ko_set_init(&s, 0);
    ko_obj_t o = KO_OBJ_FROM_PTR(&never_equal);
    // The same object goes in three times, because no comparison ever matches it and each addition
    // takes a new slot.
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), o);
    }
    EXPECT_EQ(s.used, 3u);
    EXPECT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP), KO_OBJ_NULL);
    EXPECT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP_REMOVE_IF_FOUND), KO_OBJ_NULL);
    EXPECT_EQ(s.used, 3u);
}

TEST_F(HashSet, EmptySetsNeverHashAndFailedGrowthChangesNothing) {
    ko_set_t s;
    ko_set_init(&s, 0);
    ko_obj_t unhashable = probe(1, 0, true);
    // With no table there is nothing to find, so the answer comes without hashing and the
    // unhashable object raises nothing.
    EXPECT_EQ(ko_set_lookup(&s, unhashable, KO_MAP_LOOKUP), KO_OBJ_NULL);
    EXPECT_EQ(ko_set_lookup(&s, unhashable, KO_MAP_LOOKUP_REMOVE_IF_FOUND), KO_OBJ_NULL);
    ko_obj_t exc = catch_raise([&] { ko_set_lookup(&s, unhashable, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
    // The first table had been allocated before the hash raised, so the set has 2 slots but still
    // no object.
    EXPECT_EQ(s.alloc, 2u);
    EXPECT_EQ(s.used, 0u);

    // Two objects fill both slots, which forces the next addition to allocate.
    ko_set_lookup(&s, i(1), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ko_set_lookup(&s, i(2), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ko_obj_t *table = s.table;
    lock_heap();
    exc = catch_raise([&] { ko_set_lookup(&s, i(3), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    unlock_heap();
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(s.table, table);
    EXPECT_EQ(s.alloc, 2u);
    EXPECT_EQ(s.used, 2u);
    EXPECT_EQ(ko_set_lookup(&s, i(2), KO_MAP_LOOKUP), i(2));
}

// The set the hooks act on, since a hook is passed only probes. It points at a local of the
// running test and must be set before a hook that uses it is installed.
ko_set_t *hook_set;

// Three more objects grow a 4-slot set once; nothing allocated afterwards can reuse the freed table.
void grow_set_once(probe_t *, probe_t *) {
    // Uninstalled first, so that comparisons made by the additions below cannot enter the hook
    // again.
    probe_hooks.on_eq = nullptr;
    for (int k = 0; k < 3; k++) {
        ko_set_lookup(hook_set, ko_obj_new_small_int(1000 + k), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

void raise_from_hash(probe_t *p) {
    // Only probe 2 raises, so the failure comes from an object already in the set, not from the
    // one being added.
    if (p->id == 2) {
        ko_raise_o(ko_obj_new_exception(&ko_type_ValueError));
    }
}

void add_from_hash(probe_t *) {
    // Runs once: the addition below may hash probes itself and would otherwise recurse.
    probe_hooks.on_hash = nullptr;
    ko_set_lookup(hook_set, ko_obj_new_qstr(KO_QSTR_keys), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Counts from the slots themselves, independently of used, so that a lost or doubled object shows
// as a difference.
size_t count_filled(const ko_set_t &s) {
    size_t filled = 0;
    for (size_t n = 0; n < s.alloc; n++) {
        filled += ko_set_slot_is_filled(&s, n);
    }
    return filled;
}

// The comparison with the first probe grows the set and frees the table being probed; the probe
// must go on in the new table.
TEST_F(HashSet, CodeRunByAComparisonOrAHashCannotCorruptTheSet) {
    ko_set_t s;
    ko_set_init(&s, 4);
    hook_set = &s;
    ko_obj_t p1 = probe(1, 0);
    ko_obj_t p2 = probe(2, 0);
    ko_set_lookup(&s, p1, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ko_set_lookup(&s, p2, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    probe_hooks.on_eq = grow_set_once;
    ko_obj_t p3 = probe(3, 0);
    EXPECT_EQ(ko_set_lookup(&s, p3, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), p3);
    // Two probes and the hook's first two ints fill 4 slots, the third int grows the table to 6,
    // and p3 takes the last slot.
    EXPECT_EQ(s.alloc, 6u);
    EXPECT_EQ(s.used, 6u);
    EXPECT_EQ(count_filled(s), 6u);
    // A new probe with the same arguments finds p3, so the match is by equality and not by
    // identity.
    EXPECT_EQ(ko_set_lookup(&s, probe(3, 0), KO_MAP_LOOKUP), p3);

    // A hash that raises while the set grows leaves every object in place.
    ko_set_t t;
    ko_set_init(&t, 2);
    ko_set_lookup(&t, p1, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ko_set_lookup(&t, p2, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    probe_hooks.on_hash = raise_from_hash;
    // p1 and p2 fill both slots, so adding 9 grows the table and hashes the probes again.
    ko_obj_t exc = catch_raise([&] { ko_set_lookup(&t, i(9), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    // Removed before the lookups below, which hash a probe with id 2 and would raise again.
    probe_hooks.on_hash = nullptr;
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(t.alloc, 2u);
    EXPECT_EQ(t.used, 2u);
    EXPECT_EQ(ko_set_lookup(&t, probe(2, 0), KO_MAP_LOOKUP), p2);
    EXPECT_EQ(ko_set_lookup(&t, probe(1, 0), KO_MAP_LOOKUP), p1);

    // A hash that adds to the set while it grows: both additions land.
    hook_set = &t;
    probe_hooks.on_hash = add_from_hash;
    ko_set_lookup(&t, i(9), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // The two probes, the name added by the hook and 9 itself.
    EXPECT_EQ(t.used, 4u);
    EXPECT_EQ(count_filled(t), 4u);
    EXPECT_EQ(ko_set_lookup(&t, i(9), KO_MAP_LOOKUP), i(9));
    EXPECT_EQ(ko_set_lookup(&t, ko_obj_new_qstr(KO_QSTR_keys), KO_MAP_LOOKUP), ko_obj_new_qstr(KO_QSTR_keys));
    EXPECT_EQ(ko_set_lookup(&t, probe(2, 0), KO_MAP_LOOKUP), p2);
}

}  // namespace
