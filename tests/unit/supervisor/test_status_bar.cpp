// The status line's writer: its pieces, holding back and asking again, the background requests,
// and switching the serial console and the display terminal on and off.
#include <string>
#include <vector>

#include "core_fixture.h"
#include "fake_port.h"
#include "py/version.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"

namespace {

const std::string kLine = "\x1b]0;\xf0\x9f\x90\x8d"
                          "code.py | " TW_VERSION "\x1b\\";
const std::string kClear = "\x1b]0;\x1b\\";
supervisor_status_bar_obj_t &bar = shared_module_supervisor_status_bar_obj;

class StatusBarTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        static bool heap_built;
        if (!heap_built) {
            port_heap_init_silent();
            heap_built = true;
        }
        fake_reset();
        background_callback_reset();
        supervisor_status_bar_init();
    }
    void TearDown() override {
        supervisor_status_bar_resume();
        background_callback_reset();
        supervisor_stop_terminal();
        CoreTest::TearDown();
    }
    // What the display terminal's status bar shows, as text.
    static std::string shown() {
        displayio_tilegrid_t *g = supervisor_terminal.status_bar;
        std::string s;
        for (uint16_t x = 0; g != nullptr && x < g->width_in_tiles; x++) {
            s += static_cast<char>(32 + common_hal_displayio_tilegrid_get_tile(g, x, 0));
        }
        return s;
    }
    static std::string padded(const std::string &text) { return text + std::string(37 - text.size(), ' '); }
};

TEST_F(StatusBarTest, WritesTheSixPiecesInOrder) {
    supervisor_status_bar_update();
    EXPECT_EQ(fake.writes,
              (std::vector<std::string>{"\x1b]0;", "\xf0\x9f\x90\x8d", "code.py", " | ", TW_VERSION, "\x1b\\"}));
    fake.writes.clear();
    fake.run_status = "Done";
    supervisor_status_bar_update();
    EXPECT_EQ(fake.output(), "\x1b]0;\xf0\x9f\x90\x8d"
                             "Done | " TW_VERSION "\x1b\\");
}

TEST_F(StatusBarTest, HeldBackLineComesOnceAfterResume) {
    supervisor_status_bar_suspend();
    supervisor_status_bar_suspend();
    supervisor_status_bar_update();
    supervisor_status_bar_update();
    supervisor_status_bar_clear();
    background_callback_run_all();
    EXPECT_EQ(fake.output(), "");
    // One resume ends both suspends; the line asked for meanwhile comes from the queue, once.
    supervisor_status_bar_resume();
    EXPECT_EQ(fake.output(), "");
    background_callback_run_all();
    background_callback_run_all();
    EXPECT_EQ(fake.output(), kLine);
}

TEST_F(StatusBarTest, OnlyAForcedRequestWrites) {
    supervisor_status_bar_request_update(false);
    background_callback_run_all();
    EXPECT_EQ(fake.output(), "");
    supervisor_status_bar_request_update(true);
    supervisor_status_bar_request_update(false);
    background_callback_run_all();
    EXPECT_EQ(fake.output(), kLine);
    // A line written directly settles a pending request.
    fake.writes.clear();
    supervisor_status_bar_request_update(true);
    supervisor_status_bar_update();
    background_callback_run_all();
    EXPECT_EQ(fake.output(), kLine);
}

TEST_F(StatusBarTest, SwitchingTheConsole) {
    // Unchanged: nothing is written.
    shared_module_supervisor_status_bar_set_console(&bar, true);
    EXPECT_EQ(fake.output(), "");
    // Before any line: no clearing line, and the line goes to the display only.
    shared_module_supervisor_status_bar_set_console(&bar, false);
    EXPECT_EQ(fake.output(), "");
    EXPECT_TRUE(supervisor_status_bar_written());
    supervisor_status_bar_update();
    EXPECT_EQ(fake.output(), "");
    // Back on: the title is cleared, then the line written.
    shared_module_supervisor_status_bar_set_console(&bar, true);
    EXPECT_EQ(fake.output(), kClear + kLine);
    fake.writes.clear();
    shared_module_supervisor_status_bar_set_console(&bar, false);
    EXPECT_EQ(fake.output(), kClear);
    // The console switch the writer borrowed is given back.
    serial_write("x");
    EXPECT_EQ(fake.output(), kClear + "x");
}

TEST_F(StatusBarTest, NoLineToAConsoleThatIsNotConnected) {
    fake.connected = false;
    supervisor_status_bar_update();
    EXPECT_EQ(fake.output(), "");
    serial_write("x");
    EXPECT_EQ(fake.output(), "x");
}

TEST_F(StatusBarTest, SwitchingTheDisplay) {
    supervisor_start_terminal(240, 240);
    supervisor_status_bar_update();
    EXPECT_EQ(shown(), padded("code.py | " TW_VERSION));
    // The clearing line empties the console's title only.
    fake.writes.clear();
    supervisor_status_bar_clear();
    EXPECT_EQ(fake.output(), kClear);
    EXPECT_EQ(shown(), padded("code.py | " TW_VERSION));
    // Off: the display's bar is blanked and the line goes to the console only.
    fake.writes.clear();
    fake.run_status = "Done";
    shared_module_supervisor_status_bar_set_display(&bar, false);
    EXPECT_EQ(shown(), padded(""));
    EXPECT_EQ(fake.output(), "\x1b]0;\xf0\x9f\x90\x8d"
                             "Done | " TW_VERSION "\x1b\\");
    shared_module_supervisor_status_bar_set_display(&bar, true);
    EXPECT_EQ(shown(), padded("Done | " TW_VERSION));
}

}  // namespace
