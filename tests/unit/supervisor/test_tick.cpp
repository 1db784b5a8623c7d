// The supervisor's clock over the fake port: millisecond conversion, the tick hold, ticks that merge
// into one background run, and the delay with its wake-up requests and early end.
#include "core_fixture.h"
#include "py/objexcept.h"
#include "fake_port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// Drives the supervisor's clock and delay by setting the fake uptime, which counts 32 steps to a
// raw tick and 1024 raw ticks to a second. Tick holds, queued background work and the pending
// exception are global state. The fixture empties the background queue on both sides of a test and
// clears the pending exception afterwards, while the tests release their own tick holds. The
// keyboard exception is set up by hand because the delay tests make it pending and compare against
// it.
class TickTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        ko_obj_exception_initialize0(&KO_STATE_VM(ko_kbd_exception), &ko_type_KeyboardInterrupt);
        fake_reset();
        background_callback_reset();
    }
    void TearDown() override {
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
        background_callback_reset();
        CoreTest::TearDown();
    }
    static void at_raw(uint64_t raw) { fake.uptime = raw * 32; }
};

// Milliseconds are raw * 1000 / 1024 rounded down, so 3 raw ticks, or 2.93 ms, read as 2.
// 4398046512 is the first raw count that reaches 2^32 ms.
TEST_F(TickTest, MillisecondsFromRawTicks) {
    struct {
        uint64_t raw;
        uint64_t ms;
    } cases[] = {{0, 0}, {1, 0}, {3, 2}, {1024, 1000}, {4398046512ull, 4294967296ull}};
    for (auto c : cases) {
        at_raw(c.raw);
        EXPECT_EQ(supervisor_ticks_ms64(), c.ms) << c.raw;
    }
    // The 32-bit count wraps to 0 when the 64-bit count reaches 2^32.
    at_raw(4398046512ull);
    EXPECT_EQ(supervisor_ticks_ms32(), 0u);
}

TEST_F(TickTest, HoldsStartAndStopTheTimer) {
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_TRUE(fake.tick_running);
    EXPECT_EQ(fake.tick_starts, 1u);
    supervisor_disable_tick();
    EXPECT_TRUE(fake.tick_running);
    supervisor_disable_tick();
    EXPECT_FALSE(fake.tick_running);
    // One release too many must not push the count below zero, or the next hold would fail to
    // start the timer.
    supervisor_disable_tick();
    EXPECT_FALSE(fake.tick_running);
    supervisor_enable_tick();
    EXPECT_EQ(fake.tick_starts, 2u);
    supervisor_disable_tick();
}

// Background holds and ordinary holds are counted apart. The timer runs while either kind is left,
// and it is marked as background only when no ordinary hold remains, whichever kind was taken
// first.
TEST_F(TickTest, TheTickIsBackgroundWhileOnlyBackgroundHoldsKeepIt) {
    supervisor_enable_background_tick();
    EXPECT_TRUE(fake.tick_running);
    EXPECT_TRUE(fake.tick_background);
    supervisor_enable_tick();
    EXPECT_FALSE(fake.tick_background);
    supervisor_disable_tick();
    EXPECT_TRUE(fake.tick_running);
    EXPECT_TRUE(fake.tick_background);
    supervisor_disable_background_tick();
    EXPECT_FALSE(fake.tick_running);
    // A hold taken while the tick runs for the background makes it a tick of its own.
    supervisor_enable_tick();
    supervisor_enable_background_tick();
    EXPECT_FALSE(fake.tick_background);
    supervisor_disable_tick();
    EXPECT_TRUE(fake.tick_background);
    supervisor_disable_background_tick();
    EXPECT_FALSE(fake.tick_running);
}

// Each tick reaches the filesystem at once, but the background work is queued only if it is not
// waiting already: three ticks give one wake and one run. After the run the next tick must queue
// it, and wake, again.
TEST_F(TickTest, TicksBeforeTheBackgroundRunMerge) {
    supervisor_tick();
    supervisor_tick();
    supervisor_tick();
    EXPECT_EQ(fake.filesystem_ticks, 3u);
    EXPECT_EQ(fake.wakes_posted, 1u);
    background_callback_run_all();
    EXPECT_EQ(fake.filesystem_backgrounds, 1u);
    supervisor_tick();
    EXPECT_EQ(fake.wakes_posted, 2u);
}

TEST_F(TickTest, ZeroDelayAndPendingExceptionReturnAtOnce) {
    ko_hal_delay_ms(0);
    EXPECT_EQ(fake.background_tasks, 0u);
    EXPECT_EQ(fake.idles, 0u);
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception));
    ko_hal_delay_ms(500);
    EXPECT_EQ(fake.background_tasks, 0u);
    // Over both calls the clock has moved by a single step, so the 500 ms delay gave up without
    // waiting.
    EXPECT_EQ(fake.uptime, 0u + fake.busy_step);
}

TEST_F(TickTest, DelaySleepsInWholeRawTicksAndPollsTheRest) {
    fake.busy_step = 3;  // about 100 us per clock read
    ko_hal_delay_ms(1000);
    // 1000 ms are 1024 raw ticks, or 32768 steps. The delay must not end early and may overshoot
    // by less than one raw tick. Reading the clock has already used part of the first tick, so
    // only 1023 whole ones are left to sleep through.
    EXPECT_GE(fake.uptime, 32768u);
    EXPECT_LT(fake.uptime, 32768u + 32);
    ASSERT_FALSE(fake.wake_requests.empty());
    EXPECT_EQ(fake.wake_requests[0], 1023u);
    EXPECT_EQ(fake.idles, fake.wake_requests.size());
}

// Queued by address and run later, from inside the delay, so it must outlive the call that adds
// it.
background_callback_t interrupt_cb;
void interrupt_now(void *data) {
    (void)data;
    ko_sched_keyboard_interrupt();
}

TEST_F(TickTest, DelayEndsEarlyAndLeavesTheInterruptPending) {
    fake.busy_step = 3;
    interrupt_cb = background_callback_t{};
    background_callback_add(&interrupt_cb, interrupt_now, nullptr);
    // The callback interrupts a 60-second delay within about 3 ms of fake time. The delay only
    // returns; it does not raise, and the exception stays pending for the code that runs next.
    ko_obj_t exc = catch_raise([] { ko_hal_delay_ms(60000); });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    EXPECT_LT(fake.uptime, 100u);
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception)));
}

}  // namespace
