// The sweep works on whole table words; whatever the layout, a collection must free exactly the
// chunks that no root reaches and leave the others as they were.
#include <random>
#include <vector>

#include "gc_fixture.h"

namespace {

class GcSweep : public GcTest {};

TEST_F(GcSweep, RandomLayoutsKeepExactlyTheRootedChunks) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    ko_state_mem_area_t *area = first_area();
    const size_t area_blocks = gc_area_blocks(area);
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // A fresh area filled from its start with chunks of 1 to 40 blocks, some of them freed
        // again, and some of the gaps taken by small chunks.
        std::vector<void *> chunks;
        size_t used = 0;
        for (;;) {
            size_t n = 1 + rng() % (rng() % 2 != 0 ? 4 : 40);
            if (used + n > area_blocks - 8) {
                break;
            }
            chunks.push_back(gc_alloc(n * BYTES_PER_BLOCK, 0));
            ASSERT_EQ(gc_get_ptr_area(chunks.back()), area);
            used += n;
        }
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (rng() % 4 == 0) {
                gc_free(chunks[i]);
                chunks[i] = chunks.back();
                chunks.pop_back();
            }
        }
        for (int k = 0; k < 5; ++k) {
            chunks.push_back(gc_alloc((1 + rng() % 2) * BYTES_PER_BLOCK, 0));
            ASSERT_EQ(gc_get_ptr_area(chunks.back()), area);
        }

        std::vector<void *> roots;
        std::vector<size_t> lengths;
        size_t want_last = 0;
        size_t want_used = 0;
        for (void *p : chunks) {
            if (rng() % 3 == 0) {
                roots.push_back(p);
                lengths.push_back(chunk_blocks(p));
                want_last = std::max(want_last, block_of(p) + lengths.back() - 1);
                want_used += lengths.back();
            }
        }
        collect_with_roots(roots.data(), roots.size());

        for (size_t i = 0; i < roots.size(); ++i) {
            ASSERT_EQ(kind_of(roots[i]), AT_HEAD) << "root " << i;
            ASSERT_EQ(chunk_blocks(roots[i]), lengths[i]) << "root " << i;
        }
        gc_info_t info;
        gc_info(&info);
        ASSERT_EQ(info.used, want_used * BYTES_PER_BLOCK);
        ASSERT_EQ(area->gc_last_used_block, want_last);
        collect_no_roots();
    }
}

}  // namespace
