// The m_ allocators and the frame stack.
#include "gc_fixture.h"

using Malloc = GcTest;
using Pystack = GcTest;

namespace {
// The object helpers store this address in the header of a new object, and the table test reads it
// back through obj->type. Nothing here depends on any behaviour of the type.
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(plain_type, KO_QSTR_object, KO_TYPEFLAG_NONE);
}

TEST_F(Malloc, EachAllocatorChoosesItsFlags) {
    // The two object helpers also take a type, so captureless lambdas bind plain_type and give
    // them the one-argument signature of the other rows.
    struct {
        const char *name;
        void *(*alloc)(size_t);
        bool scanned;
        bool finaliser;
    } cases[] = {
        {"m_malloc", m_malloc, true, false},
        {"m_malloc0", m_malloc0, true, false},
        {"m_malloc_maybe", m_malloc_maybe, true, false},
        {"m_malloc_without_collect", m_malloc_without_collect, false, false},
        {"m_malloc_maybe_without_collect", m_malloc_maybe_without_collect, false, false},
        {"ko_obj_malloc_helper", [](size_t n) { return ko_obj_malloc_helper(n, &plain_type); }, true, false},
        {"ko_obj_malloc_with_finaliser_helper",
         [](size_t n) { return ko_obj_malloc_with_finaliser_helper(n, &plain_type); }, true, true},
    };
    for (auto c : cases) {
        void *p = c.alloc(24);
        ASSERT_NE(p, nullptr) << c.name;
        // Blocks are 16 bytes, so 24 bytes round up to 2 blocks.
        EXPECT_EQ(chunk_blocks(p), 2u) << c.name;
        EXPECT_EQ(is_scanned(p), c.scanned) << c.name;
        EXPECT_EQ(has_finaliser(p), c.finaliser) << c.name;
        // Null for 0 bytes is a normal answer, given by the raising allocators too. A caller that
        // can ask for 0 bytes must not take null as a sign of exhaustion, and the object helpers
        // have no header to fill in that case.
        EXPECT_EQ(c.alloc(0), nullptr) << c.name << " of 0 bytes";
    }
    ko_obj_base_t *obj = static_cast<ko_obj_base_t *>(ko_obj_malloc_with_finaliser_helper(16, &plain_type));
    EXPECT_EQ(obj->type, &plain_type);
}

TEST_F(Malloc, OneByteIsAZeroedBlock) {
    // Fill a block with 0xff and free it, so that the next request of one block meets dirty
    // memory.
    uint8_t *junk = static_cast<uint8_t *>(m_malloc(16));
    std::memset(junk, 0xff, 16);
    m_free(junk);
    uint8_t *p = static_cast<uint8_t *>(m_malloc(1));
    // The zero check below means something only if the dirty block is the one handed out again,
    // hence an assertion that stops the test.
    ASSERT_EQ(p, junk);
    EXPECT_EQ(chunk_blocks(p), 1u);
    // All 16 bytes must be clear, not just the one asked for. The chunk is scanned by block, and a
    // stale word in its tail could pass for a pointer and keep a dead chunk alive.
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(p[i], 0);
    }
}

TEST_F(Malloc, ARequestTheHeapCanNeverGiveRaisesOrGivesNull) {
    size_t huge = 1024 * 1024;  // twice the outer heap
    EXPECT_EQ(m_malloc_maybe(huge), nullptr);
    EXPECT_EQ(m_malloc_maybe_without_collect(huge), nullptr);
    // The maybe variants above answer null for this size. These two raise instead, whether or not
    // their chunks are scanned.
    for (auto alloc : {m_malloc, m_malloc_without_collect}) {
        ko_obj_t exc = catch_raise([&] { alloc(huge); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
        EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 1048576 bytes");
    }
    // The heap can consist of several areas. A request that cannot be met must not leave an extra
    // one behind.
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(Malloc, ALockedHeapRaisesMemoryError) {
    // A nonzero depth means locked, and a depth of 2 stands for nested locks. The MemoryError has
    // to be raised while the lock is still held.
    KO_STATE_THREAD(gc_lock_depth) = 2;
    ko_obj_t exc = catch_raise([] { m_malloc(16); });
    // Unlock before the assertions, because the last line of the test allocates again.
    KO_STATE_THREAD(gc_lock_depth) = 0;
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_NE(m_malloc(16), nullptr);
}

// Sizes whose arithmetic would wrap on 32 bits fail; none of them may hand out a small block.
TEST_F(Malloc, WrappingSizesFailInsteadOfGivingSmallBlocks) {
    // Automatic collection is off so that none starts between the small chunks made in the lambdas
    // and the failures that follow.
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    // In 32 bits, 4 * (2^30 + 1) wraps to 4 and 8 * 2^29 wraps to 0. Rounding SIZE_MAX up to whole
    // blocks adds 15 and wraps to 14, which is 0 blocks. SIZE_MAX - 15 is already a multiple of
    // 16, so it tests the largest size that rounds without wrapping.
    struct {
        const char *what;
        void (*call)();
    } cases[] = {
        {"m_malloc(SIZE_MAX)", [] { m_malloc(SIZE_MAX); }},
        {"m_malloc(SIZE_MAX - 15)", [] { m_malloc(SIZE_MAX - 15); }},
        {"m_new(uint32_t, 2^30 + 1)", [] { m_new(uint32_t, (size_t{1} << 30) + 1); }},
        {"m_new(uint64_t, 2^29)", [] { m_new(uint64_t, size_t{1} << 29); }},
        {"m_new0(void *, SIZE_MAX)", [] { m_new0(void *, SIZE_MAX); }},
        {"m_renew(uint16_t, p, 1, 2^31)", [] { m_renew(uint16_t, m_malloc(16), 1, size_t{1} << 31); }},
        {"m_realloc(p, SIZE_MAX - 3)", [] { m_realloc(m_malloc(16), SIZE_MAX - 3); }},
    };
    for (auto c : cases) {
        ko_obj_t exc = catch_raise(c.call);
        ASSERT_NE(exc, KO_OBJ_NULL) << c.what;
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError) << c.what;
    }
    EXPECT_EQ(m_new_maybe(uint32_t, (size_t{1} << 30) + 1), nullptr);
    // An overflowing product becomes SIZE_MAX, a size no heap can supply, so the allocator's
    // ordinary failure path deals with it.
    EXPECT_EQ(m_array_bytes(4, (size_t{1} << 30) + 1), SIZE_MAX);
    EXPECT_EQ(m_array_bytes(4, 100), 400u);

    // The size reported is the one asked for.
    ko_obj_t exc = catch_raise([] { m_malloc(SIZE_MAX); });
    // 4294967295 is SIZE_MAX for a 32-bit size_t, so this expectation holds in a 32-bit build.
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 4294967295 bytes");
}

TEST_F(Malloc, ReallocInterfaces) {
    // Resizing null allocates a new, scanned chunk. 40 bytes take 3 blocks of 16.
    void *p = m_realloc(nullptr, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chunk_blocks(p), 3u);
    EXPECT_TRUE(is_scanned(p));
    // Resizing to 0 bytes frees the chunk and answers null, so p is dangling afterwards and serves
    // just to look up its block's state.
    EXPECT_EQ(m_realloc(p, 0), nullptr);
    EXPECT_EQ(kind_of(p), AT_FREE);

    uint8_t *q = static_cast<uint8_t *>(m_malloc(16));
    // This chunk takes the block after q, so q cannot grow in place and the result depends on the
    // flag that permits a move.
    void *follower = m_malloc(16);
    q[0] = 42;
    // With moving forbidden the answer is null, and q keeps its size and its contents. The caller
    // still owns it.
    EXPECT_EQ(m_realloc_maybe(q, 64, false), nullptr);
    EXPECT_EQ(chunk_blocks(q), 1u);
    EXPECT_EQ(q[0], 42);
    // With moving allowed the contents are copied to a new chunk, and q must not be used again.
    uint8_t *moved = static_cast<uint8_t *>(m_realloc_maybe(q, 64, true));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[0], 42);
    (void)follower;

    // A failed raising resize raises and leaves the chunk alone.
    KO_STATE_MEM(gc_auto_collect_enabled) = 0;
    ko_obj_t exc = catch_raise([&] { m_realloc(moved, 1024 * 1024); });
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 1048576 bytes");
    EXPECT_EQ(kind_of(moved), AT_HEAD);
    EXPECT_EQ(moved[0], 42);
}

// ---- Frame stack ----------------------------------------------------------------------------

TEST_F(Pystack, AllocationsRoundUpToEightBytes) {
    // A request of 9 bytes advances the position by 16. A request of 0 returns the current
    // position without advancing, so the next allocation gets the same address.
    struct {
        size_t ask;
        size_t advance;
    } cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {23, 24}, {24, 24}};
    for (auto c : cases) {
        uint8_t *before = KO_STATE_THREAD(pystack_cur);
        void *p = ko_pystack_alloc(c.ask);
        EXPECT_EQ(p, before);
        EXPECT_EQ(static_cast<size_t>(KO_STATE_THREAD(pystack_cur) - before), c.advance) << c.ask;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
}

// A failed ASSERT in here returns from this helper alone, and the calling test carries on.
static void expect_pystack_exhausted(ko_obj_t exc) {
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_RuntimeError);
    ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
    ASSERT_EQ(e->args->len, 1u);
    ko_obj_t arg = e->args->items[0];
    // The message is an interned string, not a string object built for the occasion.
    ASSERT_TRUE(ko_obj_is_qstr(arg));
    EXPECT_STREQ(qstr_str(ko_obj_qstr_value(arg)), "pystack exhausted");
}

TEST_F(Pystack, AnExactFitSucceedsAndOneMoreByteIsExhausted) {
    // 1000 + 1048 = 2048, the whole stack, and both are multiples of 8, so rounding adds nothing.
    // The end is exclusive: the position may equal it.
    ko_pystack_alloc(1000);
    ko_pystack_alloc(1048);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), KO_STATE_THREAD(pystack_end));
    expect_pystack_exhausted(catch_raise([] { ko_pystack_alloc(1); }));
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), KO_STATE_THREAD(pystack_end));
}

// Sizes near SIZE_MAX used to round to a few bytes, or wrap the end test, and return memory.
TEST_F(Pystack, HugeRequestsAreExhaustedNotWrapped) {
    ko_pystack_alloc(64);
    uint8_t *before = KO_STATE_THREAD(pystack_cur);
    // Adding 7 to SIZE_MAX or SIZE_MAX - 3 wraps, and the result rounds to 0. SIZE_MAX - 7 is
    // already a multiple of 8, so there it is the sum with the position that can wrap. The last
    // size, 1985, rounds to 1992 when 1984 bytes are left.
    for (size_t ask : {SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - 7, SIZE_MAX - 8, SIZE_MAX - 100, SIZE_MAX / 2 + 1,
                       size_t{2048 - 64 + 1}}) {
        ko_obj_t exc = catch_raise([&] { ko_pystack_alloc(ask); });
        expect_pystack_exhausted(exc);
        EXPECT_EQ(KO_STATE_THREAD(pystack_cur), before) << ask;
    }
}

TEST_F(Pystack, FreeingTheOldestReleasesEverythingAfterIt) {
    uint8_t *start = KO_STATE_THREAD(pystack_cur);
    void *a = ko_pystack_alloc(16);
    void *b = ko_pystack_alloc(32);
    ko_pystack_alloc(8);
    // Freeing moves the position back to the given pointer, so the 8 bytes allocated after b go
    // with it.
    ko_pystack_free(b);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), b);
    ko_pystack_free(a);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), start);
    ko_pystack_free(KO_STATE_THREAD(pystack_cur));  // the current end is accepted
}

TEST_F(Pystack, ReallocResizesTheNewestInPlace) {
    void *a = ko_pystack_alloc(16);
    void *b = ko_pystack_alloc(8);
    // 100 bytes round up to 104. The block stays where it is because nothing lies above it.
    EXPECT_EQ(ko_pystack_realloc(b, 100), b);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), static_cast<uint8_t *>(b) + 104);
    // The nonlocal form is also given the old size, here 100, and shrinking hands the surplus
    // back.
    EXPECT_EQ(ko_nonlocal_realloc(b, 100, 8), b);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), static_cast<uint8_t *>(b) + 8);

    // Too large: raised, and the handler's position restored.
    expect_pystack_exhausted(catch_raise([&] { ko_pystack_realloc(b, 4096); }));
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), static_cast<uint8_t *>(b) + 8);
    // Freeing a also releases b, which lies above it.
    ko_nonlocal_free(a, 16);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), a);
}

TEST_F(Pystack, LocalAndNonlocalBuffersAreFrameStackMemory) {
    void *l = ko_local_alloc(5);
    EXPECT_EQ(l, KO_STATE_THREAD(pystack_start));
    // Both kinds of buffer share one stack: the 5 bytes of l round up to 8, and n starts right
    // there. Freeing l therefore releases n as well.
    void *n = ko_nonlocal_alloc(3);
    EXPECT_EQ(n, static_cast<uint8_t *>(l) + 8);
    ko_local_free(l);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), KO_STATE_THREAD(pystack_start));
}

TEST_F(Pystack, ARaiseRewindsToTheHandlersPosition) {
    ko_pystack_alloc(24);
    uint8_t *at_handler = KO_STATE_THREAD(pystack_cur);
    // The 100 bytes take 104 and succeed. With the 24 already in use, the 2000 that follow would
    // reach 2128 of 2048 bytes and raise. The raise must undo the first allocation too, although
    // nobody frees it.
    ko_obj_t exc = catch_raise([] {
        ko_pystack_alloc(100);
        ko_pystack_alloc(2000);
    });
    expect_pystack_exhausted(exc);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), at_handler);
}

using PystackDeathTest = GcTest;

// The used region is a to a + 16. The first pointer lies beyond the current position and the
// second before the start of the stack. EXPECT_DEATH runs its statement in a child process, so the
// first failure does not disturb the second.
TEST_F(PystackDeathTest, FreeingOutsideTheUsedRegionIsFatal) {
    uint8_t *a = static_cast<uint8_t *>(ko_pystack_alloc(16));
    EXPECT_DEATH(ko_pystack_free(a + 24), "heap assertion failed");
    EXPECT_DEATH(ko_pystack_free(a - 8), "heap assertion failed");
}
