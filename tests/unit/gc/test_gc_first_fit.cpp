// Whatever the search keeps to go faster, every allocation must get the first run of free blocks
// that is long enough, taken over the areas in chain order and each area from its first block.
#include <algorithm>
#include <random>
#include <vector>

#include "gc_fixture.h"
#include "py/gc_inline.h"

namespace {

class GcFirstFit : public GcTest {
protected:
    // More sizes of three blocks or more than the search keeps hints for.
    static inline const std::vector<size_t> kSmallSizes = {16,  16,  32,  32, 32,  48,  64,  96,  20, 1,
                                                           200, 272, 520, 80, 144, 384, 112, 160, 48, 64};

    // The first fit read straight from the tables; null when no area has such a run.
    static void *first_fit(size_t n_blocks) {
        for (ko_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
            size_t run = 0;
            for (size_t bl = 0; bl < gc_area_blocks(a); ++bl) {
                uint8_t byte = a->gc_alloc_table_start[bl / BLOCKS_PER_ATB];
                if (bl % BLOCKS_PER_ATB == 0 && ((byte | byte >> 1) & 0x55) == 0x55) {
                    // Four blocks in use.
                    run = 0;
                    bl += BLOCKS_PER_ATB - 1;
                    continue;
                }
                run = ATB_GET_KIND(a, bl) == AT_FREE ? run + 1 : 0;
                if (run == n_blocks) {
                    return a->gc_pool_start + (bl + 1 - n_blocks) * BYTES_PER_BLOCK;
                }
            }
        }
        return nullptr;
    }

    std::vector<void *> pinned_;

    // Mixed requests of 1 to 33 blocks (or of the sizes given), frees of random live chunks,
    // shrinks and growth in place, every answer checked; a request no area can take must come from
    // a newly added area, and while the outer heap cannot give one, live chunks are freed first.
    // A collection forgets every live chunk, or with rooted keeps a random half of them; the
    // chunks in pinned_ always stay.
    void churn(unsigned seed, int steps, int collect_every, const std::vector<size_t> &sizes = kSmallSizes,
               bool rooted = false) {
        std::mt19937 rng(seed);
        std::vector<void *> live;
        for (int step = 0; step < steps; ++step) {
            if (collect_every != 0 && step % collect_every == collect_every - 1) {
                if (rooted) {
                    std::shuffle(live.begin(), live.end(), rng);
                    live.resize(live.size() / 2);
                } else {
                    live.clear();
                }
                std::vector<void *> roots = live;
                roots.insert(roots.end(), pinned_.begin(), pinned_.end());
                collect_with_roots(roots.data(), roots.size());
            }
            unsigned r = rng() % 10;
            if (r < 6 || live.empty()) {
                size_t bytes = sizes[rng() % sizes.size()];
                size_t n = (bytes + 15) / 16;
                void *want = first_fit(n);
                while (want == nullptr && compute_heap_size(n) > gc_get_max_new_split() && !live.empty()) {
                    size_t i = rng() % live.size();
                    gc_free(live[i]);
                    live[i] = live.back();
                    live.pop_back();
                    want = first_fit(n);
                }
                size_t areas_before = area_count();
                static const unsigned kinds[] = {0, 0, GC_ALLOC_FLAG_DO_NOT_COLLECT, GC_ALLOC_FLAG_HAS_FINALISER};
                unsigned flags = kinds[rng() % 4];
                // Plain chunks come from gc_alloc, from the inline m_malloc, or as objects from the
                // object allocation or its inline fast paths.
                unsigned maker = flags == 0 ? rng() % 4 : 0;
                const ko_obj_type_t *type = &ko_type_object;
                void *got = maker == 0   ? gc_alloc(bytes, flags)
                            : maker == 1 ? ko_obj_malloc_helper(bytes, type)
                            : maker == 2 ? ko_obj_malloc_inline(bytes, type)
                                         : m_malloc_inline(bytes);
                ASSERT_NE(got, nullptr);
                if (maker == 1 || maker == 2) {
                    ASSERT_EQ(*static_cast<const ko_obj_type_t **>(got), type) << "step " << step;
                    *static_cast<const ko_obj_type_t **>(got) = nullptr;
                }
                if (want != nullptr) {
                    ASSERT_EQ(got, want) << "step " << step << ", " << n << " blocks";
                } else {
                    ASSERT_EQ(area_count(), areas_before + 1) << "step " << step;
                    ASSERT_EQ(gc_get_ptr_area(got)->next, nullptr);
                }
                // The chunk is exactly n blocks, zeroed, with the kind asked for.
                ASSERT_EQ(kind_of(got), AT_HEAD) << "step " << step;
                ASSERT_EQ(chunk_blocks(got), n) << "step " << step;
                ASSERT_EQ(has_finaliser(got), (flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0) << "step " << step;
                ASSERT_EQ(is_scanned(got), (flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) == 0) << "step " << step;
                uint8_t *bytes_of = static_cast<uint8_t *>(got);
                for (size_t b = 0; b < n * BYTES_PER_BLOCK; ++b) {
                    ASSERT_EQ(bytes_of[b], 0) << "step " << step << ", byte " << b;
                }
                // Junk for the next owner of these blocks to find zeroed; the type word stays
                // null so that no finaliser is called.
                std::memset(bytes_of + sizeof(void *), 0x5a, n * BYTES_PER_BLOCK - sizeof(void *));
                live.push_back(got);
            } else {
                size_t i = rng() % live.size();
                if (r < 9) {
                    gc_free(live[i]);
                    live[i] = live.back();
                    live.pop_back();
                } else if (rng() % 2 == 0) {
                    // Grown in place, a few times over, exactly while the blocks it needs are free.
                    for (int times = 1 + static_cast<int>(rng() % 3); times > 0; --times) {
                        void *p = live[i];
                        size_t have = chunk_blocks(p);
                        size_t want = have + 1 + rng() % 20;
                        ko_state_mem_area_t *a = gc_get_ptr_area(p);
                        bool fits = true;
                        for (size_t k = have; k < want && fits; ++k) {
                            fits = block_of(p) + k < gc_area_blocks(a) && ATB_GET_KIND(a, block_of(p) + k) == AT_FREE;
                        }
                        ASSERT_EQ(gc_realloc(p, want * BYTES_PER_BLOCK, false), fits ? p : nullptr)
                            << "step " << step << ", " << have << " to " << want << " blocks";
                        ASSERT_EQ(chunk_blocks(p), fits ? want : have) << "step " << step;
                        if (fits) {
                            const uint8_t *added = static_cast<uint8_t *>(p) + have * BYTES_PER_BLOCK;
                            for (size_t b = 0; b < (want - have) * BYTES_PER_BLOCK; ++b) {
                                ASSERT_EQ(added[b], 0) << "step " << step << ", byte " << b;
                            }
                        }
                    }
                } else if (chunk_blocks(live[i]) > 1) {
                    size_t keep = 1 + rng() % (chunk_blocks(live[i]) - 1);
                    ASSERT_EQ(gc_realloc(live[i], keep * BYTES_PER_BLOCK, false), live[i]);
                }
            }
        }
    }
};

TEST_F(GcFirstFit, MixedRequestsAlwaysGetTheFirstFit) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        churn(seed, 3000, 0);
        void *all[1] = {nullptr};
        collect_with_roots(all, 0);  // frees every chunk, keeps the areas for the next seed
    }
}

TEST_F(GcFirstFit, FirstFitHoldsAcrossCollections) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    churn(7, 4000, 500);
}

TEST_F(GcFirstFit, AFreeAtTheEdgeOfALoweredHintLowersItAgain) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    void *single[30];
    for (void *&p : single) {
        p = gc_alloc(16, 0);
    }
    ASSERT_EQ(block_of(single[0]), 0u);
    gc_free(single[7]);
    gc_free(single[8]);
    ASSERT_EQ(block_of(gc_alloc(48, 0)), 30u);  // leaves a hint for three blocks past block 7
    gc_free(single[12]);                        // lowers it to table byte 2
    gc_free(single[9]);                         // blocks 7 to 9 are free: byte 1
    void *want = first_fit(3);
    ASSERT_EQ(block_of(want), 7u);
    EXPECT_EQ(gc_alloc(48, 0), want);
}

TEST_F(GcFirstFit, AFreeInAStretchTheSearchPassedOverIsFoundFromBelowIt) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    // 384 blocks: three times the 128 that the free summary takes together.
    void *single[384];
    for (void *&p : single) {
        p = gc_alloc(16, 0);
    }
    ASSERT_EQ(block_of(single[383]), 383u);
    gc_free(single[5]);
    ASSERT_EQ(gc_alloc(16, 0), single[5]);
    ASSERT_EQ(block_of(gc_alloc(16, 0)), 384u);  // read over blocks 6 to 383, all in use
    gc_free(single[140]);
    gc_free(single[300]);
    EXPECT_EQ(gc_alloc(16, 0), single[140]);
    EXPECT_EQ(gc_alloc(16, 0), single[300]);
}

// A first area of nine megabytes, whose table is summarised in groups of sixteen words, and
// three small areas after it from the outer heap, which growth joins and a collection that leaves
// one empty gives back.
class GcFirstFitLarge : public GcFirstFit {
protected:
    static constexpr size_t kLargeBytes = 9 * 1024 * 1024;
    static constexpr size_t kSmallAreaBytes = 96 * 1024;

    void SetUp() override {
        GcFirstFit::SetUp();
        gc_deinit();
        gc_init(large_, large_ + kLargeBytes);
        for (int k = 0; k < 3; ++k) {
            uint8_t *chunk = static_cast<uint8_t *>(port_malloc(kSmallAreaBytes, false));
            ASSERT_NE(chunk, nullptr);
            gc_add(chunk, chunk + kSmallAreaBytes);
        }
    }

    alignas(16) static inline uint8_t large_[kLargeBytes];
};

TEST_F(GcFirstFitLarge, LongRunsInUseAndFreesFarBelowThemKeepTheFirstFit) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    ASSERT_GT(first_area()->gc_alloc_table_byte_len / 4, 8 * 4096u);
    // Nine tenths of the first area stay in use, in long runs with a hole of three blocks after
    // each, so that the churn's chunks go into the holes, the end of the area, the small areas
    // and the areas growth adds.
    for (size_t k = 0; k < kLargeBytes * 9 / 10 / 65600; ++k) {
        pinned_.push_back(gc_alloc(65536 - 16 * (k % 7), 0));
        void *hole = gc_alloc(48, 0);
        pinned_.push_back(gc_alloc(16, 0));
        gc_free(hole);
    }
    // Chunks of up to 160 KiB make long runs in use and fill the heap, so that it grows and frees.
    std::vector<size_t> sizes = kSmallSizes;
    for (size_t big : {4096u, 20000u, 65536u, 163840u, 100000u}) {
        sizes.push_back(big);
    }
    for (unsigned seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        churn(seed, 1500, 300, sizes, true);
        collect_with_roots(pinned_.data(), pinned_.size());
    }
}

}  // namespace
