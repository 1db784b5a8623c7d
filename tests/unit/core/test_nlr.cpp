/*
 * Checks non-local jumps: nlr_push arms a handler and returns 0, and nlr_jump resumes it by making
 * that same call return again, non-zero. Helpers kept out of line raise from deeper calls and
 * leave callback nodes on the C stack on the way down. Each callback appends its id to the shared
 * callback_log, so a test can compare which callbacks ran and in what order. Tests that read the
 * log clear it first.
 */
#include "core_fixture.h"

#include <vector>

using Nlr = CoreTest;

static std::vector<int> callback_log;

struct LoggedNode {
    // Must stay the first member: log_callback gets the address of the node and casts it back to
    // LoggedNode.
    nlr_jump_callback_node_t node;
    int id;
};
static void log_callback(void *ctx) {
    callback_log.push_back(static_cast<LoggedNode *>(ctx)->id);
}

__attribute__((noinline)) static void raise_value(void *v) {
    nlr_jump(v);
}

TEST_F(Nlr, JumpResumesTheHandlerAndRewindsTheFrameStack) {
    nlr_buf_t outer;
    ASSERT_EQ(nlr_push(&outer), 0u);
    uint8_t *before = KO_STATE_THREAD(pystack_cur);
    nlr_buf_t inner;
    // Changed after nlr_push and read after the jump, so it has to be volatile; a plain local
    // could come back with a stale value.
    volatile int passes = 0;
    if (nlr_push(&inner) == 0) {
        passes = passes + 1;
        // These 24 bytes are not freed here. The jump itself has to put pystack_cur back to where
        // it stood when inner was pushed.
        ko_pystack_alloc(24);
        raise_value(KO_OBJ_FROM_WORD(0x1230));
        FAIL() << "nlr_jump returned";
    } else {
        EXPECT_EQ(passes, 1);
        EXPECT_EQ(inner.ret_val, KO_OBJ_FROM_WORD(0x1230));
        EXPECT_EQ(KO_STATE_THREAD(nlr_top), &outer);
        EXPECT_EQ(KO_STATE_THREAD(pystack_cur), before);
    }
    // Just outer is left to pop, since the jump already took inner off the chain.
    nlr_pop();
    EXPECT_EQ(KO_STATE_THREAD(nlr_top), nullptr);
}

__attribute__((noinline)) static void register_below_and_raise() {
    LoggedNode below{{}, 3};
    nlr_push_jump_callback(&below.node, log_callback);
    raise_value(KO_OBJ_FROM_WORD(0x40));
}

__attribute__((noinline)) static void inner_handler(volatile bool *inner_caught) {
    nlr_buf_t inner;
    if (nlr_push(&inner) == 0) {
        register_below_and_raise();
    }
    *inner_caught = true;
}

__attribute__((noinline)) static void between_handlers(volatile bool *inner_caught) {
    LoggedNode between{{}, 2};
    nlr_push_jump_callback(&between.node, log_callback);
    inner_handler(inner_caught);
    // Node 2 was registered outside the inner handler, so the first jump leaves it in place and
    // logs 3 alone.
    EXPECT_EQ(callback_log, std::vector<int>{3});
    raise_value(KO_OBJ_FROM_WORD(0x80));  // now out to the outer handler, past "between"
}

TEST_F(Nlr, CallbacksRunOnlyBelowTheHandlerJumpedTo) {
    callback_log.clear();
    nlr_buf_t outer;
    volatile bool inner_caught = false;
    if (nlr_push(&outer) == 0) {
        between_handlers(&inner_caught);
        FAIL();
    }
    EXPECT_TRUE(inner_caught);
    EXPECT_EQ(outer.ret_val, KO_OBJ_FROM_WORD(0x80));
    EXPECT_EQ(callback_log, (std::vector<int>{3, 2}));
    EXPECT_EQ(KO_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

__attribute__((noinline)) static void three_nodes_then_raise() {
    LoggedNode a{{}, 1}, b{{}, 2}, c{{}, 3};
    nlr_push_jump_callback(&a.node, log_callback);
    nlr_push_jump_callback(&b.node, log_callback);
    nlr_push_jump_callback(&c.node, log_callback);
    raise_value(KO_OBJ_FROM_WORD(0x10));
}

TEST_F(Nlr, CallbacksRunNewestFirstAndPopRunsOnlyWhenAsked) {
    callback_log.clear();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        three_nodes_then_raise();
    }
    EXPECT_EQ(callback_log, (std::vector<int>{3, 2, 1}));

    callback_log.clear();
    LoggedNode n{{}, 9};
    nlr_push_jump_callback(&n.node, log_callback);
    // With false the node is unlinked without running, which leaves it free to be registered again
    // below.
    nlr_pop_jump_callback(false);
    EXPECT_TRUE(callback_log.empty());
    nlr_push_jump_callback(&n.node, log_callback);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_log, std::vector<int>{9});
}

TEST(NlrDeath, JumpWithNoHandlerRestartsIntoSafeModeSeven) {
    // The statement runs in a child process, so clearing nlr_top and exiting with 0x40 + 7 = 71
    // does not touch the other tests.
    EXPECT_EXIT(
        {
            KO_STATE_THREAD(nlr_top) = nullptr;
            nlr_jump(nullptr);
        },
        ::testing::ExitedWithCode(0x40 + 7), "safe mode, reason 7");
}
