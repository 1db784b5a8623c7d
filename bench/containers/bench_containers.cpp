// Container benchmark: sorting 10^4 items (random, sorted, reversed; with and without a key),
// building a dict and a set from 2,000 keys, and 10^5 bytearray appends.
#include "bench/bench_support.h"
#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

constexpr size_t kHeapBytes = 1024 * 1024;
// main starts the interpreter with automatic collection on, so this heap can be far smaller than
// the sum of what all the rounds allocate.
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];
constexpr int kSortItems = 10000;
constexpr int kKeys = 2000;


void report(const char *what, double ops, double secs) {
    std::printf("%-44s %12.0f ops/s  (%.0f ops in %.3f s)\n", what, ops / secs, ops, secs);
}

// Takes small ints only, which holds for the lists from make_items. Used as a sort key it reverses
// the order: 3 and 5 become -3 and -5, so 5 sorts first.
ko_obj_t negate(ko_obj_t x) {
    return ko_obj_new_small_int(-ko_obj_small_int_value(x));
}
KO_DEFINE_CONST_FUN_OBJ_1(negate_obj, negate);

uint32_t rng_state = 12345;
// A linear congruential step that wraps modulo 2^32. Dropping the low 8 bits, the least random
// ones of such a generator, and keeping the next 20 gives values from 0 to 1,048,575. From the
// starting state 12345 the first value is 252,950. The state carries on between calls, so each
// random list differs from the last, while each run of the program sees the same lists.
ko_int_t next_random() {
    rng_state = rng_state * 1103515245u + 12345u;
    return static_cast<ko_int_t>((rng_state >> 8) & 0xfffff);
}

ko_obj_t make_items(int kind) {
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    for (int i = 0; i < kSortItems; ++i) {
        // Kind 1 gives 0 to 9,999 ascending, and any kind other than 0 and 1 gives 10,000 down to
        // 1. Only random lists can hold duplicates.
        ko_int_t v = kind == 0 ? next_random() : (kind == 1 ? i : kSortItems - i);
        ko_obj_list_append(list, ko_obj_new_small_int(v));
    }
    return list;
}

void bench_sort(const char *what, int kind, bool with_key) {
    const int rounds = 5;
    double secs = 0;
    for (int r = 0; r < rounds; ++r) {
        // The sort works in place, so each round needs a new list; a reused one would already be
        // sorted from the second round on.
        ko_obj_t list = make_items(kind);
        // args[0] is the list, the one positional argument; args[1] and args[2] form the name and
        // value pair that the keyword map below uses directly as its table. The array must
        // therefore outlive the sort call.
        ko_obj_t args[3] = {list, ko_obj_new_qstr(KO_QSTR_key), KO_OBJ_FROM_PTR(&negate_obj)};
        ko_map_t kw;
        ko_map_init_fixed_table(&kw, 1, args + 1);
        Clock::time_point t0 = Clock::now();
        ko_obj_list_sort(1, args, with_key ? &kw : nullptr);
        secs += seconds_since(t0);
        // Clears out dead lists between rounds, after the clock has been read, so this collection
        // is not counted.
        gc_collect();
    }
    // One operation here is a whole sort of 10,000 items, not one item.
    report(what, rounds, secs);
}

void bench_dict_set() {
    const int rounds = 50;
    Clock::time_point t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        ko_obj_t d = ko_obj_new_dict(0);
        for (int i = 0; i < kKeys; ++i) {
            // The keys are distinct multiples of 7919, up to 1,999 * 7919 = 15,830,081, so each
            // store adds an entry and none overwrites one.
            ko_obj_dict_store(d, ko_obj_new_small_int(i * 7919), ko_obj_new_small_int(i));
        }
        // Unlike in bench_sort, the clock runs across the whole loop, so the figure includes one
        // full collection per dict, and likewise per set below.
        gc_collect();
    }
    report("dict from 2,000 int keys", rounds, seconds_since(t0));
    t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        ko_obj_t s = ko_obj_new_set(0, nullptr);
        for (int i = 0; i < kKeys; ++i) {
            ko_obj_set_store(s, ko_obj_new_small_int(i * 7919));
        }
        gc_collect();
    }
    report("set from 2,000 int keys", rounds, seconds_since(t0));
}

// 10^5 appends of one byte each to an empty bytearray, through its append method as a program
// calls it; each round checks the length and contents it built.
bool bench_bytearray_appends() {
    const int rounds = 5;
    const int n = 100000;
    double secs = 0;
    for (int r = 0; r < rounds; ++r) {
        ko_obj_t ba = ko_obj_new_bytearray(0, nullptr);
        ko_obj_t dest[3];
        // Looked up once, before the clock starts: it fills dest[0] and dest[1] with the method
        // and its receiver, and dest[2] is left for the argument. The timed loop so measures calls
        // and growth, not attribute lookup.
        ko_load_method(ba, KO_QSTR_append, dest);
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            dest[2] = ko_obj_new_small_int(i & 0xff);
            ko_call_method_n_kw(1, 0, dest);
        }
        secs += seconds_since(t0);
        const ko_obj_array_t *a = static_cast<const ko_obj_array_t *>(KO_OBJ_TO_PTR(ba));
        // Compares the length and the last byte; for n = 100,000 that byte is 99,999 & 0xff = 159.
        if (a->len != static_cast<size_t>(n) || static_cast<const uint8_t *>(a->items)[n - 1] != ((n - 1) & 0xff)) {
            std::printf("bytearray appends: wrong result\n");
            return false;
        }
        gc_collect();
    }
    report("bytearray, 10^5 appends", rounds, secs);
    report("  single appends", static_cast<double>(rounds) * n, secs);
    return true;
}

}  // namespace

int main() {
    bench_start_interp(heap, kHeapBytes, pystack, sizeof(pystack), true);

    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up, and control comes back here with a nonzero
    // value if anything below raises. The jump has already removed the handler, so this path does
    // not pop it.
    if (nlr_push(&nlr) != 0) {
        std::printf("benchmark raised an exception\n");
        return 1;
    }
    bench_sort("sort 10^4 random", 0, false);
    bench_sort("sort 10^4 sorted", 1, false);
    bench_sort("sort 10^4 reversed", 2, false);
    bench_sort("sort 10^4 random, key", 0, true);
    bench_sort("sort 10^4 sorted, key", 1, true);
    bench_sort("sort 10^4 reversed, key", 2, true);
    bench_dict_set();
    if (!bench_bytearray_appends()) {
        // The handler lives in main's stack frame, so it has to be popped on each normal way out,
        // before that frame goes.
        nlr_pop();
        return 1;
    }
    nlr_pop();
    return 0;
}
