// Malloc/free churn over a board-sized heap: prints operations per second.
#include "lib/tlsf/tlsf.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Measures an allocator under random churn: each step picks a slot, frees its block if it holds
// one and allocates into it otherwise, so frees and mallocs both count as operations. The xorshift
// generator starts from a fixed seed, which makes runs repeatable; its state must not be zero,
// since zero only yields zero.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

double churn(const char *name, size_t min_size, size_t max_size, size_t slots, uint32_t ops) {
    static uint32_t region[131072];
    tlsf_t t = tlsf_create_with_pool(region, sizeof region, sizeof region);
    std::vector<void *> live(slots, nullptr);
    Rng rng{12345};
    uint32_t mallocs = 0, failed = 0;
    auto begin = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < ops; i++) {
        void *&slot = live[rng.next() % slots];
        if (slot) {
            tlsf_free(t, slot);
            slot = nullptr;
        } else {
            // Both bounds are included: 8 to 128 gives 121 possible sizes.
            slot = tlsf_malloc(t, min_size + rng.next() % (max_size - min_size + 1));
            mallocs++;
            // A failed slot stays null, so a later pick tries it again.
            failed += slot == nullptr;
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (void *p : live) tlsf_free(t, p);
    double rate = ops / secs;
    std::printf("%-24s %12.0f ops/s  (%u of %u mallocs failed)\n", name, rate, failed, mallocs);
    return rate;
}

}  // namespace

int main() {
    const uint32_t ops = 4000000;
    churn("small 8..128", 8, 128, 1024, ops);
    churn("mixed 8..4096", 8, 4096, 256, ops);
    churn("large 4K..64K", 4096, 65536, 16, ops);
    churn("crowded 16..2048", 16, 2048, 1024, ops);
    return 0;
}
