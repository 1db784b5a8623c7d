// Maps and sets against models of the standard library, over long random sequences of additions,
// lookups and removals with fixed seeds. Keys are small ints and names; a name is sometimes given
// as a heap str of its text, which must behave as the same key.
#include "maps_fixture.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Pairs the object given to the map with the identity the model is keyed by, so a heap str and the
// name of its text land on one model entry although their words differ.
struct Key {
    ko_obj_t word;  // as handed to the map
    uintptr_t id;   // the same for every spelling of one key
};

enum class Keys { names, ints, mixed };

// Draws both the keys and the operations from one seeded generator, so a failing seed replays
// exactly, and an added or reordered draw changes everything after it.
class Keyring {
public:
    Keyring(Keys kinds, uint32_t seed) : kinds_(kinds), rng_(seed) {
        for (int n = 0; n < 48; n++) {
            names_.push_back(qstr_from_str(("mk_" + std::to_string(n)).c_str()));
        }
        // These four join the 48 names interned above, so pick chooses among 52 and repeated hits
        // on one key are frequent.
        for (qstr q : {KO_QSTR_append, KO_QSTR_keys, KO_QSTR___init__, KO_QSTR_}) {
            names_.push_back(q);
        }
    }
    // Gives 0 to n - 1; n is a divisor and must not be zero.
    uint32_t next(uint32_t n) { return rng_() % n; }
    // allow_str: the key may be spelt as a heap str (not for additions to a name-only map).
    Key pick(bool allow_str) {
        // The coin is tossed for mixed keys alone, as the test of kinds_ short-circuits, so the
        // same seed gives different sequences for different kinds.
        bool name = kinds_ == Keys::names || (kinds_ == Keys::mixed && next(2) == 0);
        if (name) {
            qstr q = names_[next(static_cast<uint32_t>(names_.size()))];
            ko_obj_t word = ko_obj_new_qstr(q);
            if (allow_str && next(4) == 0) {
                size_t len;
                const uint8_t *data = qstr_data(q, &len);
                // The word is a new str object, but the id stays that of the name, which is what
                // makes the models treat both spellings as one key.
                return {ko_obj_new_str_copy(&ko_type_str, data, len), KO_OBJ_WORD(word)};
            }
            return {word, KO_OBJ_WORD(word)};
        }
        static constexpr ko_int_t extremes[] = {KO_SMALL_INT_MIN, KO_SMALL_INT_MAX, -1, 1 << 20, -(1 << 20)};
        // One int in eight is an extreme; the others run from -40 (draw 0) to 40 (draw 80). The
        // cast comes before the subtraction because next is unsigned and 0 - 40 would wrap. The 5
        // must match the length of extremes.
        ko_int_t v = next(8) == 0 ? extremes[next(5)] : static_cast<ko_int_t>(next(81)) - 40;
        ko_obj_t word = ko_obj_new_small_int(v);
        return {word, KO_OBJ_WORD(word)};
    }

private:
    Keys kinds_;
    std::mt19937 rng_;
    std::vector<qstr> names_;
};

// Recovers from a stored key the id that pick gave it. Names and small ints are their own id;
// whatever else comes in is read as a str, so no other kind of object may be passed.
uintptr_t id_of(ko_obj_t key) {
    if (ko_obj_is_qstr(key) || ko_obj_is_small_int(key)) {
        return KO_OBJ_WORD(key);
    }
    size_t len;
    const char *text = ko_obj_str_get_data_no_check(key, &len);
    // pick copies its strs from names that are already interned, so searching by text leads back
    // to the same name and the same word.
    return KO_OBJ_WORD(ko_obj_new_qstr(qstr_find_strn(text, len)));
}

struct MapCase {
    // Becomes the last part of the test's name, so it must be unique and hold letters, digits and
    // underscores alone.
    const char *what;
    Keys keys;
    bool ordered;
    size_t initial;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MapCase;
// otherwise the parameter is printed as raw bytes.
void PrintTo(const MapCase &c, std::ostream *os) {
    *os << c.what;
}

class MapModel : public MapTest, public ::testing::WithParamInterface<MapCase> {};

// The map's whole content against the model: counts, values, the name-only flag and, for ordered
// maps, the order of insertion and the zeroed slots behind the entries.
void check_whole(const ko_map_t &m, const std::unordered_map<uintptr_t, ko_obj_t> &model,
                 const std::vector<uintptr_t> &order) {
    size_t filled = 0;
    bool only_names = true;
    for (size_t s = 0; s < m.alloc; s++) {
        if (!ko_map_slot_is_filled(&m, s)) {
            if (m.is_ordered) {
                // An empty slot must lie at or past used: with 3 entries, an empty slot 3 passes
                // (3 < 4) and an empty slot 2 fails (3 < 3).
                ASSERT_LT(m.used, s + 1) << "gap inside an ordered table";
            }
            continue;
        }
        filled++;
        uintptr_t id = id_of(m.table[s].key);
        only_names = only_names && ko_obj_is_qstr(m.table[s].key);
        auto it = model.find(id);
        ASSERT_NE(it, model.end()) << "a key the model lacks";
        ASSERT_EQ(m.table[s].value, it->second);
        if (m.is_ordered) {
            // Entry s of an ordered table is the s-th surviving key by time of addition, which is
            // how order is kept.
            ASSERT_EQ(id, order[s]);
        }
    }
    ASSERT_EQ(filled, model.size());
    ASSERT_EQ(m.used, model.size());
    // Checked one way only: the flag may be clear while the keys left are all names, but it must
    // not be set beside another kind of key.
    if (m.all_keys_are_qstrs) {
        ASSERT_TRUE(only_names) << "flag set with a key that is not a name";
    }
}

TEST_P(MapModel, AgreesWithAnUnorderedMapModel) {
    const MapCase &c = GetParam();
    for (uint32_t seed : {1u, 7u, 2026u}) {
        SCOPED_TRACE(seed);
        Keyring keys(c.keys, seed);
        ko_map_t m;
        ko_map_init(&m, c.initial);
        // Set before the first addition, so that the whole table is built in one layout.
        m.is_ordered = c.ordered;
        std::unordered_map<uintptr_t, ko_obj_t> model;
        std::vector<uintptr_t> order;
        for (int step = 0; step < 20000; step++) {
            // Out of ten draws, four add or overwrite, three look up and three remove.
            uint32_t op = keys.next(10);
            if (op < 4) {
                // A name-only map gets no heap str as a new key, since the check after the loop
                // expects its name-only flag to survive all steps.
                Key k = keys.pick(c.keys != Keys::names);
                // The step number makes each value unique within a run, so a stale or misplaced
                // value cannot pass for the right one.
                ko_obj_t value = ko_obj_new_small_int(step);
                ko_map_elem_t *e = ko_map_lookup(&m, k.word, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                ASSERT_NE(e, nullptr);
                auto it = model.find(k.id);
                if (it == model.end()) {
                    ASSERT_EQ(e->value, KO_OBJ_NULL) << "a new entry starts without a value";
                    order.push_back(k.id);
                } else {
                    ASSERT_EQ(e->value, it->second);
                    // The entry may hold the other spelling from an earlier addition, so ids are
                    // compared and not words.
                    ASSERT_EQ(id_of(e->key), k.id);
                }
                e->value = value;
                model[k.id] = value;
            } else if (op < 7) {
                Key k = keys.pick(true);
                ko_map_elem_t *e = ko_map_lookup(&m, k.word, KO_MAP_LOOKUP);
                auto it = model.find(k.id);
                if (it == model.end()) {
                    ASSERT_EQ(e, nullptr);
                } else {
                    ASSERT_NE(e, nullptr);
                    ASSERT_EQ(e->value, it->second);
                }
            } else {
                Key k = keys.pick(true);
                ko_map_elem_t *e = ko_map_lookup(&m, k.word, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                auto it = model.find(k.id);
                if (it == model.end()) {
                    ASSERT_EQ(e, nullptr);
                } else {
                    ASSERT_NE(e, nullptr);
                    ASSERT_EQ(e->value, it->second) << "the removed value comes back";
                    // The entry handed back keeps its value but has lost its key: it is empty
                    // again or carries the removal marker. It is read here before another
                    // operation can reuse the slot.
                    ASSERT_TRUE(e->key == KO_OBJ_NULL || e->key == KO_OBJ_SENTINEL);
                    model.erase(it);
                    // The find cannot miss, because order and model gain and lose the same ids
                    // together.
                    order.erase(std::find(order.begin(), order.end(), k.id));
                }
            }
            ASSERT_EQ(m.used, model.size());
            // The full scan runs every 500 steps to save time; 19999 is no multiple of 500, so the
            // final state is named separately.
            if (step % 500 == 0 || step == 19999) {
                // A fatal assertion returns only from check_whole, so the wrapper is needed to
                // stop this test as well.
                ASSERT_NO_FATAL_FAILURE(check_whole(m, model, order));
            }
        }
        if (c.keys == Keys::names) {
            EXPECT_TRUE(m.all_keys_are_qstrs);
        }
        ko_map_deinit(&m);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, MapModel,
    ::testing::Values(MapCase{"hash_names", Keys::names, false, 0}, MapCase{"hash_ints", Keys::ints, false, 0},
                      MapCase{"hash_mixed", Keys::mixed, false, 0}, MapCase{"hash_mixed_from_7", Keys::mixed, false, 7},
                      MapCase{"ordered_names", Keys::names, true, 0}, MapCase{"ordered_mixed", Keys::mixed, true, 0}),
    [](const ::testing::TestParamInfo<MapCase> &info) { return std::string(info.param.what); });

using SetModel = MapTest;

TEST_F(SetModel, AgreesWithASetModel) {
    for (uint32_t seed : {3u, 11u, 4242u}) {
        SCOPED_TRACE(seed);
        Keyring keys(Keys::mixed, seed);
        ko_set_t s;
        ko_set_init(&s, 0);
        std::set<uintptr_t> model;
        for (int step = 0; step < 20000; step++) {
            uint32_t op = keys.next(12);
            // Drawn before the operation is chosen, so removal of the first object also uses up a
            // key it does not need.
            Key k = keys.pick(true);
            bool present = model.count(k.id) != 0;
            if (op < 4) {
                ko_obj_t r = ko_set_lookup(&s, k.word, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                // For a present key the set answers the stored object, perhaps in the other
                // spelling, so ids are compared; for an absent one it must answer the very object
                // passed in.
                ASSERT_EQ(present ? id_of(r) : KO_OBJ_WORD(r), present ? k.id : KO_OBJ_WORD(k.word));
                model.insert(k.id);
            } else if (op < 7) {
                ko_obj_t r = ko_set_lookup(&s, k.word, KO_MAP_LOOKUP);
                ASSERT_EQ(r != KO_OBJ_NULL, present);
                if (present) {
                    ASSERT_EQ(id_of(r), k.id);
                }
            } else if (op < 9) {
                ko_obj_t r = ko_set_lookup(&s, k.word, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_EQ(r != KO_OBJ_NULL, present);
                model.erase(k.id);
            } else if (op < 11) {
                ko_obj_t r = ko_set_lookup(&s, k.word, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
                // The toggle answers an object both ways, the removed one or the added one, so the
                // result alone does not tell which happened; the model does.
                ASSERT_NE(r, KO_OBJ_NULL);
                if (present) {
                    model.erase(k.id);
                } else {
                    model.insert(k.id);
                }
            } else {
                // Which object goes depends on the slots, so the model takes its choice from the
                // answer and only requires that it held that object.
                ko_obj_t r = ko_set_remove_first(&s);
                ASSERT_EQ(r != KO_OBJ_NULL, !model.empty());
                if (r != KO_OBJ_NULL) {
                    ASSERT_EQ(model.erase(id_of(r)), 1u);
                }
            }
            ASSERT_EQ(s.used, model.size());
            if (step % 500 == 0) {
                std::set<uintptr_t> held;
                for (size_t n = 0; n < s.alloc; n++) {
                    if (ko_set_slot_is_filled(&s, n)) {
                        ASSERT_TRUE(held.insert(id_of(s.table[n])).second) << "an object held twice";
                    }
                }
                // Both sides are sorted by id, so the order of slots does not matter.
                ASSERT_EQ(held, model);
            }
        }
        ko_set_clear(&s);
    }
}

}  // namespace
