// Small supervisor services: reload and autoreload, buffer bounds, the outer heap, freeing on either
// heap, the next-code record and the wrapping millisecond counter.
#include <string>

#include "core_fixture.h"
#include "fake_port.h"
#include "py/gc.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/supervisor/__init__.h"
#include "shared/runtime/buffer_helper.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"

// Exercises several small services that keep their state in globals: the pending exception, the
// run reason, the outer heap and the next-code record. The fixture resets the fake port before
// each test and clears the pending exception and the record afterwards, so that neither reaches
// the next test. The outer heap is the exception: once built it stays for the rest of the process,
// so the test of its absence comes before the tests that build it. Those compare the largest free
// size before and after to prove that blocks were given back.
extern const ko_obj_module_t supervisor_module;

namespace {

// The outer heap is built once a process, as at start-up.
void outer_heap(void) {
    static bool built;
    if (!built) {
        port_heap_init_silent();
        built = true;
    }
}

class ServicesTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        fake_reset();
    }
    void TearDown() override {
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
        // No options and no name means no record, so this drops whatever a test has left behind.
        supervisor_set_next_code(0, "", 0, nullptr, 0);
        CoreTest::TearDown();
    }
};

// The keyboard interrupt is scheduled first to show that a reload replaces an exception that is
// already pending. The two calls together post a single wake.
TEST_F(ServicesTest, ReloadMakesTheReloadExceptionPending) {
    ko_init();
    ko_sched_keyboard_interrupt();
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception)));
    EXPECT_EQ(fake.wakes_posted, 1u);
    // The run reason is global and the fixture does not restore it.
    supervisor_set_run_reason(RUN_REASON_STARTUP);
}

// Two suspend reasons are set and one is lifted, so the loop runs with the BLE reason still held.
// It ends on false, so autoreload is disabled when the last reason goes.
TEST_F(ServicesTest, AutoreloadStateNeverTriggers) {
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_suspend(AUTORELOAD_SUSPEND_BLE);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    for (bool enabled : {true, false}) {
        if (enabled) {
            autoreload_enable();
        } else {
            autoreload_disable();
        }
        EXPECT_EQ(autoreload_is_enabled(), enabled);
        EXPECT_FALSE(autoreload_pending());
        EXPECT_FALSE(autoreload_ready());
    }
    autoreload_resume(AUTORELOAD_SUSPEND_BLE);
    EXPECT_FALSE(autoreload_ready());
}

// The length goes in as the size of the buffer and comes out as the number of items from start. A
// negative bound counts from the end and stops at 0: start -3 of 10 gives 7 with 3 items left, and
// start -15 gives 0. An end beyond the buffer is cut to its size. A start beyond it is kept, so 12
// of 10 stays 12 with a count of 0, as does an end before the start.
TEST_F(ServicesTest, BufferBounds) {
    struct {
        int32_t start, end;
        size_t length;
        int32_t want_start;
        size_t want_count;
    } cases[] = {
        {0, 2147483647, 10, 0, 10},  {-3, 2147483647, 10, 7, 3},   {0, -1, 10, 0, 9},  {5, 2, 10, 5, 0},
        {12, 2147483647, 10, 12, 0}, {10, 2147483647, 10, 10, 0},  {0, -20, 10, 0, 0}, {0, 2147483647, 0, 0, 0},
        {3, 2147483647, 0, 3, 0},    {-15, 2147483647, 10, 0, 10}, {-15, 3, 10, 0, 3},
    };
    for (auto c : cases) {
        int32_t start = c.start;
        size_t length = c.length;
        normalize_buffer_bounds(&start, c.end, &length);
        EXPECT_EQ(start, c.want_start) << c.start << " " << c.end << " " << c.length;
        EXPECT_EQ(length, c.want_count) << c.start << " " << c.end << " " << c.length;
    }
}

TEST_F(ServicesTest, OuterHeapBeforeItExists) {
    // The checks run in a child process, where a failed expectation would not reach the parent, so
    // the result is carried out as the exit code. Before the heap exists, allocation fails,
    // freeing does nothing harmful and the largest free size is reported as 65536.
    EXPECT_EXIT(
        {
            bool ok = port_malloc(16, false) == nullptr &&
                      port_realloc(reinterpret_cast<void *>(0x1000), 8, false) == nullptr &&
                      port_heap_get_largest_free_size() == 65536;
            port_free(reinterpret_cast<void *>(0x1000));
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ServicesTest, OuterHeapBlocks) {
    outer_heap();
    EXPECT_EQ(port_malloc(0, false), nullptr);
    port_free(nullptr);
    size_t free_before = port_heap_get_largest_free_size();
    // Reallocating a null pointer allocates. Growing to 1 MiB then fails and must leave the old
    // block and its text alone, and reallocating to size 0 frees the block, which the restored
    // free size proves.
    char *a = static_cast<char *>(port_realloc(nullptr, 32, false));
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "kept", 5);
    EXPECT_EQ(port_realloc(a, 1024 * 1024, false), nullptr);
    EXPECT_STREQ(a, "kept");
    EXPECT_EQ(port_realloc(a, 0, false), nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), free_before);
}

// One call frees a pointer from either heap and ignores None. The outer block is checked by the
// largest free size, the collector's block by its used count falling by exactly 64.
TEST_F(ServicesTest, FreeOnEitherHeap) {
    outer_heap();
    size_t free_before = port_heap_get_largest_free_size();
    tarnwick_free_obj(ko_const_none);
    void *outer = port_malloc(4096, false);
    tarnwick_free_obj(KO_OBJ_FROM_PTR(outer));
    EXPECT_EQ(port_heap_get_largest_free_size(), free_before);
    void *block = m_malloc(64);
    gc_info_t before;
    gc_info(&before);
    tarnwick_free_obj(KO_OBJ_FROM_PTR(block));
    gc_info_t after;
    gc_info(&after);
    EXPECT_EQ(before.used - after.used, 64u);
}

TEST_F(ServicesTest, NextCodeRecordIsOneBlock) {
    outer_heap();
    supervisor_set_next_code(SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, "code2.py", 8, "/lib", 4);
    supervisor_next_code_info_t *info = next_code_configuration;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->options, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    EXPECT_STREQ(info->filename, "code2.py");
    // The name starts right behind the struct and the directory right behind the name: 8
    // characters of "code2.py" and a terminator put it at offset 9. The strings therefore live
    // exactly as long as the record. The later checks read next_code_configuration afresh, because
    // each set may replace the block.
    EXPECT_EQ(info->filename, reinterpret_cast<char *>(info + 1));
    EXPECT_STREQ(info->working_directory, "/lib");
    EXPECT_EQ(info->working_directory, info->filename + 9);
    // An empty directory is no directory; no options and no name is no record.
    supervisor_set_next_code(SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, "", 0, "", 0);
    EXPECT_EQ(next_code_configuration->working_directory, nullptr);
    EXPECT_STREQ(next_code_configuration->filename, "");
    supervisor_set_next_code(0, "", 0, nullptr, 0);
    EXPECT_EQ(next_code_configuration, nullptr);
}

// The counter starts at 0x1fff0000, which is 65536 ms short of 2^29, so a wrap shows up about 65
// seconds after start. At 65535 ms it reads 0x1fffffff, and at 65536 ms it is 0.
TEST_F(ServicesTest, TicksMsWrapsAtTwoToThe29) {
    ko_obj_t fun = ko_load_attr(KO_OBJ_FROM_PTR(&supervisor_module), KO_QSTR_ticks_ms);
    struct {
        uint64_t ms;
        ko_int_t want;
    } cases[] = {{0, 0x1fff0000}, {65535, 0x1fffffff}, {65536, 0}, {65537, 1}};
    for (auto c : cases) {
        // The raw-tick count whose milliseconds are c.ms.
        fake.uptime = (c.ms * 1024 + 999) / 1000 * 32;
        EXPECT_EQ(ko_call_function_0(fun), ko_obj_new_small_int(c.want)) << c.ms;
    }
}

}  // namespace
