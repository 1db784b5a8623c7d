// Safe mode over a fake port word: the start-up window, requests for the next boot, the restart and
// the halt, and the message of every reason.
#include <csetjmp>
#include <string>

#include <tw/sim.h>

#include "core_fixture.h"
#include "fake_port.h"
#include "py/version.h"
#include "supervisor/shared/safe_mode.h"

namespace {

// Checks how a safe mode reason travels through the saved word that outlives a restart, against a
// fake port that records what the code under test does. The word carries the reason in bits 8-15,
// between 0xad on top and 0xaf below, so 0xad0005af asks for reason 5. One side writes it on a
// reset; the other reads it at start-up or, finding no request, opens a one-second window. The
// current mode is shared state that decides whether a new fault reboots or halts, so each test
// starts and ends with SAFE_MODE_NONE.
class SafeModeTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        fake_reset();
        set_safe_mode(SAFE_MODE_NONE);
    }
    void TearDown() override {
        set_safe_mode(SAFE_MODE_NONE);
        CoreTest::TearDown();
    }

    // Runs reset_into_safe_mode: 1 when it rebooted, 2 when it halted.
    static int reset_with(safe_mode_t reason) {
        // setjmp returns 0 on the direct call and non-zero when the fake port jumps back through
        // fake.reset_to. The buffer is static because fake keeps its address after this method has
        // returned. A plain return from reset_into_safe_mode would give 0, which matches neither
        // expected outcome.
        static std::jmp_buf env;
        fake.reset_to = &env;
        int how = setjmp(env);
        if (how == 0) {
            // Something to end the halt's first idle.
            tw_irq_connect(
                TW_IRQ_FIRST_FREE, [](void *) {}, nullptr, nullptr);
            tw_irq_raise(TW_IRQ_FIRST_FREE);
            reset_into_safe_mode(reason);
        }
        return how;
    }

    static std::string message(safe_mode_t reason) {
        fake.writes.clear();
        print_safe_mode_message(reason);
        return fake.output();
    }
};

// A request is taken once: the reason becomes the current mode and the word drops back to reason 0
// (0xad0000af), so the next boot does not enter safe mode again. In 0xad0011af the reason byte is
// 0x11, which is 17, SAFE_MODE_USER.
TEST_F(SafeModeTest, RequestInTheSavedWordIsUsedOnce) {
    struct {
        uint32_t word;
        safe_mode_t got;
    } cases[] = {
        {0xad0005af, SAFE_MODE_INTERRUPT_ERROR},
        {0xad3405af, SAFE_MODE_INTERRUPT_ERROR},  // bits 16-23 are not looked at
        {0xad0011af, SAFE_MODE_USER},
    };
    for (auto c : cases) {
        fake_reset();
        fake.saved_word = c.word;
        EXPECT_EQ(wait_for_safe_mode_reset(), c.got) << std::hex << c.word;
        EXPECT_EQ(get_safe_mode(), c.got);
        EXPECT_EQ(fake.saved_word, 0xad0000afu);
        EXPECT_EQ(fake.tick_reads, 0u) << "no window after a request";
    }
}

uint32_t word_in_window;
// Runs at a clock read inside the wait and copies the word as it stands at that moment, since the
// wait has put the old one back by the time it returns.
void probe_word(void) {
    word_in_window = fake.saved_word;
}

TEST_F(SafeModeTest, WindowLastsOneSecondAndPutsTheWordBack) {
    // None of these words is a request: 0xad0000af has the right frame but reason 0, and the other
    // two lack the frame. All must come back unchanged. While the window is open the word holds a
    // user request, so a reset during it leads to SAFE_MODE_USER at the next boot.
    for (uint32_t word : {0u, 0xad0000afu, 0x12345678u}) {
        fake_reset();
        fake.saved_word = word;
        fake.busy_step = 3;
        fake.on_tick_read = probe_word;
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        EXPECT_EQ(word_in_window, 0xad0011afu);
        EXPECT_EQ(fake.saved_word, word);
        // The loop ends once 1000 ms have passed, not at 999.
        uint64_t ms = fake.uptime / 32 * 1000 / 1024;
        // The uptime counts 32 steps to a raw tick and 1024 raw ticks to a second. Raw tick 1023
        // is still 999 ms and 1024 is 1000 ms, so the wait must reach uptime 32768. The upper
        // bound leaves room for the last clock reads.
        EXPECT_GE(ms, 1000u);
        EXPECT_LT(ms, 1002u);
    }
}

TEST_F(SafeModeTest, NoWindowAfterResetsThatHaveNone) {
    for (uint8_t reason : {1, 3, 5, 7}) {
        fake_reset();
        fake.reset_reason = reason;
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        // The reason is a uint8_t, which a stream would print as a character, hence the int.
        EXPECT_EQ(fake.tick_reads, 0u) << int(reason);
        EXPECT_EQ(fake.saved_word, 0u);
    }
    for (uint8_t reason : {0, 2, 4, 6}) {
        fake_reset();
        fake.reset_reason = reason;
        // Bigger steps, about 9 ms per clock read, end the window after far fewer reads.
        fake.busy_step = 300;
        wait_for_safe_mode_reset();
        EXPECT_GT(fake.tick_reads, 0u) << int(reason);
    }
}

TEST_F(SafeModeTest, ResetStoresTheRequestAndReboots) {
    EXPECT_EQ(reset_with(SAFE_MODE_NO_HEAP), 1);
    EXPECT_EQ(fake.saved_word, 0xad0009afu);
    // Being in safe mode already does not stop a brownout from rebooting with its own request,
    // unlike the heap fault in the next test.
    set_safe_mode(SAFE_MODE_NO_TARNWICK);
    EXPECT_EQ(reset_with(SAFE_MODE_BROWNOUT), 1);
    EXPECT_EQ(fake.saved_word, 0xad0001afu);
}

// With a mode already set, a new fault must neither reboot nor touch the saved word, or a fault
// inside safe mode could restart the board for ever. The log gives the new reason first, then the
// mode that was already active.
TEST_F(SafeModeTest, SecondFaultInSafeModeHalts) {
    set_safe_mode(SAFE_MODE_NO_TARNWICK);
    fake.saved_word = 0;
    testing::internal::CaptureStderr();
    int how = reset_with(SAFE_MODE_NO_HEAP);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(how, 2);
    EXPECT_EQ(fake.resets, 0u);
    EXPECT_EQ(fake.saved_word, 0u);
    EXPECT_EQ(log, "Already in safe mode\nReason: 9\nCurrent safe mode: 8\n");
}

// Reasons marked crashed get the crash line before their text and the issue line after it; the
// others have the text alone between head and tail. Gaps in the numbering (6, 11) and values past
// the last reason (19, 255) count as crashes with an unknown reason, while SAFE_MODE_NONE prints
// nothing at all.
TEST_F(SafeModeTest, MessagesOfEveryReason) {
    const std::string head = "\r\nYou are in safe mode because:\r\n";
    const std::string tail = "\r\nPress reset to exit safe mode.\r\n";
    const std::string crash = "Tarnwick core code crashed hard. Whoops!\r\n";
    const std::string issue = std::string("\r\nPlease file an issue with your program at ") + TW_ISSUES_URL + ".";
    struct {
        int reason;
        bool crashed;
        const char *text;
    } cases[] = {
        {1, false, "Power dipped. Make sure you are providing enough power."},
        {2, true, "Failed to write internal flash."},
        {3, true, "Heap allocation when VM not running."},
        {4, true, "Hard fault: memory access or instruction error."},
        {5, true, "Interrupt error."},
        {6, true, "Unknown reason."},
        {7, true, "NLR jump failed. Likely memory corruption."},
        {8, false, "TARNWICK drive could not be found or created."},
        {9, true, "Unable to allocate to the heap."},
        {10, false, "The `microcontroller` module was used to boot into safe mode."},
        {11, true, "Unknown reason."},
        {12, true, "Third-party firmware fatal error."},
        {13, false, "Stack overflow. Increase stack size."},
        {14, false, "Boot device must be first (interface #0)."},
        {15, false, "USB devices need more endpoints than are available."},
        {16, false, "USB devices specify too many interface names."},
        {17, false, "You pressed the reset button during boot."},
        {18, false, "Internal watchdog timer expired."},
        {19, true, "Unknown reason."},
        {255, true, "Unknown reason."},
    };
    EXPECT_EQ(message(SAFE_MODE_NONE), "");
    for (auto c : cases) {
        std::string want = head + (c.crashed ? crash + c.text + issue : std::string(c.text)) + tail;
        EXPECT_EQ(message(static_cast<safe_mode_t>(c.reason)), want) << c.reason;
    }
}

}  // namespace
