/*
 * Checks which fields of the interpreter state the garbage collector treats as roots. The roots
 * are one unbroken run of words inside the state record, from a field of its thread part to one of
 * its VM part, so the order of the fields matters. One test pins both ends of the run and the
 * other runs a collection.
 */
#include "core_fixture.h"

TEST(StateRecord, RootRunSpansTheSpecifiedFields) {
    EXPECT_EQ(ko_state_root_end() - ko_state_root_start(), KO_STATE_ROOT_WORDS);
    EXPECT_EQ(reinterpret_cast<void *>(ko_state_root_start()), &ko_state_ctx.thread.dict_locals);
    EXPECT_EQ(reinterpret_cast<void *>(ko_state_root_end() - 1), &ko_state_ctx.vm.vfs_mount_table);
    // The end is exclusive: the text chunk pointer lies just past the run and is not covered by
    // it.
    EXPECT_EQ(reinterpret_cast<void *>(ko_state_root_end()), &ko_state_ctx.vm.qstr_last_chunk);
}

using StateRoots = CoreTest;

TEST_F(StateRoots, ObjectsHeldOnlyByStateFieldsSurviveACollection) {
    void *by_stop = m_malloc(32);
    void *by_pending = m_malloc(32);
    void *by_hist = m_malloc(32);
    KO_STATE_THREAD(stop_iteration_arg) = by_stop;
    KO_STATE_THREAD(ko_pending_exception) = by_pending;
    // An element in the middle of the array, to show that the run covers more than its first word.
    KO_STATE_VM(readline_hist)[7] = static_cast<const char *>(by_hist);
    // The current text chunk lives through the supervisor's extra root words only.
    qstr q = qstr_from_str("tw_kept_in_chunk");
    gc_collect();
    // Nothing kept may be handed out again.
    for (int i = 0; i < 400; ++i) {
        // 16 bytes fit into any of the 32-byte blocks above, so a block freed by mistake could be
        // handed out here.
        void *p = m_malloc_maybe(16);
        if (p == nullptr) {
            break;
        }
        ASSERT_NE(p, KO_STATE_THREAD(stop_iteration_arg));
        ASSERT_NE(p, KO_STATE_THREAD(ko_pending_exception));
        ASSERT_NE(p, static_cast<const void *>(KO_STATE_VM(readline_hist)[7]));
        ASSERT_NE(p, static_cast<void *>(KO_STATE_VM(qstr_last_chunk)));
    }
    EXPECT_STREQ(qstr_str(q), "tw_kept_in_chunk");
    (void)by_stop;
    (void)by_pending;
    (void)by_hist;
}
