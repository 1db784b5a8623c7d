/*
 * Drives the TLSF allocator through random, boundary and refused requests and judges it by walking
 * its pools. walk turns the allocator's callback into a list of blocks, and expect_pool_tiled
 * searches that list for gaps, overlaps and unmerged free neighbours. The tlsfModel fixture sets
 * up one allocator over one region; its random test also keeps a map of live blocks, each filled
 * with a pattern from its tag, so lost or overwritten bytes show. The plain tlsf tests build their
 * own control memory and regions, which must outlive the allocator placed in them.
 */
#include "lib/tlsf/tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr size_t kRegion = 524288;  // the board's outer heap
// The distance from the end of one block's bytes to the pointer of the next. The tiling checks and
// the byte totals add it once for each block.
constexpr size_t kHeader = 4;

struct Seen {
    uintptr_t ptr;
    size_t size;
    bool used;
};

// Returns a snapshot of used and free blocks in the order the pool is walked. It does not follow
// later calls, so tests walk again after each change.
std::vector<Seen> walk(pool_t pool) {
    std::vector<Seen> out;
    tlsf_walk_pool(
        pool,
        [](void *ptr, size_t size, int used, void *user) {
            static_cast<std::vector<Seen> *>(user)->push_back({reinterpret_cast<uintptr_t>(ptr), size, used != 0});
            return true;
        },
        &out);
    return out;
}

size_t largest_free(pool_t pool) {
    size_t largest = 0;
    for (const Seen &b : walk(pool))
        if (!b.used && b.size > largest) largest = b.size;
    return largest;
}

// Memory with a chosen offset from a 16-byte boundary, so pools can start anywhere.
struct Region {
    std::unique_ptr<uint8_t[]> store;
    uint8_t *mem;
    size_t bytes;
    // Rounding up to 16 costs at most 15 bytes, and the offsets used here add at most 15 more, so
    // the 32 spare bytes keep mem + n inside the store.
    Region(size_t n, size_t offset = 0) : store(new uint8_t[n + 32]), bytes(n) {
        uintptr_t base = (reinterpret_cast<uintptr_t>(store.get()) + 15) & ~uintptr_t(15);
        mem = reinterpret_cast<uint8_t *>(base + offset);
    }
    uintptr_t start() const { return reinterpret_cast<uintptr_t>(mem); }
    uintptr_t end() const { return start() + bytes; }
};

// Checks one pool's walk over [start, end): blocks tile the pool from the first header to
// the end marker with nothing lost, and no two free blocks touch. Returns the bytes covered.
size_t expect_pool_tiled(pool_t pool, uintptr_t start, uintptr_t end) {
    EXPECT_EQ(tlsf_check_pool(pool), 0);
    std::vector<Seen> blocks = walk(pool);
    EXPECT_FALSE(blocks.empty());
    if (blocks.empty()) return 0;
    EXPECT_GE(blocks.front().ptr - kHeader, start);
    for (size_t i = 0; i < blocks.size(); i++) {
        EXPECT_EQ(blocks[i].ptr % 16, 0u);
        EXPECT_GE(blocks[i].size, tlsf_block_size_min());
        if (i + 1 < blocks.size()) {
            // Each block must end exactly one header before the next pointer. A block at address
            // 1000 with 40 bytes is followed by one at 1044.
            EXPECT_EQ(blocks[i].ptr + blocks[i].size + kHeader, blocks[i + 1].ptr) << "gap or overlap at block " << i;
            EXPECT_FALSE(!blocks[i].used && !blocks[i + 1].used) << "free neighbours not merged at block " << i;
        }
    }
    uintptr_t marker = blocks.back().ptr + blocks.back().size;
    EXPECT_LE(marker + kHeader, end);
    size_t covered = marker - (blocks.front().ptr - kHeader);
    // Limits what the pool may lose at its two ends: the bytes not covered by blocks can be at
    // most the pool overhead less one header.
    EXPECT_GE(covered + tlsf_pool_overhead(), end - start + kHeader);
    return covered;
}

size_t expect_pool_tiled(pool_t pool, const Region &r) {
    return expect_pool_tiled(pool, r.start(), r.end());
}

// The pool that tlsf_create_with_pool made after the control record.
size_t expect_first_pool_tiled(tlsf_t t, size_t max_bytes, const Region &r) {
    // The pool's region begins where the control record ends. That size depends on max_bytes, so
    // it must be the value the allocator was created with.
    return expect_pool_tiled(tlsf_get_pool(t), reinterpret_cast<uintptr_t>(t) + tlsf_size(max_bytes), r.end());
}

// A heap over the board-sized region with a model of the live blocks.
class tlsfModel : public ::testing::Test {
protected:
    struct Live {
        size_t size;
        uint32_t tag;
    };

    Region region{kRegion};
    tlsf_t t = nullptr;
    pool_t pool = nullptr;
    size_t span = 0;
    // Ordered by address, so expect_fresh_block can find both neighbours of a new block with one
    // lookup.
    std::map<uintptr_t, Live> live;
    uint32_t next_tag = 1;

    void SetUp() override {
        t = tlsf_create_with_pool(region.mem, region.bytes, kRegion);
        ASSERT_NE(t, nullptr);
        pool = tlsf_get_pool(t);
        ASSERT_NE(pool, nullptr);
        ASSERT_GE(reinterpret_cast<uintptr_t>(pool), region.start() + tlsf_size(kRegion));
        // The pool is still one free block, so its size plus header is the whole pool. verify
        // compares later totals with this number, and a lost or doubled block would change them.
        span = walk(pool).front().size + kHeader;
    }

    // The shift makes pages differ. Without it the pattern would repeat every 256 bytes, because
    // 256 * 7 is a multiple of 256; with it, byte 256 is one more than byte 0.
    static uint8_t pattern(uint32_t tag, size_t i) { return static_cast<uint8_t>(tag * 131u + i * 7u + (i >> 8)); }

    void fill(void *p, size_t n, uint32_t tag) {
        uint8_t *b = static_cast<uint8_t *>(p);
        for (size_t i = 0; i < n; i++) b[i] = pattern(tag, i);
    }

    bool intact(const void *p, size_t n, uint32_t tag) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; i++)
            if (b[i] != pattern(tag, i)) return false;
        return true;
    }

    // Must run before p is entered in live, and after an old entry for the same memory is gone;
    // otherwise lower_bound finds that entry and reports an overlap. The block may exceed the
    // request by less than 32 bytes, so an unsplit remainder shows up.
    void expect_fresh_block(void *p, size_t n) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(a % 16, 0u);
        EXPECT_GE(tlsf_block_size(p), n);
        EXPECT_LT(tlsf_block_size(p), n + 32) << "block not trimmed";
        auto after = live.lower_bound(a);
        if (after != live.end()) {
            EXPECT_LE(a + n, after->first) << "overlaps a live block";
        }
        if (after != live.begin()) {
            auto before = std::prev(after);
            EXPECT_LE(before->first + before->second.size, a) << "overlaps a live block";
        }
    }

    void add_live(void *p, size_t n) {
        expect_fresh_block(p, n);
        uint32_t tag = next_tag++;
        fill(p, n, tag);
        live[reinterpret_cast<uintptr_t>(p)] = {n, tag};
    }

    // Whole-heap invariants against the model.
    void verify(bool contents) {
        ASSERT_EQ(tlsf_check(t), 0);
        size_t covered = expect_first_pool_tiled(t, kRegion, region);
        EXPECT_EQ(covered, span);
        size_t used = 0, used_bytes = 0, free_bytes = 0;
        for (const Seen &b : walk(pool)) {
            if (!b.used) {
                free_bytes += b.size + kHeader;
                continue;
            }
            used++;
            used_bytes += b.size + kHeader;
            auto it = live.find(b.ptr);
            ASSERT_NE(it, live.end()) << "used block the model does not know";
            if (contents) {
                EXPECT_TRUE(intact(reinterpret_cast<void *>(b.ptr), it->second.size, it->second.tag));
            }
        }
        // Each used block was found in the model above, so equal counts mean that no live block is
        // missing from the walk either.
        EXPECT_EQ(used, live.size());
        EXPECT_EQ(used_bytes + free_bytes, span);
    }
};

TEST_F(tlsfModel, RandomOperationsKeepEveryInvariant) {
    for (uint32_t seed : {1u, 77u, 20240601u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // Half the sizes are 1 to 64, 30 in 100 are 65 to 1024, 15 in 100 are 1025 to 16384, and
        // the rest reach 131072, a quarter of the region.
        auto random_size = [&]() -> size_t {
            uint32_t r = rng() % 100;
            if (r < 50) return 1 + rng() % 64;
            if (r < 80) return 65 + rng() % 960;
            if (r < 95) return 1025 + rng() % 15360;
            return 16385 + rng() % 114688;
        };
        for (int step = 0; step < 20000; step++) {
            uint32_t op = rng() % 100;
            // Of 100 values, 45 allocate, 35 free and 20 reallocate. Past 400 live blocks the
            // value 50 forces a free, which keeps the model bounded.
            if (live.size() > 400) op = 50;
            if (op < 45 || live.empty()) {
                size_t n = random_size();
                // Read before the allocation changes the free blocks. The request must then
                // succeed exactly when it is no larger than this.
                size_t fit = tlsf_fit_size(t, largest_free(pool));
                void *p = tlsf_malloc(t, n);
                ASSERT_EQ(p != nullptr, n <= fit) << "size " << n << " fit " << fit;
                if (p) add_live(p, n);
            } else {
                auto it = std::next(live.begin(), rng() % live.size());
                void *p = reinterpret_cast<void *>(it->first);
                // Copied because erasing the entry below would leave the iterator, and any
                // reference through it, invalid.
                Live old = it->second;
                ASSERT_TRUE(intact(p, old.size, old.tag));
                if (op < 80) {
                    live.erase(it);
                    tlsf_free(t, p);
                } else {
                    size_t n = rng() % 8 == 0 ? 0 : random_size();
                    // This is what a move could get. Growing in place may succeed above it, so
                    // only a failure is held against it: a null result with n at or below fit is
                    // an error.
                    size_t fit = tlsf_fit_size(t, largest_free(pool));
                    void *q = tlsf_realloc(t, p, n);
                    if (n == 0) {
                        EXPECT_EQ(q, nullptr);
                        live.erase(it);
                    } else if (!q) {
                        EXPECT_GT(n, fit) << "realloc failed although a move would fit";
                        EXPECT_TRUE(intact(p, old.size, old.tag));
                    } else {
                        // Only the shorter of the two sizes has to survive, still under the old
                        // tag. add_live then writes a new pattern, so this check must come first,
                        // and the old entry must be erased before it.
                        EXPECT_TRUE(intact(q, std::min(old.size, n), old.tag)) << "contents lost";
                        live.erase(it);
                        add_live(q, n);
                    }
                }
            }
            if (step % 500 == 0) {
                // An ASSERT inside verify only leaves verify. The wrapper passes the failure on
                // and stops the test, so no further steps run on a broken heap.
                ASSERT_NO_FATAL_FAILURE(verify(step % 2000 == 0));
            }
        }
        ASSERT_NO_FATAL_FAILURE(verify(true));
        for (auto &[a, l] : live) tlsf_free(t, reinterpret_cast<void *>(a));
        live.clear();
        std::vector<Seen> blocks = walk(pool);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].size + kHeader, span) << "freeing everything must give back the whole pool";
    }
}

// The fit size of the largest free block succeeds, and one byte more fails.
TEST_F(tlsfModel, FitSizeIsExactForTheLargestFreeBlock) {
    std::mt19937 rng(5);
    std::vector<void *> held;
    for (int round = 0; round < 300; round++) {
        size_t n = 1 + rng() % (round % 3 == 0 ? 40000 : 3000);
        if (void *p = tlsf_malloc(t, n)) held.push_back(p);
        if (!held.empty() && rng() % 3 == 0) {
            size_t i = rng() % held.size();
            tlsf_free(t, held[i]);
            held.erase(held.begin() + i);
        }
        size_t largest = largest_free(pool);
        size_t fit = tlsf_fit_size(t, largest);
        SCOPED_TRACE(testing::Message() << "largest " << largest << " fit " << fit);
        if (largest == 0) {
            EXPECT_EQ(fit, 0u);
            continue;
        }
        EXPECT_LE(fit, largest);
        // The loss allowed is one part in 32 plus 16 bytes. For a largest block of 3200 the fit
        // must be at least 3200 - 100 - 16 = 3084.
        EXPECT_GE(fit, largest - largest / 32 - 16) << "fit wastes more than one size class";
        void *p = tlsf_malloc(t, fit);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(tlsf_malloc(t, fit + 1), nullptr);
        tlsf_free(t, p);
    }
    for (void *p : held) tlsf_free(t, p);
}

TEST(tlsf, FitSizeOverPoolsOfEverySize) {
    // One free block per pool, from the smallest pool up to far beyond the small classes.
    Region r(70000);
    std::vector<uint8_t> ctl_mem(tlsf_size(0) + 4);
    for (size_t bytes = 40; bytes < r.bytes; bytes += bytes < 2048 ? 1 : 997) {
        // Creating the allocator again in the same control memory forgets the previous pool, so
        // each pass sees a single pool over the same region. Sizes go up one by one to 2048, then
        // in steps of 997.
        tlsf_t t = tlsf_create(ctl_mem.data(), 0);
        pool_t pool = tlsf_add_pool(t, r.mem, bytes);
        ASSERT_NE(pool, nullptr) << bytes;
        size_t largest = largest_free(pool);
        size_t fit = tlsf_fit_size(t, largest);
        void *p = tlsf_malloc(t, fit);
        ASSERT_NE(p, nullptr) << "pool " << bytes << " fit " << fit;
        // The block goes back before the next request, so the refusal of one byte more is due to
        // its size and not to an occupied pool.
        tlsf_free(t, p);
        ASSERT_EQ(tlsf_malloc(t, fit + 1), nullptr) << "pool " << bytes << " fit " << fit;
    }
}

TEST(tlsf, FitSizeEdges) {
    Region r(4096);
    tlsf_t t = tlsf_create_with_pool(r.mem, r.bytes, r.bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tlsf_fit_size(t, 0), 0u);
    EXPECT_EQ(tlsf_fit_size(t, tlsf_block_size_min() - 1), 0u);
    EXPECT_EQ(tlsf_fit_size(t, tlsf_block_size_min()), tlsf_block_size_min());
    EXPECT_EQ(tlsf_fit_size(nullptr, 1000), 0u);
    // None of these sizes could be a real block here. The answer must be capped at the largest
    // block size, not wrap into something else.
    for (size_t huge : {SIZE_MAX, SIZE_MAX - 3, size_t(0x80000000)})
        EXPECT_LE(tlsf_fit_size(t, huge), tlsf_block_size_max(t));
}

TEST(tlsf, PoolsAtAnyAlignmentTileTheirRegion) {
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t bytes : {size_t(60), size_t(61), size_t(1000), size_t(4099), size_t(65536)}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " bytes " << bytes);
            std::vector<uint8_t> ctl(tlsf_size(65536) + 4);
            // The control record starts at each of the four offsets within a word, and the 4 extra
            // bytes above leave room for that shift. Pointers handed out must still be multiples
            // of 16.
            tlsf_t t = tlsf_create(ctl.data() + offset % 4, 65536);
            Region r(bytes, offset);
            pool_t pool = tlsf_add_pool(t, r.mem, bytes);
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(tlsf_get_pool(t), pool);
            expect_pool_tiled(pool, r);
            void *p = tlsf_malloc(t, 8);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            tlsf_free(t, p);
            EXPECT_EQ(tlsf_check(t), 0);
        }
    }
}

TEST(tlsf, RefusedPoolsAndHeaps) {
    Region r(8192);
    std::vector<uint8_t> ctl(tlsf_size(4096));
    tlsf_t t = tlsf_create(ctl.data(), 4096);
    EXPECT_EQ(tlsf_add_pool(t, nullptr, 4096), nullptr);
    EXPECT_EQ(tlsf_add_pool(nullptr, r.mem, 4096), nullptr);
    EXPECT_EQ(tlsf_add_pool(t, r.mem, 0), nullptr);
    EXPECT_EQ(tlsf_add_pool(t, r.mem, 20), nullptr);
    EXPECT_EQ(tlsf_add_pool(t, r.mem, 8192), nullptr) << "pool above the allocator's limit";
    // A region that would run past the end of the address space is refused untouched.
    EXPECT_EQ(tlsf_add_pool(t, reinterpret_cast<void *>(uintptr_t(0xfffffc00)), 0x800), nullptr);
    // After all these refusals no pool is attached, so even one byte cannot be served.
    EXPECT_EQ(tlsf_get_pool(t), nullptr);
    EXPECT_EQ(tlsf_malloc(t, 1), nullptr);

    EXPECT_EQ(tlsf_create(nullptr, 0), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(nullptr, 8192, 8192), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(r.mem, tlsf_size(8192), 8192), nullptr) << "no room for a pool";
    // The end would be 0xffffff00 + 0x1000 = 0x100000f00, past 32 bits. The refusal has to come
    // before anything is written at that address.
    EXPECT_EQ(tlsf_create_with_pool(reinterpret_cast<void *>(uintptr_t(0xffffff00)), 0x1000, 0), nullptr);
}

TEST(tlsf, SecondPoolServesWhenTheFirstIsFull) {
    Region first(16384), second(16384, 4);
    // The limit of 65536 is larger than the first region, which leaves the allocator able to
    // accept the second pool later.
    tlsf_t t = tlsf_create_with_pool(first.mem, first.bytes, 65536);
    ASSERT_NE(t, nullptr);
    pool_t p1 = tlsf_get_pool(t);
    std::vector<void *> held;
    while (void *p = tlsf_malloc(t, 1000)) held.push_back(p);
    size_t in_first = held.size();
    ASSERT_GT(in_first, 10u);

    pool_t p2 = tlsf_add_pool(t, second.mem, second.bytes);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(tlsf_get_pool(t), p1);
    while (void *p = tlsf_malloc(t, 1000)) held.push_back(p);
    ASSERT_GT(held.size(), in_first + 10);
    // The first pool had just refused this size, so the blocks from here on must lie inside the
    // second region, which starts 4 bytes off a 16-byte boundary.
    for (size_t i = in_first; i < held.size(); i++) {
        uintptr_t a = reinterpret_cast<uintptr_t>(held[i]);
        EXPECT_TRUE(a >= second.start() && a + 1000 <= second.end());
    }
    expect_first_pool_tiled(t, 65536, first);
    expect_pool_tiled(p2, second);

    // A pool with a block in use stays; once empty it can be taken back.
    tlsf_remove_pool(t, p2);
    EXPECT_EQ(tlsf_check(t), 0);
    // Blocks of both pools are freed, which works because the removal above left the second pool
    // attached. Each pool then merges back into one free block.
    for (void *p : held) tlsf_free(t, p);
    EXPECT_EQ(walk(p1).size(), 1u);
    EXPECT_EQ(walk(p2).size(), 1u);
    tlsf_remove_pool(t, p2);
    EXPECT_EQ(tlsf_check(t), 0);
    // Takes nearly all of the first pool. At most 16384 / 32 + 16 = 528 bytes stay free there by
    // the bound tested earlier, so a request for 1000 could be met only by the second pool.
    void *big = tlsf_malloc(t, tlsf_fit_size(t, largest_free(p1)));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(tlsf_malloc(t, 1000), nullptr) << "the removed pool must not serve";
}

TEST_F(tlsfModel, ReallocInPlaceAndMoving) {
    void *a = tlsf_malloc(t, 100);
    void *b = tlsf_malloc(t, 100);
    void *c = tlsf_malloc(t, 100);
    ASSERT_TRUE(a && b && c);
    fill(b, 100, 9);
    tlsf_free(t, c);  // b's next neighbour is free again, merged with the rest of the pool

    void *grown = tlsf_realloc(t, b, 5000);
    EXPECT_EQ(grown, b) << "grows into the free neighbour";
    EXPECT_TRUE(intact(b, 100, 9));

    void *shrunk = tlsf_realloc(t, b, 40);
    EXPECT_EQ(shrunk, b);
    EXPECT_TRUE(intact(b, 40, 9));
    EXPECT_LT(tlsf_block_size(b), 40 + 32u);
    // The three blocks are a, the shortened b and one free rest. A fourth would mean that the cut
    // tail stayed separate.
    std::vector<Seen> blocks = walk(pool);
    ASSERT_EQ(blocks.size(), 3u) << "the cut tail merges with the free rest";
    EXPECT_FALSE(blocks[2].used);

    fill(a, 100, 3);
    void *moved = tlsf_realloc(t, a, 300);  // a's neighbour b is in use
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_TRUE(intact(moved, 100, 3));
    EXPECT_FALSE(walk(pool)[0].used) << "the old block is freed";

    // No room anywhere: null, and the block stays as it was.
    fill(b, 40, 11);
    // One byte more than a move could get. b must not be able to grow where it stands either, or
    // the call would succeed.
    EXPECT_EQ(tlsf_realloc(t, b, tlsf_fit_size(t, largest_free(pool)) + 1), nullptr);
    EXPECT_TRUE(intact(b, 40, 11));
    EXPECT_EQ(tlsf_check_pool(pool), 0);

    // Null here means that the block was freed, not that the request failed, so the pointer must
    // not be used again.
    EXPECT_EQ(tlsf_realloc(t, b, 0), nullptr);
    EXPECT_EQ(tlsf_realloc(t, moved, 0), nullptr);
    EXPECT_EQ(walk(pool).size(), 1u) << "realloc to 0 frees";

    void *fresh = tlsf_realloc(t, nullptr, 64);
    ASSERT_NE(fresh, nullptr);
    EXPECT_GE(tlsf_block_size(fresh), 64u);
    EXPECT_EQ(tlsf_realloc(t, nullptr, 0), nullptr);
    tlsf_free(t, fresh);
}

TEST_F(tlsfModel, NullZeroAndBadPointers) {
    EXPECT_EQ(tlsf_malloc(t, 0), nullptr);
    EXPECT_EQ(tlsf_malloc(nullptr, 16), nullptr);
    tlsf_free(t, nullptr);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);

    void *p = tlsf_malloc(t, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(tlsf_block_size(p), tlsf_block_size_min());
    void *q = tlsf_malloc(t, 50);
    tlsf_free(t, static_cast<char *>(q) + 4);  // misaligned: ignored
    tlsf_free(t, p);
    tlsf_free(t, p);  // already free: ignored
    // p is already free, so there is no block to resize, and the call must not hand its memory out
    // again.
    EXPECT_EQ(tlsf_realloc(t, p, 10), nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
    EXPECT_EQ(tlsf_check_pool(pool), 0);
    std::vector<Seen> blocks = walk(pool);
    // Free p, used q and the free rest. q keeps the two free blocks apart, and the count shows
    // that the ignored frees changed nothing.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(blocks[1].used);

    int visits = 0;
    // The counter is 1 after the first block, which continues the walk, and 2 after the second,
    // which ends it before the third.
    tlsf_walk_pool(
        pool, [](void *, size_t, int, void *user) { return ++*static_cast<int *>(user) < 2; }, &visits);
    EXPECT_EQ(visits, 2) << "a walker that returns false ends the walk";
    tlsf_walk_pool(
        nullptr, [](void *, size_t, int, void *) { return true; }, nullptr);

    tlsf_free(t, q);
    EXPECT_EQ(walk(pool).size(), 1u);
}

// Sizes whose rounding would wrap on 32 bits never turn into small blocks.
TEST(tlsf, HugeRequestsFail) {
    Region r(kRegion);
    for (size_t max_bytes : {kRegion, size_t(0)}) {
        std::vector<uint8_t> ctl(tlsf_size(max_bytes));
        tlsf_t t = tlsf_create(ctl.data(), max_bytes);
        ASSERT_NE(tlsf_add_pool(t, r.mem, r.bytes), nullptr);
        void *p = tlsf_malloc(t, 32);
        ASSERT_NE(p, nullptr);
        // Rounding SIZE_MAX - 3 up to a multiple of 16 gives 0 in 32 bits, and an unchecked
        // request would then get a tiny block. kRegion itself does not wrap but cannot fit, since
        // headers take part of the pool.
        for (size_t n : {SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - 4, SIZE_MAX - 15, SIZE_MAX - 16, size_t(0x80000000),
                         size_t(0x7fffffff), tlsf_block_size_max(t) + 1, kRegion}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(tlsf_malloc(t, n), nullptr);
            EXPECT_EQ(tlsf_realloc(t, p, n), nullptr);
            // A refused realloc must leave the old block in place and at least as large as it was
            // asked to be.
            EXPECT_GE(tlsf_block_size(p), 32u);
        }
        EXPECT_EQ(tlsf_check(t), 0);
    }
}

}  // namespace
