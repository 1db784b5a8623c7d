// The console terminal: its layouts for display sizes and scales, the status bar left out where it
// has no cell, and the end of a run that shows the splash again before the heap under it goes.
#include <memory>
#include <string>

#include "displayio_fixture.h"
#include "ports/hosted/hosted.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/settings.h"

// The settings file as these tests set it: TARNWICK_TERMINAL_SCALE only.
static ko_int_t scale_setting;
static bool scale_set;

static settings_err_t scale_settings(const char *key, ko_int_t *value) {
    if (!scale_set || std::string(key) != "TARNWICK_TERMINAL_SCALE") {
        return SETTINGS_ERR_NOT_FOUND;
    }
    *value = scale_setting;
    return SETTINGS_OK;
}

namespace {

class ConsoleTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        outer_heap_once();
        supervisor_stop_terminal();
        scale_set = false;
        ko_hosted_settings_get_int = scale_settings;
    }
    void TearDown() override {
        supervisor_stop_terminal();
        ko_hosted_settings_get_int = nullptr;
        tarnwick_splash.in_group = false;
        DisplayTest::TearDown();
    }
    static void restart(uint16_t w, uint16_t h) {
        supervisor_stop_terminal();
        supervisor_start_terminal(w, h);
    }
    static std::string text(const displayio_tilegrid_t *g, uint16_t row) {
        std::string s;
        for (uint16_t x = 0; x < g->width_in_tiles; x++) {
            s += static_cast<char>(32 + common_hal_displayio_tilegrid_get_tile(
                                            const_cast<displayio_tilegrid_t *>(g), x,
                                            static_cast<uint16_t>((row + g->top_left_y) % g->height_in_tiles)));
        }
        return s;
    }
};

const displayio_tilegrid_t &scroll = supervisor_terminal_scroll_area_text_grid;
const displayio_tilegrid_t &status = supervisor_terminal_status_bar_text_grid;

TEST_F(ConsoleTest, WorkedLayoutsAndScales) {
    struct Case {
        uint16_t w, h;
        ko_int_t setting;  // 0: none
        uint16_t scale;
        uint16_t status_tiles;
        int16_t status_x, status_y;
        uint16_t cols, rows;
        int16_t x, y;
    };
    const Case cases[] = {
        {240, 240, 0, 1, 37, 18, 0, 40, 19, 0, 12},
        {800, 480, 0, 2, 64, 16, 0, 66, 19, 4, 12},
        {128, 32, 0, 1, 19, 14, 0, 21, 1, 2, 20},
        {240, 135, 0, 1, 37, 18, 0, 40, 10, 0, 15},
        // 120 columns keep scale 1; 121 take scale 2.
        {720, 240, 0, 1, 117, 18, 0, 120, 19, 0, 12},
        {726, 240, 0, 2, 58, 15, 0, 60, 9, 3, 12},
        {240, 240, 3, 3, 11, 14, 0, 13, 5, 2, 20},
        // A setting below 1 is ignored.
        {240, 240, -2, 1, 37, 18, 0, 40, 19, 0, 12},
        // Shorter than two glyph rows: still one row of text.
        {128, 10, 0, 1, 19, 14, 0, 21, 1, 2, -2},
    };
    for (const Case &c : cases) {
        scale_set = c.setting != 0;
        scale_setting = c.setting;
        restart(c.w, c.h);
        std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " setting " + std::to_string(c.setting);
        ASSERT_TRUE(supervisor_terminal_started()) << at;
        EXPECT_EQ(tarnwick_splash.scale, c.scale) << at;
        EXPECT_EQ(status.width_in_tiles, c.status_tiles) << at;
        EXPECT_EQ(status.height_in_tiles, 1) << at;
        EXPECT_EQ(status.x, c.status_x) << at;
        EXPECT_EQ(status.y, c.status_y) << at;
        EXPECT_EQ(scroll.width_in_tiles, c.cols) << at;
        EXPECT_EQ(scroll.height_in_tiles, c.rows) << at;
        EXPECT_EQ(scroll.pixel_width, c.cols * 6) << at;
        EXPECT_EQ(scroll.pixel_height, c.rows * 12) << at;
        EXPECT_EQ(scroll.x, c.x) << at;
        EXPECT_EQ(scroll.y, c.y) << at;
        EXPECT_EQ(supervisor_terminal.status_bar, c.status_tiles ? &status : nullptr) << at;
        // Text starts on the bottom line.
        const uint8_t hi[] = "hi";
        common_hal_terminalio_terminal_write(&supervisor_terminal, hi, 2, nullptr);
        EXPECT_EQ(text(&scroll, static_cast<uint16_t>(c.rows - 1)).substr(0, 2), "hi") << at;
    }
}

TEST_F(ConsoleTest, StartingTwiceChangesNothing) {
    restart(240, 240);
    const uint8_t line[] = "kept\r\n";
    common_hal_terminalio_terminal_write(&supervisor_terminal, line, 6, nullptr);
    scale_set = true;
    scale_setting = 2;
    supervisor_start_terminal(800, 480);
    EXPECT_EQ(tarnwick_splash.scale, 1);
    EXPECT_EQ(scroll.width_in_tiles, 40);
    EXPECT_EQ(text(&scroll, 17).substr(0, 4), "kept");
}

TEST_F(ConsoleTest, StatusBarWithoutCellsIsLeftOut) {
    // 6 wide leaves no room right of the mascot; 13 to 18 units leave less than one cell.
    for (uint16_t w : {6, 13, 16, 18}) {
        restart(w, 100);
        ASSERT_TRUE(supervisor_terminal_started()) << w;
        EXPECT_EQ(status.width_in_tiles, 0) << w;
        EXPECT_EQ(supervisor_terminal.status_bar, nullptr) << w;
        const uint8_t osc[] = "\x1b]0;\xf0\x9f\x90\x8d code.py | 1.0\x1b\\text";
        EXPECT_EQ(common_hal_terminalio_terminal_write(&supervisor_terminal, osc, sizeof(osc) - 1, nullptr),
                  sizeof(osc) - 1);
    }
    restart(19, 100);
    EXPECT_EQ(status.width_in_tiles, 1);
    EXPECT_EQ(supervisor_terminal.status_bar, &status);
}

TEST_F(ConsoleTest, StatusLineGoesToTheStatusBar) {
    restart(128, 32);
    const uint8_t line[] = "\x1b]0;\xf0\x9f\x90\x8d"
                           "code.py | 1.0\x1b\\";
    common_hal_terminalio_terminal_write(&supervisor_terminal, line, sizeof(line) - 1, nullptr);
    EXPECT_EQ(text(&status, 0), "code.py | 1.0      ");
    EXPECT_EQ(text(&scroll, 0), std::string(21, ' '));
}

// The heap of one run, freed (and so watched by the sanitizer) when it ends.
class RunHeap {
public:
    RunHeap() : heap_(new uint8_t[kBytes]) {
        outer_heap_once();
        std::memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
        ko_stack_ctrl_init();
        ko_stack_set_limit(256 * 1024);
        gc_init(heap_, heap_ + kBytes);
        qstr_init();
    }
    ~RunHeap() {
        qstr_reset();
        gc_deinit();
        delete[] heap_;
    }

private:
    static constexpr size_t kBytes = 64 * 1024;
    uint8_t *heap_;
};

// The screen in the display slot, and two kinds of it: one whose end-of-run reset shows the splash
// itself, one whose reset leaves the root alone (as a kind that finds the splash in a group does).
TestScreen *slot_screen;
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(screen_type, KO_QSTR_Display, KO_TYPEFLAG_NONE);

void no_op(void *) {}

displayio_display_core_t *screen_core(void *) {
    return &slot_screen->core;
}

constexpr displayio_display_kind_t restoring_kind = {
    &screen_type, no_op,       no_op,  [](void *) { displayio_display_core_show_splash(&slot_screen->core); },
    no_op,        screen_core, nullptr};
constexpr displayio_display_kind_t skipping_kind = {&screen_type, no_op, no_op, no_op, no_op, screen_core, nullptr};
constexpr const displayio_display_kind_t *restoring[] = {&restoring_kind};
constexpr const displayio_display_kind_t *skipping[] = {&skipping_kind};

// A program showed its own heap group holding the splash. The end of the run shows the splash
// alone, whatever the kind's reset did; the heap then goes, and refreshes still work.
TEST(ConsoleEndOfRun, SplashOutlivesTheHeapGroupThatHeldIt) {
    for (const displayio_kinds_t &kinds : {displayio_kinds_t{restoring, {}}, displayio_kinds_t{skipping, {}}}) {
        SCOPED_TRACE(kinds.displays.data() == restoring ? "restoring" : "skipping");
        supervisor_stop_terminal();
        std::unique_ptr<TestScreen> screen;
        {
            RunHeap run;
            screen = std::make_unique<TestScreen>(128, 32);
            slot_screen = screen.get();
            allocate_display_or_raise()->display_base.type = &screen_type;
            ASSERT_TRUE(supervisor_terminal_started());
            displayio_group_t *program = DisplayTest::group();
            DisplayTest::append(program, &tarnwick_splash);
            ASSERT_TRUE(displayio_display_core_set_root_group(&screen->core, program));
            const uint8_t line[] = "run\r\n";
            common_hal_terminalio_terminal_write(&supervisor_terminal, line, 5, nullptr);
            screen->refresh();

            reset_displays_of(kinds);
            EXPECT_EQ(screen->core.current_group, &tarnwick_splash);
            EXPECT_TRUE(tarnwick_splash.in_group);
            EXPECT_FALSE(program->in_group);
        }

        const uint8_t more[] = "after";
        common_hal_terminalio_terminal_write(&supervisor_terminal, more, 5, nullptr);
        screen->refresh();
        // 'a' (glyph 65) has ink in the bottom row of text: the screen shows it in white.
        bool ink = false;
        for (int y = 20; y < 32; y++) {
            for (int x = 2; x < 8; x++) {
                ink = ink || screen->at(x, y) != 0;
            }
        }
        EXPECT_TRUE(ink);
        displays[0].display_base.type = nullptr;
        supervisor_stop_terminal();
        tarnwick_splash.in_group = false;
    }
}

// With no display, a program's group held the splash: after the run another program may show it.
TEST(ConsoleEndOfRun, SplashLeavesAHeapGroupWithNoDisplay) {
    {
        RunHeap run;
        DisplayTest::append(DisplayTest::group(), &tarnwick_splash);
        ASSERT_TRUE(tarnwick_splash.in_group);
        reset_displays();
    }
    EXPECT_FALSE(tarnwick_splash.in_group);
    RunHeap next;
    displayio_group_t *program = DisplayTest::group();
    DisplayTest::append(program, &tarnwick_splash);
    EXPECT_TRUE(tarnwick_splash.in_group);
    reset_displays();
    EXPECT_FALSE(tarnwick_splash.in_group);
}

}  // namespace
