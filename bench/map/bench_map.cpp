// Map lookup benchmark: names found in a table of names (hash and ordered), names missed, small
// ints in a dict-sized table, and str objects found by text, each through ko_map_lookup alone.
#include "bench/bench_support.h"
#include <cstdio>

#include "py/map.h"
#include "py/objstr.h"
#include "supervisor/port_heap.h"

namespace {

constexpr size_t kHeapBytes = 512 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];
constexpr long kLookups = 10'000'000;

void report(const char *what, double secs, size_t found) {
    std::printf("%-44s %12.0f lookups/s  (%.3f s, %zu found)\n", what, kLookups / secs, secs, found);
}

// Fills map with n keys made by key(i) and times kLookups lookups of probe(i).
template <typename Key, typename Probe>
void bench_keys(const char *what, size_t n, bool ordered, Key key, Probe probe) {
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
    bench_stop_interp();
}

}  // namespace

int main() {
    port_heap_init_silent();
    run();
    return 0;
}
