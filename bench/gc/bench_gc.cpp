// Collected-heap benchmark: single-block allocation churn and full collections of a 256 KiB heap.
#include "bench/bench_support.h"
#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port_heap.h"

namespace {

constexpr size_t kHeapBytes = 256 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[2048];


void start_heap() {
    bench_start_interp(heap, kHeapBytes, pystack, sizeof(pystack), true);
}

void stop_heap() {
    bench_stop_interp();
}

void report(const char *what, double ops, double secs) {
    std::printf("%-44s %12.0f ops/s  (%.0f ops in %.3f s)\n", what, ops / secs, ops, secs);
}

// Allocate and free one block, over and over, with a few long-lived blocks scattered below.
void bench_churn() {
    start_heap();
    void *keep[64];
    for (auto &k : keep) {
        k = gc_alloc(16, 0);
        gc_alloc(16, 0);  // garbage between the kept blocks
    }
    constexpr long kOps = 20'000'000;
    auto t0 = Clock::now();
    for (long i = 0; i < kOps; i++) {
        void *p = gc_alloc(16, 0);
        gc_free(p);
    }
    report("single-block alloc+free", kOps, seconds_since(t0));

    // Bursts: 256 blocks allocated, then freed in the same order.
    void *burst[256];
    constexpr long kBursts = 50'000;
    t0 = Clock::now();
    for (long r = 0; r < kBursts; r++) {
        for (auto &b : burst) {
            b = gc_alloc(16, 0);
        }
        for (auto &b : burst) {
            gc_free(b);
        }
    }
    report("single-block alloc+free in bursts of 256", kBursts * 256.0, seconds_since(t0));
    (void)keep;
    stop_heap();
}

// Links every free block of the heap onto the list at *head; returns how many were added.
// Exactly the free blocks are taken, so the heap never grows.
size_t fill(void ***head) {
    gc_info_t info;
    gc_info(&info);
    size_t n = info.free / 16;
    for (size_t i = 0; i < n; i++) {
        void **node = static_cast<void **>(gc_alloc(16, 0));
        node[0] = *head;
        *head = node;
    }
    return n;
}

// Fill the whole heap with two-word nodes linked into one list held by a state root, then
// collect it repeatedly: every node is live, so each collection marks and sweeps the whole heap.
void bench_full_collection() {
    start_heap();
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    void **head = nullptr;
    size_t nodes = fill(&head);
    KO_STATE_VM(sys_mutable)[0] = head;
    constexpr int kCollections = 2000;
    auto t0 = Clock::now();
    for (int i = 0; i < kCollections; i++) {
        gc_collect();
    }
    double secs = seconds_since(t0);
    report("full collection, 256 KiB heap all live", kCollections, secs);
    std::printf("%-44s %12.0f blocks/s marked (%zu blocks)\n", "", nodes * kCollections / secs, nodes);

    // Half the nodes unreachable: each round refills the heap, then times the collection alone.
    double collect_secs = 0;
    constexpr int kRounds = 500;
    for (int r = 0; r < kRounds; r++) {
        // Drop every second node of the list.
        for (void **p = head; p != nullptr && p[0] != nullptr; p = static_cast<void **>(p[0])) {
            p[0] = static_cast<void **>(p[0])[0];
        }
        auto t1 = Clock::now();
        gc_collect();
        collect_secs += seconds_since(t1);
        fill(&head);
        KO_STATE_VM(sys_mutable)[0] = head;
    }
    report("full collection, 256 KiB heap half garbage", kRounds, collect_secs);
    KO_STATE_VM(sys_mutable)[0] = nullptr;
    stop_heap();
}

}  // namespace

int main() {
    port_heap_init_silent();
    bench_churn();
    bench_full_collection();
    return 0;
}
