// What the interpreter benchmarks share: a wall clock and an interpreter memory over a static heap.
#pragma once

#include <chrono>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Units of work per second of op (each call doing `units`), after one call to warm up, run until
// at least min_seconds have passed.
template <typename Op>
double bench_per_second(Op op, double units, double min_seconds) {
    op();
    int rounds = 0;
    Clock::time_point t0 = Clock::now();
    double elapsed;
    do {
        op();
        rounds++;
        elapsed = seconds_since(t0);
    } while (elapsed < min_seconds);
    return units * rounds / elapsed;
}

// A fresh interpreter memory; without auto_collect no collection runs inside the timings.
inline void bench_start_interp(uint8_t *heap, size_t heap_bytes, uint8_t *pystack, size_t pystack_bytes,
                               bool auto_collect) {
    std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    ko_stack_ctrl_init();
    ko_stack_set_limit(64 * 1024);
    gc_init(heap, heap + heap_bytes);
    KO_STATE_MEM(gc_auto_collect_enabled) = auto_collect ? 1 : 0;
    ko_pystack_init(pystack, pystack + pystack_bytes);
    qstr_init();
}

inline void bench_stop_interp(void) {
    qstr_reset();
    gc_deinit();
}
