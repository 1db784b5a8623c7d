// The console below the streams: the multiplexer's outputs, the cooked writer's runs, the capture
// of boot output with its cap, and the reader.
#include <string>
#include <vector>

#include "core_fixture.h"
#include "fake_port.h"
#include "supervisor/shared/ko_hal_console.h"
#include "supervisor/shared/korin.h"
#include "supervisor/shared/serial.h"

namespace {

class ConsoleTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        fake_reset();
    }
    void TearDown() override {
        // boot_output may point at a vstr local to a test, and the two disable flags and the
        // pending exception are global too. Left set, they would reach into the next test.
        boot_output = nullptr;
        serial_console_write_disable(false);
        serial_display_write_disable(false);
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
        CoreTest::TearDown();
    }
};

TEST_F(ConsoleTest, MultiplexerOutputs) {
    // An empty write stops before the port, so no empty entry is recorded.
    EXPECT_EQ(serial_write_substring("", 0), 0u);
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(serial_write_substring("abc", 3), 3u);
    // The disable calls return the previous setting: false here, and true further down when the
    // console is enabled again. Turning off the display leaves the console on, so "de" still
    // arrives.
    EXPECT_FALSE(serial_display_write_disable(true));
    EXPECT_EQ(serial_write_substring("de", 2), 2u);
    EXPECT_FALSE(serial_console_write_disable(true));
    // With both outputs off the full length is still reported, so callers do not see a short
    // write.
    EXPECT_EQ(serial_write_substring("fg", 2), 2u);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"abc", "de"}));
    EXPECT_TRUE(serial_console_write_disable(false));
    EXPECT_TRUE(serial_connected());
    EXPECT_EQ(serial_read(), static_cast<char>(-1));
    serial_early_init();
    serial_early_init();
    EXPECT_EQ(fake.early_inits, 1u);
}

TEST_F(ConsoleTest, CookedWriterSendsRuns) {
    // A bare LF gets a CR sent before it and then opens the next run, so "a\nb" goes out as "a",
    // "\r", "\nb". An LF that already follows a CR in the same call does not split the run.
    struct {
        std::string text;
        std::vector<std::string> writes;
    } cases[] = {
        {"a\nb", {"a", "\r", "\nb"}},       {"a\r\nb", {"a\r\nb"}}, {"\n", {"\r", "\n"}},
        {"\n\n", {"\r", "\n", "\r", "\n"}}, {"x\r", {"x\r"}},
    };
    for (auto &c : cases) {
        fake.writes.clear();
        ko_hal_stdout_tx_strn_cooked(c.text.data(), c.text.size());
        EXPECT_EQ(fake.writes, c.writes) << c.text;
    }
    // A CR that ends one call does not pair with an LF that starts the next.
    fake.writes.clear();
    ko_hal_stdout_tx_strn_cooked("\r", 1);
    ko_hal_stdout_tx_strn_cooked("\n", 1);
    EXPECT_EQ(fake.output(), "\r\r\n");
}

TEST_F(ConsoleTest, BootOutputCapturedUpToTheCap) {
    struct {
        size_t first, second;
        size_t kept;
        // The note is 26 bytes long and the buffer holds 512, so 486 bytes of output fit. Exactly
        // 486 needs no note, and 487 keeps 486 and adds it. For 300 + 300 the second write
        // contributes only 186.
        bool note;
    } cases[] = {{486, 0, 486, false}, {487, 0, 486, true}, {300, 300, 486, true}, {10, 20, 30, false}};
    for (auto c : cases) {
        vstr_t capture;
        vstr_init(&capture, 512);
        boot_output = &capture;
        fake.writes.clear();
        std::string a(c.first, 'a'), b(c.second, 'b');
        ko_hal_stdout_tx_strn(a.data(), a.size());
        if (c.second > 0) {
            ko_hal_stdout_tx_strn(b.data(), b.size());
        }
        std::string whole = a + b;
        std::string want = whole.substr(0, c.kept) + (c.note ? "[truncated due to length]\n" : "");
        EXPECT_EQ(std::string(capture.buf, capture.len), want) << c.first << "+" << c.second;
        // Truncation also clears boot_output, so the later "more" reaches the console but not the
        // full buffer.
        EXPECT_EQ(boot_output == nullptr, c.note);
        EXPECT_EQ(fake.output(), whole) << "the console gets everything";
        if (c.note) {
            EXPECT_EQ(capture.len, 512u);
            ko_hal_stdout_tx_strn("more", 4);
            EXPECT_EQ(capture.len, 512u);
        }
        // capture ends with this loop pass, so the global pointer must not keep its address.
        boot_output = nullptr;
    }
}

TEST_F(ConsoleTest, ReaderGivesUnsignedBytesAndRaisesPendingFirst) {
    fake.input = {0xe9};
    // 0xe9 must come back as 233, not as a negative number where char is signed.
    EXPECT_EQ(ko_hal_stdin_rx_chr(), 233);
    EXPECT_EQ(ko_hal_stdio_poll(1), 0u);
    fake.input = {'x'};
    EXPECT_EQ(ko_hal_stdio_poll(1), 1u);
    // A byte is waiting, yet flag 4 is not reported; only flag 1 answers for input.
    EXPECT_EQ(ko_hal_stdio_poll(4), 0u);
    // The pending exception is raised before any input is taken, so 'x' stays queued. The read
    // after that returns it, which shows that raising also cleared the exception.
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception));
    ko_obj_t exc = catch_raise([] { ko_hal_stdin_rx_chr(); });
    EXPECT_EQ(exc, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception)));
    EXPECT_EQ(fake.input.size(), 1u);
    EXPECT_EQ(ko_hal_stdin_rx_chr(), 'x');
}

}  // namespace
