// Areas, allocation, freeing, resizing and growth of the collected heap.
#include "gc_fixture.h"

using GcHeap = GcTest;

// Traces the split of 8192 bytes. Each block is 16 bytes and takes 2 bits in the allocation table,
// so 496 blocks need 124 bytes, and 62 bytes in each of the two one-bit tables. With the gap byte
// that makes 249, padded by 7 to 256, which leaves 7936 bytes, exactly 496 blocks. The tables
// start at the heap's first byte, so this area's record is not stored in the chunk.
TEST_F(GcHeap, AreaLayoutOf8192Bytes) {
    ko_state_mem_area_t *a = first_area();
    uint8_t *start = heap_;
    EXPECT_EQ(gc_area_blocks(a), 496u);
    EXPECT_EQ(a->gc_alloc_table_start, start);
    EXPECT_EQ(a->gc_alloc_table_byte_len, 124u);
    EXPECT_EQ(a->gc_finaliser_table_start, start + 124 + 1);  // after the gap byte
    EXPECT_EQ(a->gc_collect_table_start, start + 125 + 62);
    EXPECT_EQ(a->gc_pool_start, start + 125 + 62 + 62 + 7);  // 7 bytes left over
    EXPECT_EQ(a->gc_pool_end, start + 8192);
    EXPECT_EQ(a->gc_pool_end - a->gc_pool_start, 7936);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(KO_STATE_MEM(gc_last_free_area), a);
    EXPECT_EQ(KO_STATE_MEM(gc_auto_collect_enabled), 1);

    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, 7936u);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.free, 7936u);
    // max_free and max_block count blocks, while total, used and free count bytes.
    EXPECT_EQ(info.max_free, 496u);
    EXPECT_EQ(info.max_block, 0u);
}

TEST_F(GcHeap, InitRoundsTheEndDownAndKeepsBlocksAligned) {
    gc_deinit();
    // Both ends are misaligned on purpose. The end is rounded down to a multiple of 16, so cutting
    // 5 bytes off costs a full block at the top.
    gc_init(heap_ + 4, heap_ + kHeapBytes - 5);
    ko_state_mem_area_t *a = first_area();
    EXPECT_EQ(a->gc_pool_end, heap_ + kHeapBytes - 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->gc_pool_start) % 16, 0u);
    // The padding between the tables and the pool may be zero but never negative; otherwise the
    // collect table would overlap the first block.
    EXPECT_GE(a->gc_pool_start, a->gc_collect_table_start + (gc_area_blocks(a) + 7) / 8);
    // One allocation table byte describes four blocks, so an area holds a multiple of four and no
    // table byte is partly used.
    EXPECT_EQ(gc_area_blocks(a) % 4, 0u);
}

TEST_F(GcHeap, ComputeHeapSizeGivesAChunkThatGcAddTurnsIntoEnoughBlocks) {
    EXPECT_EQ(compute_heap_size(1), 128u);
    EXPECT_EQ(compute_heap_size(4), 128u);
    // This is 48 bytes more than the 8192 that give 496 blocks to the first area, because an added
    // chunk also has to hold its own area record.
    EXPECT_EQ(compute_heap_size(496), 8240u);
    EXPECT_EQ(compute_heap_size(SIZE_MAX), SIZE_MAX);
    // The pool alone would take nearly SIZE_MAX bytes here, so adding the tables would overflow.
    // The result saturates instead of wrapping to a small size that would look affordable.
    EXPECT_EQ(compute_heap_size(SIZE_MAX / 16), SIZE_MAX);

    // gc_add over exactly compute_heap_size(n) bytes gives at least n blocks, for every n here.
    alignas(16) static uint8_t chunk[40000];
    // Takes each n up to 64, where rounding matters most, then steps of 37 so that larger sizes
    // fall on varying remainders.
    for (size_t n = 1; n <= 2400; n += (n < 64 ? 1 : 37)) {
        size_t size = compute_heap_size(n);
        ASSERT_LE(size, sizeof(chunk));
        ASSERT_EQ(size % 16, 0u);
        gc_add(chunk, chunk + size);
        ko_state_mem_area_t *added = first_area()->next;
        ASSERT_EQ(static_cast<void *>(added), static_cast<void *>(chunk));
        EXPECT_GE(gc_area_blocks(added), n) << "n = " << n;
        EXPECT_EQ(added->gc_pool_end, chunk + size);
        // The same static chunk is used for each n, so it has to leave the list before the next
        // gc_add writes a new record over it.
        first_area()->next = nullptr;
    }
}

TEST_F(GcHeap, AddAppendsAnAreaWithItsRecordAtTheChunkStart) {
    alignas(16) static uint8_t one[256], two[8240];
    gc_add(one, one + sizeof(one));
    gc_add(two, two + sizeof(two));
    ko_state_mem_area_t *a1 = first_area()->next;
    ASSERT_EQ(static_cast<void *>(a1), static_cast<void *>(one));
    ASSERT_EQ(static_cast<void *>(a1->next), static_cast<void *>(two));
    EXPECT_EQ(a1->next->next, nullptr);
    EXPECT_EQ(a1->gc_alloc_table_start, one + sizeof(ko_state_mem_area_t));
    EXPECT_EQ(gc_area_blocks(a1->next), 496u);
    gc_info_t info;
    gc_info(&info);
    // The middle term is computed from the area itself, because the 256-byte chunk loses a share
    // to its record and tables that depends on the record's size.
    EXPECT_EQ(info.total, 7936u + 16 * gc_area_blocks(a1) + 7936u);
    // Takes the static arrays out of the list, so the heap no longer refers to them when the test
    // ends.
    first_area()->next = nullptr;
}

// Requests round up to whole 16-byte blocks: 17 bytes need 2, and 100 bytes need 7 because 6
// blocks hold only 96. A request for zero bytes yields null and not a minimal chunk.
TEST_F(GcHeap, BlockCountsOfRequests) {
    struct {
        size_t bytes;
        size_t blocks;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}};
    for (auto c : cases) {
        void *p = gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(chunk_blocks(p), c.blocks) << c.bytes << " bytes";
        gc_free(p);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
}

// The hint is an index of allocation table bytes, not of blocks, so it advances once per four
// blocks. After block 1 is taken it is (1 + 1) / 4 = 0, and after block 3 it is (3 + 1) / 4 = 1.
TEST_F(GcHeap, SingleBlocksAreConsecutiveAndMoveTheHint) {
    uint8_t *a = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *b = static_cast<uint8_t *>(gc_alloc(16, 0));
    EXPECT_EQ(a, first_area()->gc_pool_start);
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(first_area()->gc_last_free_atb_index, 0u);  // block 2 is still free
    EXPECT_EQ(first_area()->gc_last_used_block, 1u);
    void *c = gc_alloc(16, 0);
    void *d = gc_alloc(16, 0);
    (void)c, (void)d;
    EXPECT_EQ(first_area()->gc_last_free_atb_index, 1u);

    // A multi-block request leaves the hint where it was.
    void *e = gc_alloc(64, 0);
    // The chunk covers blocks 4 to 7, which fills table byte 1, yet the hint still points there. A
    // search for several blocks can skip smaller holes, so moving the hint past them would hide
    // them from later single-block requests.
    EXPECT_EQ(block_of(e), 4u);
    EXPECT_EQ(first_area()->gc_last_free_atb_index, 1u);
    EXPECT_EQ(first_area()->gc_last_used_block, 7u);
}

TEST_F(GcHeap, FirstFitTakesTheLowestRunThatIsLongEnough) {
    void *p[6];
    for (auto &x : p) {
        x = gc_alloc(16, 0);
    }
    gc_free(p[1]);  // hole of 1 block at block 1
    gc_free(p[3]);
    gc_free(p[4]);  // hole of 2 blocks at blocks 3-4
    // The hole at block 1 is passed over as too short, and blocks 3-4 fit exactly. The 48-byte
    // request then finds no hole of three blocks, and the final one-byte request still gets block
    // 1, since neither larger request moved the hint beyond it.
    void *two = gc_alloc(32, 0);
    EXPECT_EQ(block_of(two), 3u);
    void *three = gc_alloc(48, 0);
    EXPECT_EQ(block_of(three), 6u);  // after the last chunk
    void *one = gc_alloc(1, 0);
    EXPECT_EQ(block_of(one), 1u);
}

TEST_F(GcHeap, AllocationZeroesAndSetsTheTables) {
    uint8_t *junk = static_cast<uint8_t *>(gc_alloc(64, 0));
    // Dirties the memory first, so that the zeros found later must come from the second allocation
    // and not from a heap that was blank to begin with.
    std::memset(junk, 0xa5, 64);
    gc_free(junk);
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(64, GC_ALLOC_FLAG_HAS_FINALISER));
    ASSERT_EQ(p, junk);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(p[i], 0) << i;
    }
    EXPECT_TRUE(has_finaliser(p));
    EXPECT_TRUE(is_scanned(p));
    EXPECT_EQ(kind_of(p), AT_HEAD);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(kind_of(p + 16 * i), AT_TAIL);
    }
    // Despite its name, what this flag changes here is that the chunk's contents are not scanned
    // for pointers; the chunk still gets an ordinary head in the table.
    void *raw = gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    EXPECT_FALSE(is_scanned(raw));
    EXPECT_FALSE(has_finaliser(raw));
}

// gc_get_ptr_area wants a block-aligned address inside a pool, whether or not it starts a chunk,
// so callers that need a head must test for it separately. gc_ptr_on_heap tests the range only and
// accepts p + 8. For both, the pool end is exclusive.
TEST_F(GcHeap, QueriesAcceptOnlyWhatTheyShould) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, 0));
    EXPECT_EQ(gc_get_ptr_area(p), first_area());
    EXPECT_EQ(gc_get_ptr_area(p + 16), first_area());  // a tail block is still in the pool
    EXPECT_EQ(gc_get_ptr_area(p + 8), nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(p + 8));
    uint8_t *end = first_area()->gc_pool_end;
    EXPECT_FALSE(gc_ptr_on_heap(end));
    EXPECT_EQ(gc_get_ptr_area(end), nullptr);
    EXPECT_FALSE(gc_ptr_on_heap(first_area()->gc_pool_start - 1));
    EXPECT_FALSE(gc_ptr_on_heap(&p));
    void *words[2] = {p, nullptr};
    EXPECT_EQ(gc_get_ptr(words, 0), p);
}

TEST_F(GcHeap, FreeEndsAtTheGapByteAndLowersTheHints) {
    // A finaliser chunk at block 1 makes finaliser-table byte 0 read like a tail if the walk
    // ran on past the allocation table.
    void *b0 = gc_alloc(16, 0);
    void *b1 = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    // Bit 1 stands for block 1. Read as allocation table entries, the low two bits of 0x02 are the
    // pattern of a tail, which is what would lure an unbounded walk onward.
    ASSERT_EQ(first_area()->gc_finaliser_table_start[0], 0x02);
    void *last = fill_first_area();
    ASSERT_EQ(block_of(last) + chunk_blocks(last), 496u);
    gc_free(last);
    // A walk that ran past the gap byte would have wiped this bit, and b1 would silently lose its
    // finaliser.
    EXPECT_TRUE(has_finaliser(b1));
    EXPECT_EQ(first_area()->gc_alloc_table_start[124], 0);  // the gap byte
    // The fill was one chunk from block 2 to block 495, so after it is freed the lowest free block
    // is 2 again.
    EXPECT_EQ(block_of(gc_alloc(16, 0)), 2u);

    // The hint drops to the freed block's byte.
    first_area()->gc_last_free_atb_index = 5;
    gc_free(b0);
    EXPECT_EQ(first_area()->gc_last_free_atb_index, 0u);
    EXPECT_FALSE(has_finaliser(b0));
    gc_free(nullptr);
}

TEST_F(GcHeap, FreeClearsTheFinaliserBitAndRespectsTheLock) {
    void *p = gc_alloc(48, GC_ALLOC_FLAG_HAS_FINALISER);
    KO_STATE_THREAD(gc_lock_depth) = 2;
    // While the lock depth is above zero the call returns without touching the tables, so the
    // chunk stays allocated and has to be freed again after unlocking.
    gc_free(p);
    EXPECT_EQ(kind_of(p), AT_HEAD);
    KO_STATE_THREAD(gc_lock_depth) = 0;
    gc_free(p);
    EXPECT_EQ(kind_of(p), AT_FREE);
    EXPECT_FALSE(has_finaliser(p));
}

TEST_F(GcHeap, LockedHeapRefusesAllocationWithoutCollecting) {
    void *garbage = gc_alloc(16, 0);
    void *live = gc_alloc(16, 0);
    for (uint16_t depth : {1, 2, 3}) {
        KO_STATE_THREAD(gc_lock_depth) = depth;
        // Any nonzero depth counts as locked. A resize is refused as well, even when moving is
        // allowed, and the caller keeps its old chunk.
        EXPECT_TRUE(gc_is_locked());
        EXPECT_EQ(gc_alloc(16, 0), nullptr);
        EXPECT_EQ(gc_realloc(live, 64, true), nullptr);
        EXPECT_EQ(kind_of(garbage), AT_HEAD);  // no collection ran
    }
    KO_STATE_THREAD(gc_lock_depth) = 0;
    EXPECT_FALSE(gc_is_locked());
}

TEST_F(GcHeap, InfoCountsChunksAndRuns) {
    // blocks: [0] 1-block, [1-2] 2-block, [3-5] free, [6-8] 3-block, [9..] free to the end.
    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(32, 0);
    void *gap = gc_alloc(48, 0);
    void *c = gc_alloc(48, 0);
    gc_free(gap);
    (void)a, (void)b, (void)c;
    gc_info_t info;
    gc_info(&info);
    // Used blocks are 1 + 2 + 3 = 6, which leaves 490 of 496 free. The free blocks form two runs,
    // 3 in the gap and 496 - 9 = 487 at the end, and max_free reports the longer one.
    EXPECT_EQ(info.used, 6u * 16);
    EXPECT_EQ(info.free, 490u * 16);
    EXPECT_EQ(info.num_1block, 1u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 3u);
    EXPECT_EQ(info.max_free, 487u);
    EXPECT_EQ(info.max_new_split, gc_get_max_new_split());
}

// ---- Resizing -------------------------------------------------------------------------------

TEST_F(GcHeap, ReallocWithinTheLastBlockChangesNothing) {
    // 20 and 30 bytes both round to 2 blocks, so there is nothing to grow, and the same pointer
    // comes back although moving is forbidden.
    void *p = gc_alloc(20, 0);
    EXPECT_EQ(gc_realloc(p, 30, false), p);
    EXPECT_EQ(chunk_blocks(p), 2u);
}

TEST_F(GcHeap, ReallocShrinksInPlaceAndFreesTheRest) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(96, 0));
    void *after = gc_alloc(16, 0);
    // The chunk covers blocks 0 to 5 and keeps 0 and 1. The first block given back is 2, in table
    // byte 0, so a shrink must lower the hint just as gc_free does.
    first_area()->gc_last_free_atb_index = 1;
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(chunk_blocks(p), 2u);
    EXPECT_EQ(kind_of(p + 32), AT_FREE);
    EXPECT_EQ(kind_of(p + 80), AT_FREE);
    EXPECT_EQ(kind_of(after), AT_HEAD);
    EXPECT_EQ(first_area()->gc_last_free_atb_index, 0u);
}

TEST_F(GcHeap, ReallocGrowsInPlaceIntoFreeBlocksAndZeroesThem) {
    uint8_t *junk = static_cast<uint8_t *>(gc_alloc(128, 0));
    std::memset(junk, 0x5a, 128);
    gc_free(junk);
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    ASSERT_EQ(p, junk);
    std::memset(p, 0x11, 16);
    // Growth to 100 bytes takes 7 blocks. Bytes 16 to 111 still hold 0x5a from the earlier chunk
    // and must be cleared, because stale words there could be taken for pointers when the chunk is
    // scanned.
    EXPECT_EQ(gc_realloc(p, 100, false), p);
    EXPECT_EQ(chunk_blocks(p), 7u);
    EXPECT_EQ(p[15], 0x11);
    for (int i = 16; i < 112; i++) {
        ASSERT_EQ(p[i], 0) << i;
    }
    EXPECT_EQ(first_area()->gc_last_used_block, 7u);  // high-water mark from the first chunk
    // 200 bytes need 13 blocks, so the chunk now ends at block 12 and passes the old mark of 7.
    // The mark has to follow growth in place, not only fresh allocations.
    uint8_t *q = static_cast<uint8_t *>(gc_realloc(p, 200, false));
    EXPECT_EQ(q, p);
    EXPECT_EQ(first_area()->gc_last_used_block, 12u);
}

// A chunk's length is read from the table a byte or a word at a time; every start within a table
// word and lengths across several words, with a live chunk or free room right after, and a chunk
// that ends at the area's end.
// A resize measures the chunk afresh whenever the one it measured last may have changed: freed
// and taken again with another length, freed by a collection, or moved away.
TEST_F(GcHeap, ReallocNeverTrustsAnOldLengthOfAChunkThatChanged) {
    struct Case {
        const char *how;
        void (*drop)(void *p);
    };
    // Each entry ends the life of the measured chunk in a different way, and each way has to
    // invalidate the remembered length.
    const Case cases[] = {
        {"freed", [](void *p) { gc_free(p); }},
        {"collected", [](void *) { collect_no_roots(); }},
        {"shrunk to nothing", [](void *p) { EXPECT_EQ(gc_realloc(p, 0, false), nullptr); }},
        {"heap ended",
         [](void *) {
             gc_deinit();
             gc_init(heap_, heap_ + kHeapBytes);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        void *p = gc_alloc(5 * 16, 0);
        ASSERT_EQ(gc_realloc(p, 6 * 16, false), p);  // measured and grown: 6 blocks
        c.drop(p);
        // Two blocks at the same address, then a head right after them.
        void *q = gc_alloc(2 * 16, 0);
        ASSERT_EQ(q, p);
        void *next = gc_alloc(16, 0);
        ASSERT_EQ(block_of(next), block_of(q) + 2);
        // Growing to 3 blocks cannot be done in place now; a stale 6 would say it fits.
        EXPECT_EQ(gc_realloc(q, 3 * 16, false), nullptr);
        EXPECT_EQ(chunk_blocks(q), 2u);
        EXPECT_EQ(kind_of(next), AT_HEAD);
        // Empties the heap, so the next case again gets the same address for both of its chunks.
        collect_no_roots();
    }
    // A chunk that moved: the old address is freed, and what is taken there next is measured.
    void *a = gc_alloc(2 * 16, 0);
    void *blocker = gc_alloc(16, 0);
    void *moved = gc_realloc(a, 4 * 16, true);
    ASSERT_NE(moved, a);
    void *b = gc_alloc(16, 0);
    ASSERT_EQ(b, a);
    // If the length 2 measured for the old chunk at this address were reused, the request would
    // look already satisfied and b would keep a single block.
    EXPECT_EQ(gc_realloc(b, 2 * 16, false), b);  // the block after it is free
    EXPECT_EQ(chunk_blocks(b), 2u);
    EXPECT_EQ(gc_realloc(moved, 5 * 16, false), moved);
    EXPECT_EQ(chunk_blocks(moved), 5u);
    (void)blocker;
}

TEST_F(GcHeap, ReallocMeasuresChunksOfEveryStartAndLength) {
    for (size_t start = 0; start < 17; ++start) {
        for (size_t len = 1; len <= 70; ++len) {
            void *pad[17];
            for (size_t i = 0; i < start; ++i) {
                pad[i] = gc_alloc(16, 0);
            }
            void *p = gc_alloc(len * 16, 0);
            void *blocker = gc_alloc(16, 0);
            ASSERT_EQ(gc_realloc(p, len * 16, false), p) << start << " " << len;
            // One byte more than the chunk holds needs one more block, and the blocker sits there.
            // A length read too short or too long by one would make this call or the one before it
            // give the wrong answer.
            ASSERT_EQ(gc_realloc(p, len * 16 + 1, false), nullptr) << start << " " << len;
            ASSERT_EQ(chunk_blocks(p), len);
            gc_free(blocker);
            ASSERT_EQ(gc_realloc(p, len * 16 + 1, false), p) << start << " " << len;
            ASSERT_EQ(chunk_blocks(p), len + 1);
            ASSERT_EQ(gc_realloc(p, 16, false), p);
            ASSERT_EQ(chunk_blocks(p), 1u);
            gc_free(p);
            for (size_t i = 0; i < start; ++i) {
                gc_free(pad[i]);
            }
        }
    }
    size_t all = gc_area_blocks(first_area());
    // With the chunk filling the area, the measurement has to stop at the end of the table, and
    // growing by one byte fails because there is no block 496.
    void *whole = gc_alloc(all * 16, 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(gc_realloc(whole, all * 16, false), whole);
    EXPECT_EQ(gc_realloc(whole, all * 16 + 1, false), nullptr);
    EXPECT_EQ(gc_realloc(whole, 16, false), whole);
    EXPECT_EQ(chunk_blocks(whole), 1u);
}

TEST_F(GcHeap, FreeOfEveryStartAndLengthStopsAtTheNextChunk) {
    ko_state_mem_area_t *a = first_area();
    for (size_t start = 0; start < 17; ++start) {
        for (size_t len = 1; len <= 70; ++len) {
            void *pad[17];
            for (size_t i = 0; i < start; ++i) {
                pad[i] = gc_alloc(16, 0);
            }
            void *p = gc_alloc(len * 16, 0);
            // 20 blocks take up at least five table bytes, so a clear done by whole words that
            // overshoots the end of p would damage this chunk and show in its length.
            void *next = gc_alloc(20 * 16, 0);
            ASSERT_EQ(block_of(next), start + len);
            gc_free(p);
            for (size_t bl = start; bl < start + len; ++bl) {
                ASSERT_EQ(ATB_GET_KIND(a, bl), AT_FREE) << start << " " << len << " " << bl;
            }
            ASSERT_TRUE(is_head(next));
            ASSERT_EQ(chunk_blocks(next), 20u) << start << " " << len;
            gc_free(next);
            for (size_t i = 0; i < start; ++i) {
                // The chunks before p share its first table byte when start is not a multiple of
                // four, so their entries must survive the clearing too.
                ASSERT_EQ(chunk_blocks(pad[i]), 1u);
                gc_free(pad[i]);
            }
        }
    }
    // A chunk reaching the area's end.
    size_t all = gc_area_blocks(a);
    void *head = gc_alloc(16, 0);
    void *rest = gc_alloc((all - 1) * 16, 0);
    ASSERT_NE(rest, nullptr);
    gc_free(rest);
    for (size_t bl = 1; bl < all; ++bl) {
        ASSERT_EQ(ATB_GET_KIND(a, bl), AT_FREE) << bl;
    }
    EXPECT_EQ(a->gc_alloc_table_start[a->gc_alloc_table_byte_len], 0);  // the gap byte
    EXPECT_TRUE(is_head(head));
}

TEST_F(GcHeap, ReallocMovesOnlyWhenAllowedAndCarriesTheKindOver) {
    // The first word, a finaliser chunk's type, stays null so that no finaliser is called.
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER | GC_ALLOC_FLAG_DO_NOT_COLLECT));
    void *blocker = gc_alloc(16, 0);
    // Bytes 0 to 3 are left zero for the type word. The rest hold their index plus one, so none is
    // zero and a missing copy cannot pass for cleared memory.
    for (int i = 4; i < 32; i++) {
        p[i] = static_cast<uint8_t>(i + 1);
    }
    // The blocker prevents growth in place and moving is not allowed, so the call returns null
    // with the chunk unchanged and still owned by the caller.
    EXPECT_EQ(gc_realloc(p, 64, false), nullptr);
    EXPECT_EQ(chunk_blocks(p), 2u);
    EXPECT_EQ(p[31], 32);

    uint8_t *q = static_cast<uint8_t *>(gc_realloc(p, 64, true));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(chunk_blocks(q), 4u);
    for (int i = 4; i < 32; i++) {
        ASSERT_EQ(q[i], i + 1);
    }
    for (int i = 32; i < 64; i++) {
        ASSERT_EQ(q[i], 0);
    }
    // Both properties have to be passed on to the new chunk. Losing the first would skip the
    // finaliser, and losing the second would have raw data scanned for pointers.
    EXPECT_TRUE(has_finaliser(q));
    EXPECT_FALSE(is_scanned(q));
    EXPECT_EQ(kind_of(p), AT_FREE);
    EXPECT_FALSE(has_finaliser(p));
    EXPECT_EQ(kind_of(blocker), AT_HEAD);
}

TEST_F(GcHeap, ReallocOfNullAllocatesAndOfZeroFrees) {
    // A null pointer turns the call into a plain allocation, so forbidding moves has no effect.
    // With size zero the null result means freed, not failed, and the old pointer must not be used
    // again.
    void *p = gc_realloc(nullptr, 40, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chunk_blocks(p), 3u);
    EXPECT_TRUE(is_scanned(p));
    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_EQ(kind_of(p), AT_FREE);
}

// Sizes within 15 bytes of SIZE_MAX used to round to zero blocks and take the shrink path,
// which freed the live chunk (head included) and returned it as if resized.
TEST_F(GcHeap, ReallocNearSizeMaxFailsAndKeepsTheChunk) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(48, 0));
    std::memset(p, 0x77, 48);
    // A plain round-up adds 15, which wraps SIZE_MAX - k to 14 - k for k up to 14 and so gives
    // zero blocks. At k = 15 nothing wraps, and the request is for SIZE_MAX / 16 blocks, which
    // must fail for lack of room.
    for (size_t k = 0; k < 16; k++) {
        for (bool move : {false, true}) {
            EXPECT_EQ(gc_realloc(p, SIZE_MAX - k, move), nullptr) << "SIZE_MAX - " << k;
            ASSERT_EQ(kind_of(p), AT_HEAD);
            ASSERT_EQ(chunk_blocks(p), 3u);
        }
    }
    EXPECT_EQ(p[47], 0x77);
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcHeap, AllocNearSizeMaxFails) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    for (size_t k = 0; k < 17; k++) {
        EXPECT_EQ(gc_alloc(SIZE_MAX - k, 0), nullptr) << "SIZE_MAX - " << k;
    }
    // The needed chunk size saturates at SIZE_MAX, which the outer heap cannot supply, so growth
    // is refused and the list of areas stays as it was.
    EXPECT_FALSE(gc_try_add_heap(SIZE_MAX));
    EXPECT_EQ(area_count(), 1u);
}

// ---- Growth from the outer heap -------------------------------------------------------------

TEST_F(GcHeap, FullHeapGrowsByOneAreaAsLargeAsTheHeapSoFar) {
    void *fill = fill_first_area();  // switches auto-collection off
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(area_count(), 2u);
    ko_state_mem_area_t *extra = first_area()->next;
    EXPECT_EQ(gc_get_ptr_area(p), extra);
    // The new area gets compute_heap_size(496) = 8240 bytes, sized by the 496 blocks the heap
    // already had and not by the one block requested.
    EXPECT_EQ(extra->gc_pool_end - reinterpret_cast<uint8_t *>(extra), 8240);
    EXPECT_EQ(gc_area_blocks(extra), 496u);
    EXPECT_EQ(p, extra->gc_pool_start);
    EXPECT_EQ(KO_STATE_MEM(gc_last_free_area), extra);

    // The next growth doubles again: the heap now has 992 blocks.
    void *big = gc_alloc(496 * 16, 0);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(area_count(), 3u);
    ko_state_mem_area_t *third = extra->next;
    EXPECT_EQ(static_cast<size_t>(third->gc_pool_end - reinterpret_cast<uint8_t *>(third)), compute_heap_size(992));
    (void)fill;
}

TEST_F(GcHeap, GrowthIsCappedByTheOuterHeapButCoversTheRequest) {
    fill_first_area();
    squeeze_outer(3000);
    size_t avail = gc_get_max_new_split();
    ASSERT_GE(avail, 2000u);
    ASSERT_LT(avail, compute_heap_size(496));
    void *p = gc_alloc(32, 0);
    ASSERT_NE(p, nullptr);
    ko_state_mem_area_t *extra = first_area()->next;
    ASSERT_NE(extra, nullptr);
    // Doubling would ask for 8240 bytes, more than the outer heap can give. The new area takes
    // what is available, rounded down to a multiple of 16, which still covers the 2 blocks
    // requested.
    EXPECT_EQ(static_cast<size_t>(extra->gc_pool_end - reinterpret_cast<uint8_t *>(extra)), avail & ~size_t{15});
}

TEST_F(GcHeap, NoGrowthWhenTheOuterHeapCannotGiveTheNeededSize) {
    fill_first_area();
    squeeze_outer(64);
    // Even a one-block area costs 128 bytes with its record and tables, so a remainder that could
    // hold the 16 bytes themselves is still not enough.
    ASSERT_LT(gc_get_max_new_split(), compute_heap_size(1));
    EXPECT_FALSE(gc_try_add_heap(16));
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcHeap, AFailedRequestCollectsOnceThenGrowsOnce) {
    // Unreachable garbage fills the first area; the collection frees it and the request fits
    // without growth.
    fill_first_area();
    // fill_first_area switched this off; without turning it on again the request would grow the
    // heap and never collect.
    KO_STATE_MEM(gc_auto_collect_enabled) = 1;
    scrub_stack();
    void *p = gc_alloc(16, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_get_ptr_area(p), first_area());
    EXPECT_EQ(area_count(), 1u);

    // More than the outer heap can ever give: one collection, one failed growth, null.
    EXPECT_EQ(gc_alloc(1024 * 1024, 0), nullptr);
    EXPECT_EQ(area_count(), 1u);
    // A depth left above zero on this failing path would make every later gc_alloc return null.
    EXPECT_EQ(KO_STATE_THREAD(gc_lock_depth), 0);
}

// ---- Life cycle -----------------------------------------------------------------------------

TEST_F(GcHeap, DeinitEndsTheHeapAndInitStartsAFreshOne) {
    fill_first_area();
    ASSERT_NE(gc_alloc(16, 0), nullptr);  // an extra area
    ASSERT_EQ(area_count(), 2u);
    // Runs with two areas present, so the shutdown has to drop the extra one as well as clear the
    // first area's record.
    gc_deinit();
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(first_area()->gc_pool_start, nullptr);
    EXPECT_EQ(first_area()->next, nullptr);
    gc_init(heap_, heap_ + kHeapBytes);
    EXPECT_TRUE(gc_alloc_possible());
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
    // The same memory was full before the shutdown, so a wholly free pool shows that gc_init
    // cleared the old table entries.
    EXPECT_EQ(info.free, 7936u);
}

using GcHeapDeathTest = GcTest;

// Covers two states without a heap: one after gc_deinit and one where the whole context is zero,
// as before any setup. In both, the process exits with 0x40 plus the safe mode reason instead of
// returning null.
TEST_F(GcHeapDeathTest, AllocationWithoutAHeapRestartsIntoSafeMode) {
    gc_deinit();
    EXPECT_EXIT(gc_alloc(16, 0), ::testing::ExitedWithCode(0x40 + SAFE_MODE_GC_ALLOC_OUTSIDE_VM), "");
    std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    EXPECT_EXIT(gc_alloc(16, 0), ::testing::ExitedWithCode(0x40 + SAFE_MODE_GC_ALLOC_OUTSIDE_VM), "");
    // The exits happen in child processes, so the parent goes on with a zeroed context and needs a
    // working heap again before the test ends.
    gc_init(heap_, heap_ + kHeapBytes);
}

TEST_F(GcHeapDeathTest, CallerErrorsStopTheFirmware) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(32, 0));
    // p + 16 is a tail block: aligned and inside the pool, so the area lookup alone accepts it,
    // and only a test for a chunk head can stop the call. The static array below fails earlier, as
    // it lies in no area. Each call dies in a child process, which leaves p intact for the next
    // one.
    EXPECT_DEATH(gc_free(p + 16), "heap assertion failed");
    EXPECT_DEATH(gc_realloc(p + 16, 64, true), "heap assertion failed");
    static uint8_t elsewhere[32];
    EXPECT_DEATH(gc_realloc(elsewhere, 64, true), "heap assertion failed");
}
