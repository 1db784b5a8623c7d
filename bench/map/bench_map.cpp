// Map lookup benchmark: names found in a table of names (hash and ordered), names missed, small
// ints in a dict-sized table, and str objects found by text, each through ko_map_lookup alone; then
// big tables of strs (maps and sets), whose str keys all start their probes in the first slots:
// lookups, and additions that build the table. `bench_map WORD` runs only the cases whose
// description holds WORD (for an instruction count of one case under callgrind).
#include "bench/bench_support.h"
#include <cstdio>
#include <cstring>

#include "py/map.h"
#include "py/objstr.h"
#include "supervisor/port_heap.h"

namespace {

constexpr size_t kHeapBytes = 8 * 1024 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];
constexpr long kLookups = 10'000'000;
const char *only = nullptr;

bool wanted(const char *what) {
    return only == nullptr || std::strstr(what, only) != nullptr;
}

void report(const char *what, double secs, size_t found, long n = kLookups, const char *unit = "lookups/s") {
    std::printf("%-44s %12.0f %s  (%.3f s, %zu found)\n", what, n / secs, unit, secs, found);
}

// Fills map with n keys made by key(i) and times kLookups lookups of probe(i).
template <typename Key, typename Probe>
void bench_keys(const char *what, size_t n, bool ordered, Key key, Probe probe) {
    if (!wanted(what)) {
        return;
    }
    ko_map_t map;
    ko_map_init(&map, 0);
    map.is_ordered = ordered;
    for (size_t i = 0; i < n; ++i) {
        ko_map_lookup(&map, key(i), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = ko_obj_new_small_int(i);
    }
    size_t found = 0;
    auto t0 = Clock::now();
    for (long i = 0; i < kLookups; ++i) {
        found += ko_map_lookup(&map, probe(static_cast<size_t>(i) % n), KO_MAP_LOOKUP) != nullptr;
    }
    report(what, seconds_since(t0), found);
    ko_map_deinit(&map);
}

ko_obj_t str_of(const char *prefix, size_t i) {
    char text[24];
    int len = std::snprintf(text, sizeof(text), "%s%zu", prefix, i);
    return ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(len));
}

// n str keys "key<i>" added to a map, or to a set, rounds times over (cleared between), then
// kLookups lookups by other str objects of the same texts.
void bench_strs(const char *what, size_t n, bool set) {
    if (!wanted(what)) {
        return;
    }
    ko_obj_t *keys = m_new(ko_obj_t, n);
    ko_obj_t *probes = m_new(ko_obj_t, n);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = str_of("key", i);
        probes[i] = str_of("key", i);
    }
    ko_map_t map;
    ko_set_t s;
    size_t rounds = 200'000 / n + 1;
    auto t0 = Clock::now();
    for (size_t r = 0; r < rounds; ++r) {
        ko_map_init(&map, 0);
        ko_set_init(&s, 0);
        for (size_t i = 0; i < n; ++i) {
            if (set) {
                ko_set_lookup(&s, keys[i], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            } else {
                ko_map_lookup(&map, keys[i], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = keys[i];
            }
        }
        if (r + 1 < rounds) {
            ko_map_deinit(&map);
            ko_set_clear(&s);
        }
    }
    char line[80];
    std::snprintf(line, sizeof(line), "%s, added", what);
    report(line, seconds_since(t0), n, static_cast<long>(rounds * n), "additions/s");
    size_t found = 0;
    t0 = Clock::now();
    for (long i = 0; i < kLookups; ++i) {
        ko_obj_t probe = probes[static_cast<size_t>(i) % n];
        found += set ? ko_set_lookup(&s, probe, KO_MAP_LOOKUP) != KO_OBJ_NULL
                     : ko_map_lookup(&map, probe, KO_MAP_LOOKUP) != nullptr;
    }
    std::snprintf(line, sizeof(line), "%s, found", what);
    report(line, seconds_since(t0), found);
    ko_map_deinit(&map);
    ko_set_clear(&s);
}

ko_obj_t name_of(const char *prefix, size_t i) {
    char text[24];
    int len = std::snprintf(text, sizeof(text), "%s%zu", prefix, i);
    return ko_obj_new_qstr(qstr_from_strn(text, static_cast<size_t>(len)));
}

void run() {
    bench_start_interp(heap, kHeapBytes, pystack, sizeof(pystack), false);
    ko_obj_t names[200], others[200], texts[200];
    for (size_t i = 0; i < 200; ++i) {
        names[i] = name_of("name_", i);
        others[i] = name_of("other_", i);
        char text[24];
        int len = std::snprintf(text, sizeof(text), "name_%zu", i);
        texts[i] = ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(len));
    }
    auto name = [&](size_t i) { return names[i]; };
    bench_keys("8 names, hash table, found", 8, false, name, name);
    bench_keys("8 names, ordered, found", 8, true, name, name);
    bench_keys("200 names, hash table, found", 200, false, name, name);
    bench_keys("200 names, hash table, missed", 200, false, name, [&](size_t i) { return others[i]; });
    bench_keys("200 names, found by equal str objects", 200, false, name, [&](size_t i) { return texts[i]; });
    auto small = [](size_t i) { return ko_obj_new_small_int(static_cast<ko_int_t>(i * 7)); };
    bench_keys("1000 small ints, found", 1000, false, small, small);
    bench_strs("2000 strs, hash table", 2000, false);
    bench_strs("20000 strs, hash table", 20000, false);
    bench_strs("2000 strs, set", 2000, true);
    bench_stop_interp();
}

}  // namespace

int main(int argc, char **argv) {
    only = argc > 1 ? argv[1] : nullptr;
    port_heap_init_silent();
    run();
    return 0;
}
