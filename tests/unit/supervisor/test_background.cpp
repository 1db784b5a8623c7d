// The background-callback queue: order, duplicates, re-queueing, nested runs, the end-of-run reset,
// collection marking, and a callback that raises.
#include <string>

#include "core_fixture.h"
#include "fake_port.h"
#include "py/gc.h"
#include "supervisor/shared/background_callback.h"

namespace {

std::string ran;
// These records have static storage, outside the collected heap, which decides what a queue reset
// and a collection do with them.
background_callback_t a_cb, b_cb, c_cb;

// data must be a C string by the time the callback runs, since a null pointer cannot be appended.
void note(void *data) {
    ran += static_cast<const char *>(data);
}

class BackgroundTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        fake_reset();
        ran.clear();
        a_cb = b_cb = c_cb = background_callback_t{};
        background_callback_reset();
    }
    void TearDown() override {
        background_callback_reset();
        CoreTest::TearDown();
    }
};

TEST_F(BackgroundTest, RunsInQueueOrderOnceEach) {
    background_callback_add(&a_cb, note, const_cast<char *>("a"));
    background_callback_add(&b_cb, note, const_cast<char *>("b"));
    background_callback_add(&c_cb, note, const_cast<char *>("c"));
    // Each record that newly enters the queue wakes the main task once.
    EXPECT_EQ(fake.wakes_posted, 3u);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(ran, "abc");
    EXPECT_FALSE(background_callback_pending());
    // A finished record has both links cleared, so it can be queued again.
    EXPECT_EQ(a_cb.prev, nullptr);
    EXPECT_EQ(a_cb.next, nullptr);
}

TEST_F(BackgroundTest, QueuingTwiceRunsOnceWithTheLastFunction) {
    background_callback_add(&a_cb, note, const_cast<char *>("x"));
    background_callback_add(&a_cb, note, const_cast<char *>("a"));
    // The record was already queued, so the second add replaced its data, "x" by "a", without a
    // second entry or a second wake.
    EXPECT_EQ(fake.wakes_posted, 1u);
    background_callback_run_all();
    EXPECT_EQ(ran, "a");
}

void requeue_self(void *data) {
    ran += "r";
    // The record is added while it is running, so it has to wait for the next pass. If it joined
    // the current one, background_callback_run_all would never return.
    background_callback_add(static_cast<background_callback_t *>(data), requeue_self, data);
}

TEST_F(BackgroundTest, ACallbackThatRequeuesItselfRunsOncePerRun) {
    background_callback_add(&a_cb, requeue_self, &a_cb);
    background_callback_run_all();
    EXPECT_EQ(ran, "r");
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(ran, "rr");
}

void nested_run(void *data) {
    ran += "n";
    // Run from inside a callback, background_callback_run_all must call the port hook exactly once
    // and leave the queue alone. "h" records that the count rose by one.
    unsigned before = fake.background_tasks;
    background_callback_run_all();
    ran += fake.background_tasks == before + 1 ? "h" : "?";
    (void)data;
}

TEST_F(BackgroundTest, NestedRunOnlyRunsThePortHook) {
    background_callback_add(&a_cb, nested_run, nullptr);
    background_callback_add(&b_cb, note, const_cast<char *>("b"));
    background_callback_run_all();
    // "b" comes after "nh", so the nested call did not run the record that was still waiting.
    EXPECT_EQ(ran, "nhb");
}

TEST_F(BackgroundTest, EmptyQueueAndNullFunction) {
    background_callback_run_all();
    // The port hook runs on every pass, even with nothing queued.
    EXPECT_EQ(fake.background_tasks, 1u);
    // A null function is accepted: the pass takes the record off the queue and calls nothing.
    background_callback_add(&a_cb, nullptr, nullptr);
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
    EXPECT_EQ(ran, "");
}

// A later record added while an earlier one runs is still in this pass's chain: it runs once.
void add_b(void *data) {
    (void)data;
    ran += "a";
    background_callback_add(&b_cb, note, const_cast<char *>("b"));
}

TEST_F(BackgroundTest, RecordFurtherDownTheChainRunsOnce) {
    background_callback_add(&a_cb, add_b, nullptr);
    background_callback_add(&b_cb, note, const_cast<char *>("b"));
    background_callback_run_all();
    EXPECT_EQ(ran, "ab");
    EXPECT_FALSE(background_callback_pending());
}

TEST_F(BackgroundTest, ResetKeepsOnlyRecordsOffTheHeap) {
    // The three records cover the cases of the reset: a_cb is static with null data and stays,
    // on_heap is itself a heap block and goes, and b_cb is static but goes because its data points
    // into the heap.
    background_callback_t *on_heap = static_cast<background_callback_t *>(m_malloc(sizeof(background_callback_t)));
    void *heap_data = m_malloc(16);
    background_callback_add(&a_cb, note, nullptr);
    background_callback_add(on_heap, note, nullptr);
    background_callback_add(&b_cb, note, heap_data);
    background_callback_reset();
    EXPECT_EQ(a_cb.prev, nullptr);
    EXPECT_EQ(a_cb.next, nullptr);
    EXPECT_EQ(on_heap->prev, nullptr);
    EXPECT_EQ(on_heap->next, nullptr);
    EXPECT_EQ(b_cb.prev, nullptr);
    EXPECT_EQ(b_cb.next, nullptr);
    // Only a_cb is queued; the dropped ones can be queued again.
    background_callback_add(&b_cb, note, const_cast<char *>("b"));
    // a_cb was queued with null data, which note cannot take, so a string is put in before the
    // pass. It kept its place ahead of b_cb, hence "ab".
    a_cb.data = const_cast<char *>("a");
    background_callback_run_all();
    EXPECT_EQ(ran, "ab");
}

TEST_F(BackgroundTest, CollectionKeepsTheDataOfQueuedRecords) {
    void *data = m_malloc(64);
    background_callback_add(&a_cb, note, data);
    // With the local pointer cleared, the block is held only by the static record, where the
    // collector does not look by itself.
    data = nullptr;
    gc_collect_start();
    // Marking has to fall between start and end, because gc_collect_end frees whatever is still
    // unmarked.
    background_callback_gc_collect();
    gc_collect_end();
    EXPECT_TRUE(gc_ptr_on_heap(a_cb.data));
    // A request of the same size could be given the old block had it been freed, so a different
    // address is the sign that it was kept.
    void *again = m_malloc(64);
    EXPECT_NE(again, a_cb.data);
}

void raise_now(void *data) {
    (void)data;
    ran += "x";
    ko_raise_ValueError(nullptr);
}

// A callback that raises: the run ends there, the counter comes back down and the records it had
// not reached are queued again ahead of those queued meanwhile.
TEST_F(BackgroundTest, ARaisingCallbackLeavesTheQueueUsable) {
    background_callback_add(&a_cb, note, const_cast<char *>("a"));
    background_callback_add(&b_cb, raise_now, nullptr);
    background_callback_add(&c_cb, note, const_cast<char *>("c"));
    // The pass runs a_cb, then b_cb adds "x" and raises, and c_cb is not reached: "ax". c_cb must
    // go back on the queue, or its work would be lost.
    ko_obj_t exc = catch_raise([] { background_callback_run_all(); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_ValueError);
    EXPECT_EQ(ran, "ax");
    EXPECT_TRUE(background_callback_pending());
    // Static storage keeps the record valid for as long as the queue may link to it, even if the
    // test ends early.
    static background_callback_t d_cb;
    d_cb = background_callback_t{};
    background_callback_add(&d_cb, note, const_cast<char *>("d"));
    background_callback_run_all();
    // c_cb was put back before d_cb was added, so it runs first.
    EXPECT_EQ(ran, "axcd");
    // The record whose callback raised must be off the queue as well, otherwise this add would not
    // give it a new run.
    background_callback_add(&b_cb, note, const_cast<char *>("b"));
    background_callback_run_all();
    EXPECT_EQ(ran, "axcdb");
}

}  // namespace
