// Big hash tables of keys that compare without running code (heap strs, names with the same texts,
// small ints), slot for slot against a plain model of the probe: however a lookup finds its slot,
// every answer and the whole table must be what the probe alone gives, through growth, removals,
// deleted markers, slots emptied from outside (as popitem does), a key that compares through the
// runtime coming and going, and clearing.
#include "maps_fixture.h"

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using MapLayout = MapTest;

constexpr int kEmpty = 0;
constexpr int kDeleted = -1;
constexpr int kTexts = 900;
constexpr int kInts = 120;
constexpr int kIntBias = 90;

// Small-int keys run from -90 up in steps of 3, so some hash as large unsigned numbers.
constexpr ko_int_t int_value(int v) {
    return v * 3 - kIntBias;
}

// The probe as a model: ids stand for keys, equal ids for equal keys.
struct ModelMap {
    std::vector<int> keys;
    std::vector<int> values;
    std::vector<size_t> hashes;  // by id
    size_t used = 0;

    long find(int id, size_t *avail_out) const {
        size_t alloc = keys.size();
        *avail_out = SIZE_MAX;
        if (alloc == 0) {
            return -1;
        }
        size_t start = hashes[id] % alloc, pos = start;
        do {
            if (keys[pos] == kEmpty) {
                if (*avail_out == SIZE_MAX) {
                    *avail_out = pos;
                }
                return -1;
            }
            if (keys[pos] == kDeleted) {
                if (*avail_out == SIZE_MAX) {
                    *avail_out = pos;
                }
            } else if (keys[pos] == id) {
                return static_cast<long>(pos);
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start);
        return -1;
    }
    void grow() {
        size_t x = keys.size() + 1, size = 0;
        for (uint16_t s : hash_allocation_sizes) {
            if (s >= x) {
                size = s;
                break;
            }
        }
        std::vector<int> old_keys = keys, old_values = values;
        keys.assign(size, kEmpty);
        values.assign(size, 0);
        used = 0;
        for (size_t n = 0; n < old_keys.size(); n++) {
            if (old_keys[n] > 0) {
                add(old_keys[n], old_values[n]);
            }
        }
    }
    size_t add(int id, int value) {
        for (;;) {
            size_t avail;
            long at = find(id, &avail);
            if (at >= 0) {
                values[at] = value;
                return static_cast<size_t>(at);
            }
            if (avail != SIZE_MAX) {
                keys[avail] = id;
                values[avail] = value;
                used++;
                return avail;
            }
            grow();
        }
    }
    long remove(int id) {
        size_t avail;
        long at = find(id, &avail);
        if (at >= 0) {
            size_t next = static_cast<size_t>(at) + 1 == keys.size() ? 0 : static_cast<size_t>(at) + 1;
            keys[at] = keys[next] == kEmpty ? kEmpty : kDeleted;
            used--;
        }
        return at;
    }
};

// Keys for the big tables: texts as heap strs and, every names_every-th, as names too, small ints,
// and a float that compares through the runtime; their ids and hashes for the model.
struct PureKeys {
    int texts;
    int float_id;
    ko_obj_t *strs;  // heap arrays held by the test's frame, so the scanned stack keeps them
    ko_obj_t *names;
    std::unordered_map<std::string, int> id_of_text;
    std::unordered_map<uintptr_t, int> id_of_word;  // of the strs and names above
    std::vector<size_t> hashes;
    ko_obj_t flt = ko_obj_new_float(0.5f);

    PureKeys(std::string (*text_of)(int), int names_every, int n_texts = kTexts)
        : texts(n_texts), float_id(n_texts + kInts + 1), strs(m_new(ko_obj_t, n_texts)),
          names(m_new(ko_obj_t, n_texts)), hashes(static_cast<size_t>(float_id) + 1) {
        for (int n = 0; n < texts; n++) {
            std::string text = text_of(n);
            strs[n] = ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(text.data()), text.size());
            names[n] = n % names_every == 0 ? ko_obj_new_qstr(qstr_from_str(text.c_str())) : KO_OBJ_NULL;
            id_of_text[text] = n + 1;
            id_of_word[KO_OBJ_WORD(strs[n])] = n + 1;
            id_of_word[KO_OBJ_WORD(names[n])] = n + 1;
            hashes[n + 1] = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        }
        for (int v = 0; v < kInts; v++) {
            hashes[int_id(v)] = static_cast<uint32_t>(int_value(v));
        }
        hashes[float_id] = 0;
    }
    int int_id(int v) const { return texts + 1 + v; }
    int id_of(ko_obj_t key) const {
        if (key == KO_OBJ_NULL) {
            return kEmpty;
        }
        if (key == KO_OBJ_SENTINEL) {
            return kDeleted;
        }
        if (key == flt) {
            return float_id;
        }
        if (ko_obj_is_small_int(key)) {
            return int_id((static_cast<int>(ko_obj_small_int_value(key)) + kIntBias) / 3);
        }
        auto known = id_of_word.find(KO_OBJ_WORD(key));
        if (known != id_of_word.end()) {
            return known->second;
        }
        size_t len;
        const char *data = ko_obj_str_get_data_no_check(key, &len);
        return id_of_text.at(std::string(data, len));
    }
};

TEST_F(MapLayout, BigTablesOfPureKeysMatchTheProbeSlotForSlot) {
    const PureKeys pk([](int n) { return "k" + std::to_string(n * 7); }, 5);
    ko_obj_t *strs = pk.strs;
    ko_obj_t *names = pk.names;
    const std::vector<size_t> &hashes = pk.hashes;
    const ko_obj_t flt = pk.flt;
    const int kFloatId = pk.float_id;
    auto id_of = [&](ko_obj_t key) { return pk.id_of(key); };

    // Mostly strs, then mostly ints: a small int's lookup may be settled by its first slot. With
    // ints alone, none negative, the table is indexed by the ints' values. With strs alone and
    // removals rare, additions fill long runs of slots and the odd removal opens one up again.
    struct Mix {
        uint32_t seed, ints_in_8;
        bool quiet;
    };
    for (auto [seed, ints_in_8, quiet] :
         {Mix{5u, 1u, false}, Mix{99u, 1u, false}, Mix{7u, 7u, false}, Mix{13u, 8u, false}, Mix{21u, 0u, true}}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ko_map_t m;
        ko_map_init(&m, 0);
        ModelMap model;
        model.hashes = hashes;
        auto pick = [&](int *id) -> ko_obj_t {
            if (rng() % 8 < ints_in_8) {
                int v = ints_in_8 == 8 ? kIntBias / 3 + static_cast<int>(rng() % (kInts - kIntBias / 3))
                                       : static_cast<int>(rng() % kInts);
                *id = pk.int_id(v);
                return i(int_value(v));
            }
            int n = static_cast<int>(rng() % kTexts);
            *id = n + 1;
            return names[n] != KO_OBJ_NULL && rng() % 2 == 0 ? names[n] : strs[n];
        };
        for (int step = 0; step < 30000; step++) {
            uint32_t op = rng() % 1000;
            if (quiet && op >= 420 && rng() % 24 != 0) {
                op = rng() % 420;
            }
            int id;
            if (op < 420) {
                ko_obj_t key = pick(&id);
                ko_map_elem_t *e = ko_map_lookup(&m, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                e->value = i(step);
                ASSERT_EQ(static_cast<size_t>(e - m.table), model.add(id, step));
            } else if (op < 720) {
                ko_obj_t key = pick(&id);
                ko_map_elem_t *e = ko_map_lookup(&m, key, KO_MAP_LOOKUP);
                size_t avail;
                long at = model.find(id, &avail);
                ASSERT_EQ(e == nullptr ? -1L : static_cast<long>(e - m.table), at);
            } else if (op < 960) {
                ko_obj_t key = pick(&id);
                ko_map_elem_t *e = ko_map_lookup(&m, key, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                ASSERT_EQ(e == nullptr ? -1L : static_cast<long>(e - m.table), model.remove(id));
            } else if (op < 985) {
                // The first filled slot becomes a deleted marker behind the map's back.
                for (size_t s = 0; s < m.alloc; s++) {
                    if (ko_map_slot_is_filled(&m, s)) {
                        m.table[s].key = KO_OBJ_SENTINEL;
                        m.used--;
                        ko_map_note_key_written();
                        model.keys[s] = kDeleted;
                        model.used--;
                        break;
                    }
                }
            } else if (op < 999) {
                // A float compares through the runtime; while it is in, every lookup takes the probe.
                size_t avail;
                if (model.find(kFloatId, &avail) >= 0) {
                    ko_map_elem_t *e = ko_map_lookup(&m, flt, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                    ASSERT_EQ(e == nullptr ? -1L : static_cast<long>(e - m.table), model.remove(kFloatId));
                } else {
                    ko_map_elem_t *e = ko_map_lookup(&m, flt, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                    e->value = i(step);
                    ASSERT_EQ(static_cast<size_t>(e - m.table), model.add(kFloatId, step));
                }
            }
            if (step == 20000) {
                ASSERT_GT(m.alloc, ints_in_8 <= 1 ? 500u : ints_in_8 == 7 ? 100u : 60u);
                ko_map_clear(&m);
                model.keys.clear();
                model.values.clear();
                model.used = 0;
            }
            ASSERT_EQ(m.alloc, model.keys.size());
            ASSERT_EQ(m.used, model.used);
            for (size_t s = 0; s < m.alloc; s++) {
                int want = model.keys[s];
                ASSERT_EQ(id_of(m.table[s].key), want) << "slot " << s << " at step " << step;
                if (want > 0) {
                    ASSERT_EQ(m.table[s].value, i(model.values[s]));
                }
            }
        }
        ko_map_deinit(&m);
    }
}

// Big tables of each kind of pure key, maps and sets, slot for slot against the model through
// phases of additions, of removals that open holes inside the long runs of slots, and of additions
// again that must take those holes; with what else a table meets: a copy that carries on in its
// place, slots emptied as popitem does, clearing. Names-only maps (globals, class members) keep
// every key a name, and are looked up and emptied by strs of the same texts too.
TEST_F(MapLayout, BigTablesOfEveryKindMatchTheProbeSlotForSlot) {
    enum Event { kNone, kCopy, kTakeSlot, kClear };
    struct Case {
        const char *what;
        bool set;
        bool names_only;
        uint32_t ints_in_8;
        Event event;
        uint32_t seed;
        int texts;        // the keys drawn from; past 4095 slots the index's entries are wider
        int phase_steps;  // four phases, then again
        int steps;
    };
    constexpr int kMany = 8000;
    const Case cases[] = {
        {"map of strs and names, copied", false, false, 0, kCopy, 1, kTexts, 2000, 16000},
        {"map of names only", false, true, 0, kNone, 2, kTexts, 2000, 16000},
        {"map of names only, emptied as popitem does", false, true, 0, kTakeSlot, 3, kTexts, 2000, 16000},
        {"map of strs and ints, emptied as popitem does", false, false, 2, kTakeSlot, 4, kTexts, 2000, 16000},
        {"map of names only, cleared", false, true, 0, kClear, 5, kTexts, 2000, 16000},
        {"set of strs and names", true, false, 0, kNone, 6, kTexts, 2000, 16000},
        {"set of strs and ints, copied", true, false, 3, kCopy, 7, kTexts, 2000, 16000},
        {"set of strs, cleared", true, false, 0, kClear, 8, kTexts, 2000, 16000},
        {"map of strs and names, wide", false, false, 0, kCopy, 9, kMany, 8000, 32000},
        {"set of strs and names, wide", true, false, 0, kNone, 10, kMany, 8000, 32000},
    };
    const PureKeys pk([](int n) { return "name_" + std::to_string(n * 13) + "_x"; }, 1, kMany);
    ko_obj_t *strs = pk.strs;
    ko_obj_t *names = pk.names;
    auto id_of = [&](ko_obj_t key) { return pk.id_of(key); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(c.seed);
        ko_map_t m;
        ko_set_t s;
        ko_map_init(&m, 0);
        ko_set_init(&s, 0);
        ModelMap model;
        model.hashes = pk.hashes;
        // A key to add (adds) or to look for; a names-only map is only ever given names to add.
        auto pick = [&](bool adds, int *id) -> ko_obj_t {
            if (rng() % 8 < c.ints_in_8) {
                int v = static_cast<int>(rng() % kInts);
                *id = pk.int_id(v);
                return i(int_value(v));
            }
            int n = static_cast<int>(rng() % static_cast<uint32_t>(c.texts));
            *id = n + 1;
            return (c.names_only && adds) || rng() % 2 == 0 ? names[n] : strs[n];
        };
        size_t most = 0;
        for (int step = 0; step < c.steps; step++) {
            // Additions, then mostly removals, then additions into the holes, then a mix.
            static constexpr uint32_t add_in_10[] = {7, 2, 6, 4};
            static constexpr uint32_t remove_in_10[] = {1, 6, 2, 3};
            uint32_t phase = static_cast<uint32_t>(step / c.phase_steps) % 4;
            uint32_t op = rng() % 10;
            int id;
            ko_obj_t key = pick(op < add_in_10[phase], &id);
            size_t avail;
            long at = model.find(id, &avail);
            if (op < add_in_10[phase]) {
                if (c.set) {
                    ASSERT_EQ(ko_set_lookup(&s, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), at >= 0 ? s.table[at] : key);
                    model.add(id, 0);
                } else {
                    ko_map_elem_t *e = ko_map_lookup(&m, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                    e->value = i(step);
                    ASSERT_EQ(static_cast<size_t>(e - m.table), model.add(id, step));
                }
            } else if (op < add_in_10[phase] + remove_in_10[phase]) {
                if (c.set) {
                    ko_obj_t o = ko_set_lookup(&s, key, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                    ASSERT_EQ(o == KO_OBJ_NULL ? -1 : id_of(o), at >= 0 ? id : -1);
                } else {
                    ko_map_elem_t *e = ko_map_lookup(&m, key, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
                    ASSERT_EQ(e == nullptr ? -1L : static_cast<long>(e - m.table), at);
                }
                model.remove(id);
            } else if (c.set) {
                ko_obj_t o = ko_set_lookup(&s, key, KO_MAP_LOOKUP);
                ASSERT_EQ(o == KO_OBJ_NULL ? -1 : id_of(o), at >= 0 ? id : -1);
            } else {
                ko_map_elem_t *e = ko_map_lookup(&m, key, KO_MAP_LOOKUP);
                ASSERT_EQ(e == nullptr ? -1L : static_cast<long>(e - m.table), at);
            }
            if (c.event == kTakeSlot && step % 40 == 0) {
                for (size_t n = 0; n < m.alloc; n++) {
                    if (ko_map_slot_is_filled(&m, n)) {
                        ko_map_take_slot(&m, n);
                        model.keys[n] = kDeleted;
                        model.used--;
                        break;
                    }
                }
            }
            if (step == c.steps * 9 / 16 && c.event == kCopy) {
                // The copy carries on in the table's place.
                if (c.set) {
                    ko_set_t copy;
                    ko_set_init(&copy, s.alloc);
                    copy.used = s.used;
                    ko_set_copy_table(&copy, &s);
                    ko_set_clear(&s);
                    s = copy;
                } else {
                    ko_map_t copy;
                    ko_map_init(&copy, m.alloc);
                    copy.used = m.used;
                    copy.all_keys_are_qstrs = m.all_keys_are_qstrs;
                    ko_map_copy_table(&copy, &m);
                    ko_map_deinit(&m);
                    m = copy;
                }
            }
            most = std::max(most, c.set ? s.alloc : m.alloc);
            if (step == c.steps * 9 / 16 && c.event == kClear) {
                c.set ? ko_set_clear(&s) : ko_map_clear(&m);
                model.keys.clear();
                model.values.clear();
                model.used = 0;
            }
            size_t alloc = c.set ? s.alloc : m.alloc;
            ASSERT_EQ(alloc, model.keys.size());
            ASSERT_EQ(c.set ? s.used : static_cast<size_t>(m.used), model.used);
            if (c.names_only) {
                ASSERT_TRUE(m.all_keys_are_qstrs);
            }
            // Each answer above names its slot; the whole table is compared every 16 steps.
            for (size_t n = 0; step % 16 == 0 && n < alloc; n++) {
                int want = model.keys[n];
                ASSERT_EQ(id_of(c.set ? s.table[n] : m.table[n].key), want) << "slot " << n << " at step " << step;
                if (!c.set && want > 0) {
                    ASSERT_EQ(m.table[n].value, i(model.values[n]));
                }
            }
        }
        ASSERT_GT(most, c.texts == kMany ? 4095u : 500u);
        ko_map_deinit(&m);
        ko_set_clear(&s);
    }
}

// A set of small ints (some negative), with a float that compares through the runtime coming and
// going, slot for slot against the same model: adds, lookups, removals and toggles, through growth
// and deleted markers.
TEST_F(MapLayout, SetsOfSmallIntsMatchTheProbeSlotForSlot) {
    constexpr int kValues = 200;
    constexpr int kSetFloatId = kValues + 1;
    const ko_obj_t flt = ko_obj_new_float(0.5f);
    std::vector<size_t> hashes(kSetFloatId + 1);
    for (int v = 0; v < kValues; v++) {
        hashes[v + 1] = static_cast<uint32_t>(v - 40);
    }
    hashes[kSetFloatId] = 0;
    auto id_of = [&](ko_obj_t o) -> int {
        if (o == KO_OBJ_NULL) {
            return kEmpty;
        }
        if (o == KO_OBJ_SENTINEL) {
            return kDeleted;
        }
        if (o == flt) {
            return kSetFloatId;
        }
        return static_cast<int>(ko_obj_small_int_value(o)) + 40 + 1;
    };
    for (uint32_t seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ko_set_t s;
        ko_set_init(&s, 0);
        ModelMap model;
        model.hashes = hashes;
        for (int step = 0; step < 20000; step++) {
            uint32_t op = rng() % 100;
            // Values cluster in a window that drifts, so tables fill, wrap and empty again.
            int v = static_cast<int>((rng() % 60 + static_cast<uint32_t>(step) / 200) % kValues);
            bool is_float = rng() % 50 == 0;
            ko_obj_t o = is_float ? flt : i(v - 40);
            int id = is_float ? kSetFloatId : v + 1;
            size_t avail;
            long at = model.find(id, &avail);
            if (op < 40) {
                ASSERT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND), o);
                model.add(id, 0);
            } else if (op < 65) {
                ASSERT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP), at >= 0 ? o : KO_OBJ_NULL);
            } else if (op < 90) {
                ASSERT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP_REMOVE_IF_FOUND), at >= 0 ? o : KO_OBJ_NULL);
                model.remove(id);
            } else {
                ASSERT_EQ(ko_set_lookup(&s, o, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), o);
                if (at >= 0) {
                    model.remove(id);
                } else {
                    model.add(id, 0);
                }
            }
            ASSERT_EQ(s.alloc, model.keys.size());
            ASSERT_EQ(s.used, model.used);
            for (size_t n = 0; n < s.alloc; n++) {
                ASSERT_EQ(id_of(s.table[n]), model.keys[n]) << "slot " << n << " at step " << step;
            }
        }
        ko_set_clear(&s);
    }
}

}  // namespace
