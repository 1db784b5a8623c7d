// Marking, finalisers, sweeping and the roots of a collection.
#include "gc_fixture.h"

#include <vector>

using GcCollect = GcTest;

namespace {

// An object with a native __del__ that logs its id and then does what the test asks of it.
struct FinObj {
    ko_obj_base_t base;
    int id;
    void *ref;
};

std::vector<int> finalised;
void (*finaliser_action)(FinObj *self) = nullptr;

ko_obj_t del_call(ko_obj_t fun, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)fun;
    EXPECT_EQ(n_args, 1u);
    EXPECT_EQ(n_kw, 0u);
    FinObj *self = static_cast<FinObj *>(args[0]);
    finalised.push_back(self->id);
    if (finaliser_action != nullptr) {
        finaliser_action(self);
    }
    return ko_const_none;
}

KO_DEFINE_CONST_OBJ_TYPE(del_fun_type, KO_QSTR_object, KO_TYPEFLAG_BINDS_TO_INSTANCE, call, del_call);
ko_obj_base_t del_fun = {&del_fun_type};
ko_map_elem_t fin_locals_table[] = {{ko_obj_new_qstr(KO_QSTR___del__), &del_fun}};
ko_obj_dict_t fin_locals = {{&ko_type_type}, {1, 1, 1, 1, 1, fin_locals_table}};
KO_DEFINE_CONST_OBJ_TYPE(fin_type, KO_QSTR_object, KO_TYPEFLAG_NONE, locals_dict, &fin_locals);

FinObj *new_fin(int id) {
    FinObj *o = static_cast<FinObj *>(gc_alloc(sizeof(FinObj), GC_ALLOC_FLAG_HAS_FINALISER));
    o->base.type = &fin_type;
    o->id = id;
    return o;
}

}  // namespace

class GcFinalise : public GcTest {
protected:
    void SetUp() override {
        GcTest::SetUp();
        finalised.clear();
        finaliser_action = nullptr;
    }
};

TEST_F(GcCollect, OnlyTheExactHeadAddressKeepsAChunk) {
    uint8_t *two = static_cast<uint8_t *>(gc_alloc(32, 0));
    uint8_t *mid = static_cast<uint8_t *>(gc_alloc(16, 0));
    uint8_t *exact = static_cast<uint8_t *>(gc_alloc(16, 0));
    void *roots[] = {two + 16, mid + 8, mid + 4, exact, heap_, reinterpret_cast<void *>(0x10)};
    collect_with_roots(roots, 6);
    EXPECT_EQ(kind_of(two), AT_FREE);
    EXPECT_EQ(kind_of(two + 16), AT_FREE);
    EXPECT_EQ(kind_of(mid), AT_FREE);
    EXPECT_EQ(kind_of(exact), AT_HEAD);
}

TEST_F(GcCollect, ReachabilityFollowsScannedChunksOnly) {
    void **scanned = static_cast<void **>(gc_alloc(32, 0));
    void **raw = static_cast<void **>(gc_alloc(32, GC_ALLOC_FLAG_DO_NOT_COLLECT));
    void *via_scanned = gc_alloc(16, 0);
    void *via_raw = gc_alloc(16, 0);
    void *unreferenced = gc_alloc(16, 0);
    scanned[7] = via_scanned;  // the last word of the chunk is read too
    raw[0] = via_raw;
    void *roots[] = {scanned, raw};
    collect_with_roots(roots, 2);
    EXPECT_EQ(kind_of(scanned), AT_HEAD);
    EXPECT_EQ(kind_of(raw), AT_HEAD);
    EXPECT_EQ(kind_of(via_scanned), AT_HEAD);
    EXPECT_EQ(kind_of(via_raw), AT_FREE);
    EXPECT_EQ(kind_of(unreferenced), AT_FREE);
}

// Long chunks of words that are not pointers are passed over in groups: a single pointer among
// them keeps its chunk alive wherever it stands, with words just outside the heap around it.
TEST_F(GcCollect, APointerAmongManyOtherWordsIsFoundAtEveryPosition) {
    const uintptr_t below = reinterpret_cast<uintptr_t>(first_area()->gc_pool_start) - 16;
    const uintptr_t above = reinterpret_cast<uintptr_t>(first_area()->gc_pool_end);
    for (size_t n_words : {16u, 17u, 19u, 40u}) {
        for (size_t at = 0; at < n_words; ++at) {
            SCOPED_TRACE(testing::Message() << n_words << " words, pointer at " << at);
            void **chunk = static_cast<void **>(gc_alloc(n_words * sizeof(void *), 0));
            void *child = gc_alloc(16, 0);
            for (size_t k = 0; k < n_words; ++k) {
                chunk[k] = reinterpret_cast<void *>(k % 3 == 0 ? below : k % 3 == 1 ? above : 0x12345679u);
            }
            chunk[at] = child;
            void *roots[] = {chunk};
            collect_with_roots(roots, 1);
            ASSERT_EQ(kind_of(chunk), AT_HEAD);
            ASSERT_EQ(kind_of(child), AT_HEAD);
            collect_no_roots();
        }
    }
}

// Marking looks for a child in its parent's area first: children in the same area, in the other
// one and words just off either pool are each told apart.
TEST_F(GcCollect, ChildrenAreFoundInTheirParentsAreaAndInTheOther) {
    void *only_from_second = gc_alloc(16, 0);
    void **first_parent = static_cast<void **>(fill_first_area());
    ASSERT_NE(first_parent, nullptr);
    void **second_parent = static_cast<void **>(gc_alloc(64, 0));
    void *near_second = gc_alloc(16, 0);
    void *only_from_first = gc_alloc(16, 0);
    void *unreached = gc_alloc(16, 0);
    ko_state_mem_area_t *a1 = first_area();
    ko_state_mem_area_t *a2 = a1->next;
    ASSERT_NE(a2, nullptr);
    ASSERT_EQ(gc_get_ptr_area(only_from_second), a1);
    ASSERT_EQ(gc_get_ptr_area(second_parent), a2);
    ASSERT_EQ(gc_get_ptr_area(unreached), a2);
    void *off_pools[] = {a1->gc_pool_start - 16, a1->gc_pool_end, a2->gc_pool_start - 16, a2->gc_pool_end};
    for (size_t k = 0; k < 16; ++k) {
        first_parent[k] = off_pools[k % 4];
        second_parent[k] = off_pools[(k + 1) % 4];
    }
    first_parent[9] = only_from_first;
    second_parent[2] = near_second;
    second_parent[13] = only_from_second;
    void *roots[] = {first_parent, second_parent};
    collect_with_roots(roots, 2);
    EXPECT_EQ(kind_of(only_from_first), AT_HEAD);
    EXPECT_EQ(kind_of(only_from_second), AT_HEAD);
    EXPECT_EQ(kind_of(near_second), AT_HEAD);
    EXPECT_EQ(kind_of(unreached), AT_FREE);
}

// Root runs are read four words at a time from any start: a run of every length and word
// alignment keeps exactly the chunks whose head addresses it holds, in either area, whatever
// stands beside them (addresses into a block, of a tail, of a free block, just off the pools).
TEST_F(GcCollect, RootRunsOfEveryLengthAndAlignmentKeepExactlyTheHeadsTheyHold) {
    // An extra area that a collection finds empty goes back, so the heap is set up for each case.
    auto other_words = [](uint8_t *live, uint8_t *freed, ko_state_mem_area_t *a, size_t k) -> void * {
        switch (k % 5) {
            case 0: return live + 8;
            case 1: return live + 16;  // its tail
            case 2: return freed;
            case 3: return a->gc_pool_start - 16;
            default: return a->gc_pool_end;
        }
    };
    // Up to 17 words: runs are read eight words, then four, then one at a time.
    for (size_t len = 1; len <= 17; ++len) {
        for (size_t offset = 0; offset < 4; ++offset) {
            for (size_t at = 0; at < len; ++at) {
                for (int in_second : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << len << " words from word " << offset << ", head at " << at
                                                    << (in_second ? " in the second area" : ""));
                    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
                    void *big = nullptr;
                    if (in_second) {
                        big = fill_first_area();
                        ASSERT_NE(big, nullptr);
                    }
                    uint8_t *target = static_cast<uint8_t *>(gc_alloc(16, 0));
                    uint8_t *live = static_cast<uint8_t *>(gc_alloc(32, 0));
                    uint8_t *freed = static_cast<uint8_t *>(gc_alloc(16, 0));
                    gc_free(freed);
                    ASSERT_EQ(gc_get_ptr_area(target), in_second ? first_area()->next : first_area());
                    ko_state_mem_area_t *a = gc_get_ptr_area(target);
                    void *words[24];
                    for (size_t k = 0; k < 24; ++k) {
                        words[k] = other_words(live, freed, a, k);
                    }
                    words[offset + at] = target;
                    // The first area's big chunk is a root of its own so that the second area stays.
                    void *keep_big[] = {big};
                    gc_collect_start();
                    gc_collect_root(keep_big, big != nullptr ? 1 : 0);
                    gc_collect_root(words + offset, len);
                    gc_collect_end();
                    ASSERT_EQ(kind_of(target), AT_HEAD);
                    ASSERT_EQ(kind_of(live), AT_FREE);
                    ASSERT_EQ(kind_of(freed), AT_FREE);
                    collect_no_roots();
                    ASSERT_EQ(area_count(), 1u);
                }
            }
        }
    }
}

// Chunks are measured from the table before their words are read: a chunk of one to three blocks
// at each place in a table byte, and one that ends the area, is read to its last word and no
// further.
TEST_F(GcCollect, ShortChunksAreReadToTheirLastWordAndNoFurther) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    for (size_t n = 1; n <= 3; ++n) {
        for (size_t place = 0; place <= 4; ++place) {
            SCOPED_TRACE(testing::Message()
                         << n << " blocks, " << (place < 4 ? "at table position " : "at the area's end") << place);
            void *pad = nullptr;
            if (place < 4) {
                size_t first_free = block_of(gc_alloc(16, 0));
                collect_no_roots();
                size_t skip = (place + 4 - first_free % 4) % 4;
                pad = skip > 0 ? gc_alloc(skip * 16, 0) : nullptr;
            } else {
                gc_info_t info;
                gc_info(&info);
                pad = gc_alloc(info.free - n * 16, 0);
            }
            void **parent = static_cast<void **>(gc_alloc(n * 16, 0));
            ASSERT_EQ(place < 4 ? block_of(parent) % 4 : block_of(parent) + n,
                      place < 4 ? place : gc_area_blocks(first_area()));
            void **neighbour = place < 4 ? static_cast<void **>(gc_alloc(16, 0)) : nullptr;
            void *child = gc_alloc(16, 0);
            void *orphan = gc_alloc(16, 0);
            parent[n * WORDS_PER_BLOCK - 1] = child;
            if (neighbour != nullptr) {
                neighbour[0] = orphan;
            }
            void *roots[] = {parent};
            collect_with_roots(roots, 1);
            ASSERT_EQ(kind_of(child), AT_HEAD);
            ASSERT_EQ(kind_of(orphan), AT_FREE);
            (void)pad;
            collect_no_roots();
        }
    }
}

// A chunk whose scan finds the mark stack full is read on later from the child that found no
// room, wherever in its group of four words that child stands.
TEST_F(GcCollect, AScanStoppedByAFullStackResumesAtAnyWord) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    constexpr size_t kChildren = 80;
    for (size_t lead = 0; lead < 8; ++lead) {
        SCOPED_TRACE(testing::Message() << lead << " leading words that are not pointers");
        void **wide = static_cast<void **>(gc_alloc((lead + kChildren) * sizeof(void *), 0));
        void **children[kChildren];
        for (size_t i = 0; i < kChildren; ++i) {
            children[i] = static_cast<void **>(gc_alloc(16, 0));
            children[i][2] = gc_alloc(16, 0);
            wide[lead + i] = children[i];
        }
        for (size_t i = 0; i < lead; ++i) {
            wide[i] = reinterpret_cast<void *>(0x10 * i + 1);
        }
        void *roots[] = {wide};
        collect_with_roots(roots, 1);
        for (size_t i = 0; i < kChildren; ++i) {
            ASSERT_EQ(kind_of(children[i]), AT_HEAD) << i;
            ASSERT_EQ(kind_of(children[i][2]), AT_HEAD) << i;
        }
        collect_no_roots();
    }
}

TEST_F(GcCollect, WideArrayOverflowsTheMarkStackAndTheRescanFinishesIt) {
    constexpr int kItems = 100;
    void **items = static_cast<void **>(gc_alloc(kItems * sizeof(void *), 0));
    for (int i = 0; i < kItems; i++) {
        void **child = static_cast<void **>(gc_alloc(16, 0));
        child[0] = gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);  // a grandchild only a rescan reaches
        items[i] = child;
    }
    void *garbage = gc_alloc(16, 0);
    void *roots[] = {items};
    gc_collect_start();
    gc_collect_root(roots, 1);
    EXPECT_EQ(KO_STATE_MEM(gc_stack_overflow), 1);
    gc_collect_end();
    for (int i = 0; i < kItems; i++) {
        ASSERT_EQ(kind_of(items[i]), AT_HEAD) << i;
        ASSERT_EQ(kind_of(static_cast<void **>(items[i])[0]), AT_HEAD) << i;
    }
    EXPECT_EQ(kind_of(garbage), AT_FREE);
    EXPECT_EQ(KO_STATE_MEM(gc_stack_overflow), 0);
}

TEST_F(GcCollect, LongChainNeedsOneStackEntry) {
    gc_deinit();
    alignas(16) static uint8_t big[24 * 1024];
    gc_init(big, big + sizeof(big));
    constexpr int kLen = 1000;
    void **head = nullptr;
    for (int i = 0; i < kLen; i++) {
        void **node = static_cast<void **>(gc_alloc(16, 0));
        ASSERT_NE(node, nullptr);
        node[1] = head;
        head = node;
    }
    void *roots[] = {head};
    gc_collect_start();
    gc_collect_root(roots, 1);
    EXPECT_EQ(KO_STATE_MEM(gc_stack_overflow), 0);
    gc_collect_end();
    int n = 0;
    for (void **p = head; p != nullptr; p = static_cast<void **>(p[1])) {
        ASSERT_EQ(kind_of(p), AT_HEAD);
        n++;
    }
    EXPECT_EQ(n, kLen);
}

TEST_F(GcCollect, CyclesAndSharedChildrenAreMarkedOnce) {
    void **a = static_cast<void **>(gc_alloc(16, 0));
    void **b = static_cast<void **>(gc_alloc(16, 0));
    a[0] = b;
    b[0] = a;
    a[1] = b;
    void **c = static_cast<void **>(gc_alloc(16, 0));
    void **d = static_cast<void **>(gc_alloc(16, 0));
    c[0] = d;
    d[0] = c;  // an unreachable cycle
    void *roots[] = {a, a};
    collect_with_roots(roots, 2);
    EXPECT_EQ(kind_of(a), AT_HEAD);
    EXPECT_EQ(kind_of(b), AT_HEAD);
    EXPECT_EQ(kind_of(c), AT_FREE);
    EXPECT_EQ(kind_of(d), AT_FREE);
}

TEST_F(GcCollect, CollectionRecomputesHighWaterMarksAndClearsTheLock) {
    void *keep = gc_alloc(16, 0);
    for (int i = 0; i < 10; i++) {
        gc_alloc(16, 0);
    }
    void *keep_far = gc_alloc(32, 0);
    gc_alloc(16, 0);
    ASSERT_EQ(block_of(keep_far), 11u);
    ASSERT_EQ(first_area()->gc_last_used_block, 13u);
    void *roots[] = {keep, keep_far};
    collect_with_roots(roots, 2);
    EXPECT_EQ(first_area()->gc_last_used_block, 12u);  // the live chunk's last tail
    void *roots2[] = {keep};
    collect_with_roots(roots2, 1);
    EXPECT_EQ(first_area()->gc_last_used_block, 0u);
    EXPECT_EQ(KO_STATE_THREAD(gc_lock_depth), 0);
    EXPECT_EQ(block_of(gc_alloc(16, 0)), 1u);
}

TEST_F(GcCollect, StateRootsAndTheUsedFrameStackAreRoots) {
    void *from_state = gc_alloc(16, 0);
    void *from_vfs = gc_alloc(16, 0);
    void *from_inline_dict = gc_alloc(16, 0);
    void *from_qstr_chunk = gc_alloc(16, 0);
    void *on_frame = gc_alloc(16, 0);
    void *released_frame = gc_alloc(16, 0);
    KO_STATE_VM(sys_mutable)[0] = from_state;
    KO_STATE_VM(vfs_mount_table) = static_cast<ko_vfs_mount_t *>(from_vfs);
    KO_STATE_VM(dict_main).map.table = static_cast<ko_map_elem_t *>(from_inline_dict);
    KO_STATE_VM(qstr_last_chunk) = static_cast<char *>(from_qstr_chunk);
    void **frame = static_cast<void **>(ko_pystack_alloc(16));
    frame[1] = on_frame;
    void **scratch = static_cast<void **>(ko_pystack_alloc(8));
    scratch[0] = released_frame;
    ko_pystack_free(scratch);

    collect_no_roots();
    EXPECT_EQ(kind_of(from_state), AT_HEAD);
    EXPECT_EQ(kind_of(from_vfs), AT_HEAD);
    EXPECT_EQ(kind_of(from_inline_dict), AT_HEAD);
    EXPECT_EQ(kind_of(on_frame), AT_HEAD);
    EXPECT_EQ(kind_of(released_frame), AT_FREE);
    // The interned-name chunk being filled is a root only of the full collection.
    EXPECT_EQ(kind_of(from_qstr_chunk), AT_FREE);
}

TEST_F(GcCollect, ACollectionInsideACollectionIsFatal) {
    gc_collect_start();
    EXPECT_DEATH(gc_collect_start(), "heap assertion failed");
    gc_collect_end();
}

// ---- Extra areas ----------------------------------------------------------------------------

TEST_F(GcCollect, EmptyExtraAreasGoBackAndTheChainStaysIntact) {
    void *fill = fill_first_area();
    void *in_second = gc_alloc(16, 0);
    void *second_rest = gc_alloc(gc_area_blocks(first_area()->next) * 16 - 16, 0);
    ASSERT_EQ(area_count(), 2u);
    void *in_third = gc_alloc(16, 0);
    ASSERT_EQ(area_count(), 3u);
    ko_state_mem_area_t *third = first_area()->next->next;
    ASSERT_EQ(gc_get_ptr_area(in_third), third);
    (void)second_rest;

    // Only the first and third areas hold live chunks: the second goes back.
    void *roots[] = {fill, in_third};
    collect_with_roots(roots, 2);
    ASSERT_EQ(area_count(), 2u);
    EXPECT_EQ(first_area()->next, third);
    EXPECT_EQ(kind_of(in_third), AT_HEAD);
    EXPECT_FALSE(gc_ptr_on_heap(in_second));

    // One live block at block 0 keeps an area; with nothing live it goes back.
    ASSERT_EQ(block_of(in_third), 0u);
    collect_with_roots(roots, 2);
    EXPECT_EQ(area_count(), 2u);
    collect_with_roots(roots, 1);
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(first_area()->next, nullptr);
    // The first area stays even when empty.
    collect_no_roots();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_TRUE(gc_alloc_possible());
}

TEST_F(GcCollect, AfterACollectionSingleBlocksComeFromTheLowestFreeBlock) {
    void *keep = gc_alloc(16 * 10, 0);
    fill_first_area();  // blocks 10 to the end, dropped below
    void *extra = gc_alloc(16, 0);
    ASSERT_EQ(KO_STATE_MEM(gc_last_free_area), first_area()->next);
    void *roots[] = {keep, extra};
    collect_with_roots(roots, 2);
    EXPECT_EQ(KO_STATE_MEM(gc_last_free_area), first_area());
    EXPECT_EQ(first_area()->gc_last_free_atb_index, 0u);
    EXPECT_EQ(first_area()->next->gc_last_free_atb_index, 0u);
    void *p = gc_alloc(16, 0);
    EXPECT_EQ(gc_get_ptr_area(p), first_area());
    EXPECT_EQ(block_of(p), 10u);
}

// Wide chunks found only after the mark stack ran full, one with its children below it and one
// with them above; each child holds a grandchild that only a scan of the child itself can find.
// Marked first, many other wide roots leave more chunks unfinished than the collector keeps a
// note of, so the rest are found by the passes over every marked block.
TEST_F(GcCollect, WideChunksFoundAfterTheStackRanFullHaveTheirWholeSubtreesMarked) {
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    constexpr int kWide = 100;
    auto with_grandchild = [] {
        void **child = static_cast<void **>(gc_alloc(16, 0));
        child[1] = gc_alloc(16, 0);
        return child;
    };
    for (int n_other_roots : {0, 40}) {
        SCOPED_TRACE(n_other_roots);
        std::vector<void *> roots;
        for (int r = 0; r < n_other_roots; ++r) {
            void **other = static_cast<void **>(gc_alloc(68 * sizeof(void *), 0));
            for (int i = 0; i < 68; ++i) {
                other[i] = gc_alloc(16, 0);
            }
            roots.push_back(other);
        }
        void **low[kWide];
        for (auto &c : low) {
            c = with_grandchild();
        }
        void *fillers[kWide - 2];
        for (auto &f : fillers) {
            f = gc_alloc(16, 0);
        }
        void **wide_low = static_cast<void **>(gc_alloc(kWide * sizeof(void *), 0));
        void **wide_high = static_cast<void **>(gc_alloc(kWide * sizeof(void *), 0));
        void **high[kWide];
        for (int i = 0; i < kWide; ++i) {
            high[i] = with_grandchild();
            wide_low[i] = low[i];
            wide_high[i] = high[i];
        }
        void *garbage = gc_alloc(16, 0);
        void **root = static_cast<void **>(gc_alloc(kWide * sizeof(void *), 0));
        for (int i = 0; i < kWide - 2; ++i) {
            root[i] = fillers[i];
        }
        root[kWide - 2] = wide_low;
        root[kWide - 1] = wide_high;
        roots.push_back(root);
        ASSERT_GE(area_count(), 2u);
        collect_with_roots(roots.data(), roots.size());
        for (int i = 0; i < kWide; ++i) {
            ASSERT_EQ(kind_of(low[i][1]), AT_HEAD) << "low " << i;
            ASSERT_EQ(kind_of(high[i][1]), AT_HEAD) << "high " << i;
        }
        for (void *other : roots) {
            ASSERT_EQ(kind_of(static_cast<void **>(other)[67]), AT_HEAD);
        }
        EXPECT_EQ(kind_of(garbage), AT_FREE);
        collect_no_roots();
    }
}

// ---- Finalisers -----------------------------------------------------------------------------

TEST_F(GcFinalise, UnreachableObjectsAreFinalisedInAreaThenAddressOrderBeforeAnyIsFreed) {
    FinObj *a = new_fin(1);
    FinObj *b = new_fin(2);
    FinObj *c = new_fin(3);
    FinObj *live = new_fin(99);
    gc_free(a);
    FinObj *d = new_fin(4);  // takes a's block, below b and c
    ASSERT_EQ(static_cast<void *>(d), static_cast<void *>(a));
    fill_first_area();
    FinObj *e = new_fin(5);  // in the extra area
    ASSERT_NE(gc_get_ptr_area(e), first_area());

    // While any finaliser runs, every unreachable object is still whole.
    static FinObj *all[4];
    all[0] = d, all[1] = b, all[2] = c, all[3] = e;
    finaliser_action = [](FinObj *) {
        for (FinObj *o : all) {
            EXPECT_EQ(ATB_GET_KIND(gc_get_ptr_area(o),
                                   (reinterpret_cast<uint8_t *>(o) - gc_get_ptr_area(o)->gc_pool_start) / 16),
                      AT_HEAD);
            EXPECT_EQ(o->base.type, &fin_type);
        }
    };
    void *roots[] = {live};
    collect_with_roots(roots, 1);
    EXPECT_EQ(finalised, (std::vector<int>{4, 2, 3, 5}));
    EXPECT_EQ(kind_of(b), AT_FREE);
    EXPECT_TRUE(has_finaliser(live));
    EXPECT_EQ(area_count(), 1u);

    // A finaliser runs once: the live object's runs when it is finally dropped.
    finalised.clear();
    finaliser_action = nullptr;
    collect_no_roots();
    EXPECT_EQ(finalised, std::vector<int>{99});
    EXPECT_FALSE(has_finaliser(live));
}

TEST_F(GcFinalise, EachCollectionFindsTheFinalisersMadeSinceOneThatFoundNone) {
    collect_no_roots();
    new_fin(1);
    collect_no_roots();
    EXPECT_EQ(finalised, std::vector<int>{1});
    collect_no_roots();
    FinObj *kept = new_fin(2);
    void *roots[] = {kept};
    collect_with_roots(roots, 1);
    EXPECT_EQ(finalised, std::vector<int>{1});
    collect_no_roots();
    EXPECT_EQ(finalised, (std::vector<int>{1, 2}));
    gc_free(new_fin(3));  // freed by hand: never finalised
    collect_no_roots();
    new_fin(4);
    collect_no_roots();
    EXPECT_EQ(finalised, (std::vector<int>{1, 2, 4}));
}

TEST_F(GcFinalise, AnObjectWhoseTypeWasNeverSetIsFreedWithoutACall) {
    void *blank = gc_alloc(sizeof(FinObj), GC_ALLOC_FLAG_HAS_FINALISER);
    ASSERT_EQ(static_cast<FinObj *>(blank)->base.type, nullptr);
    collect_no_roots();
    EXPECT_TRUE(finalised.empty());
    EXPECT_EQ(kind_of(blank), AT_FREE);
    EXPECT_FALSE(has_finaliser(blank));
}

TEST_F(GcFinalise, AFinaliserCannotAllocateButMayFree) {
    static void *reachable;
    static bool alloc_was_null;
    static bool raised_memory_error;
    reachable = gc_alloc(16, 0);
    new_fin(1);
    finaliser_action = [](FinObj *) {
        alloc_was_null = gc_alloc(16, 0) == nullptr;
        ko_obj_t exc = catch_raise([] { m_malloc(16); });
        raised_memory_error = exc != KO_OBJ_NULL && ko_obj_get_type(exc) == &ko_type_MemoryError;
        gc_free(reachable);  // marked, and freed all the same
    };
    void *roots[] = {reachable};
    collect_with_roots(roots, 1);
    EXPECT_EQ(finalised, std::vector<int>{1});
    EXPECT_TRUE(alloc_was_null);
    EXPECT_TRUE(raised_memory_error);
    EXPECT_EQ(kind_of(reachable), AT_FREE);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(GcFinalise, ARaisingFinaliserIsReportedAndTheOthersStillRun) {
    static ko_obj_t exc;
    exc = ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("finaliser failed"));
    KO_STATE_VM(sys_mutable)[0] = exc;
    new_fin(1);
    new_fin(2);
    new_fin(3);
    finaliser_action = [](FinObj *self) {
        if (self->id == 2) {
            ko_raise_o(exc);
        }
    };
    ::testing::internal::CaptureStdout();
    collect_no_roots();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(finalised, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(out.find("finaliser failed"), std::string::npos) << out;
    EXPECT_EQ(KO_STATE_THREAD(gc_lock_depth), 0);
}

TEST_F(GcFinalise, DeinitRunsEveryPendingFinaliserAndFreesEverything) {
    FinObj *a = new_fin(1);
    KO_STATE_VM(sys_mutable)[0] = a;  // reachable, but the heap is ending
    new_fin(2);
    fill_first_area();
    new_fin(3);
    ASSERT_EQ(area_count(), 2u);
    gc_deinit();
    EXPECT_EQ(finalised, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(area_count(), 1u);
    EXPECT_FALSE(gc_alloc_possible());
    KO_STATE_VM(sys_mutable)[0] = KO_OBJ_NULL;
    gc_init(heap_, heap_ + kHeapBytes);
}

TEST_F(GcFinalise, SweepAllLeavesEveryBlockFree) {
    FinObj *a = new_fin(1);
    void *b = gc_alloc(100, 0);
    KO_STATE_VM(sys_mutable)[0] = a;
    gc_sweep_all();
    EXPECT_EQ(finalised, std::vector<int>{1});
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(kind_of(b), AT_FREE);
    KO_STATE_VM(sys_mutable)[0] = KO_OBJ_NULL;
}

// ---- The machine stack and registers --------------------------------------------------------

namespace {

constexpr uintptr_t kMask = 0x5a5a5a5f;

// Allocates a chunk and hands back its address masked, so that no plain copy stays behind.
__attribute__((noinline)) uintptr_t masked_new_chunk() {
    void *p = m_malloc(32);
    static_cast<uint32_t *>(p)[0] = 0xc0ffee;
    return reinterpret_cast<uintptr_t>(p) ^ kMask;
}

__attribute__((noinline)) bool survives_as_stack_local(uintptr_t masked) {
    void *volatile local = reinterpret_cast<void *>(masked ^ kMask);
    scrub_stack();
    gc_collect();
    void *p = local;
    return ATB_GET_KIND(gc_get_ptr_area(p), (static_cast<uint8_t *>(p) - KO_STATE_MEM(area).gc_pool_start) / 16) ==
               AT_HEAD &&
           static_cast<uint32_t *>(p)[0] == 0xc0ffee;
}

}  // namespace

// Runs gc_collect with the unmasked word held only in one callee-saved register (0 ebx, 1 esi,
// 2 edi, 3 ebp), every other register cleared; returns the register's value afterwards.
extern "C" uintptr_t collect_with_word_in_register(uintptr_t masked, int reg);
__asm__("    .text\n"
        "    .globl collect_with_word_in_register\n"
        "    .type collect_with_word_in_register, @function\n"
        "collect_with_word_in_register:\n"
        "    push %ebp\n"
        "    push %ebx\n"
        "    push %esi\n"
        "    push %edi\n"
        "    mov 20(%esp), %eax\n"
        "    xor $0x5a5a5a5f, %eax\n"
        "    movl $0, 20(%esp)\n"
        "    mov 24(%esp), %ecx\n"
        "    xor %ebx, %ebx\n"
        "    xor %esi, %esi\n"
        "    xor %edi, %edi\n"
        "    xor %ebp, %ebp\n"
        "    cmp $0, %ecx\n"
        "    jne 1f\n"
        "    mov %eax, %ebx\n"
        "    jmp 4f\n"
        "1:  cmp $1, %ecx\n"
        "    jne 2f\n"
        "    mov %eax, %esi\n"
        "    jmp 4f\n"
        "2:  cmp $2, %ecx\n"
        "    jne 3f\n"
        "    mov %eax, %edi\n"
        "    jmp 4f\n"
        "3:  mov %eax, %ebp\n"
        "4:  xor %eax, %eax\n"
        "    xor %ecx, %ecx\n"
        "    xor %edx, %edx\n"
        "    sub $12, %esp\n"
        "    call _Z10gc_collectv\n"
        "    add $12, %esp\n"
        "    mov %ebx, %eax\n"
        "    or %esi, %eax\n"
        "    or %edi, %eax\n"
        "    or %ebp, %eax\n"
        "    pop %edi\n"
        "    pop %esi\n"
        "    pop %ebx\n"
        "    pop %ebp\n"
        "    ret\n"
        "    .size collect_with_word_in_register, .-collect_with_word_in_register\n");

__attribute__((noinline)) static void set_qstr_chunk(uintptr_t masked) {
    KO_STATE_VM(qstr_last_chunk) = reinterpret_cast<char *>(masked ^ kMask);
}

// The masked words below are volatile so that the compiler cannot unmask them ahead of the
// collection and keep the address in a register.

TEST_F(GcCollect, TheFullCollectionMarksTheInternedNameChunkBeingFilled) {
    volatile uintptr_t masked = masked_new_chunk();
    set_qstr_chunk(masked);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(kind_of(reinterpret_cast<void *>(masked ^ kMask)), AT_HEAD);
    KO_STATE_VM(qstr_last_chunk) = nullptr;
}

TEST_F(GcCollect, AChunkHeldOnlyByAStackLocalSurvives) {
    EXPECT_TRUE(survives_as_stack_local(masked_new_chunk()));
}

TEST_F(GcCollect, AChunkHeldOnlyInACalleeSavedRegisterSurvives) {
    for (int reg = 0; reg < 4; reg++) {
        volatile uintptr_t masked = masked_new_chunk();
        scrub_stack();
        uintptr_t back = collect_with_word_in_register(masked, reg);
        void *p = reinterpret_cast<void *>(back);
        ASSERT_EQ(back, masked ^ kMask) << "register " << reg;
        EXPECT_EQ(kind_of(p), AT_HEAD) << "register " << reg;
        EXPECT_EQ(static_cast<uint32_t *>(p)[0], 0xc0ffeeu) << "register " << reg;
    }
}

TEST_F(GcCollect, ADroppedChunkIsReclaimedByTheFullCollection) {
    volatile uintptr_t masked = masked_new_chunk();
    scrub_stack();
    gc_collect();
    void *p = reinterpret_cast<void *>(masked ^ kMask);
    EXPECT_EQ(kind_of(p), AT_FREE);
    EXPECT_EQ(KO_STATE_THREAD(gc_lock_depth), 0);
}
