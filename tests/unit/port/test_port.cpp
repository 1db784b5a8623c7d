// The port layer on the simulated board, in virtual time: the main thread's sleep and its wake-up
// requests, the raw ticks, the tick timer, the run limit, the stack bounds, and the console UART's
// receive rule.
#include <cmdline.h>
#include <posix_native_task.h>
#include <tw/sim.h>
#include <tw/uart_model.h>
#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include <string>

#include "core_fixture.h"
#include "common-hal/busio/UART.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

// The firmware's entry and its run loop are not run here, and no run is under way.
int tarnwick_main(void) {
    return 0;
}

bool vm_is_running(void) {
    return false;
}

void supervisor_execution_status(void) {}

namespace {

uint64_t kernel_ticks() {
    return static_cast<uint64_t>(k_uptime_ticks());
}

class PortTest : public CoreTest {
public:
    void SetUp() override {
        CoreTest::SetUp();
        ko_init();
        tw_sim_reset();
        tw_sim_set_realtime(false);
        port_init();
        ko_hal_set_interrupt_char(-1);
        // Wake requests left by an earlier test end here.
        port_interrupt_after_ticks(0);
        port_idle_until_interrupt();
    }
    void TearDown() override {
        port_disable_tick();
        ko_hal_set_interrupt_char(-1);
        background_callback_reset();
        tw_sim_reset();
        CoreTest::TearDown();
    }
};

// Posts a wake request at a simulated time, as an interrupt handler would.
struct WakeAt {
    k_timer timer;
    void start(uint64_t ticks) {
        k_timer_init(
            &timer, [](k_timer *) { port_wake_main_task(); }, nullptr);
        k_timer_start(&timer, K_TICKS(ticks), K_NO_WAIT);
    }
};

TEST_F(PortTest, WakeUpRequestsEndTheIdleAtTheEarliest) {
    port_interrupt_after_ticks(200000);
    uint64_t start = kernel_ticks();
    port_idle_until_interrupt();
    EXPECT_EQ(kernel_ticks() - start, 6400000u);

    start = kernel_ticks();
    port_interrupt_after_ticks(0);
    port_idle_until_interrupt();
    EXPECT_EQ(kernel_ticks(), start);

    start = kernel_ticks();
    port_interrupt_after_ticks(50);
    port_interrupt_after_ticks(10);
    port_interrupt_after_ticks(30);
    port_idle_until_interrupt();
    EXPECT_EQ(kernel_ticks() - start, 320u);
    // Without a fresh request the idle waits for a wake request alone.
    WakeAt wake;
    wake.start(5000);
    start = kernel_ticks();
    port_idle_until_interrupt();
    EXPECT_GE(kernel_ticks() - start, 5000u);
    EXPECT_LT(kernel_ticks() - start, 5040u);
}

TEST_F(PortTest, WakeRequestPostedBeforeTheIdleEndsItOnce) {
    port_wake_main_task();
    uint64_t start = kernel_ticks();
    port_idle_until_interrupt();
    EXPECT_EQ(kernel_ticks(), start);
    WakeAt wake;
    wake.start(700);
    port_idle_until_interrupt();
    EXPECT_GE(kernel_ticks() - start, 700u);
}

TEST_F(PortTest, RawTicksAndTheTickTimer) {
    uint64_t before = tw_sim_now();
    uint8_t sub = 99;
    uint64_t raw = port_get_raw_ticks(&sub);
    EXPECT_EQ(tw_sim_now() - before, 100 * TW_TIME_PER_US);
    EXPECT_EQ(raw, kernel_ticks() / 32);
    EXPECT_EQ(sub, kernel_ticks() % 32);

    port_enable_tick();
    k_busy_wait(10000);  // 10 ms: ten ticks of 1/1024 s queue the background tick once
    EXPECT_TRUE(background_callback_pending());
    port_disable_tick();
    background_callback_run_all();
    k_busy_wait(10000);
    EXPECT_FALSE(background_callback_pending());
}

TEST_F(PortTest, StackBoundsAndPriority) {
    EXPECT_EQ(k_thread_priority_get(k_current_get()), 14);
    const _thread_stack_info &info = k_current_get()->stack_info;
    char *top = reinterpret_cast<char *>(port_stack_get_top());
    char *limit = reinterpret_cast<char *>(port_stack_get_limit());
    EXPECT_EQ(static_cast<size_t>(top - limit), info.size - info.delta);
    char here;
    EXPECT_TRUE(&here > limit && &here < top);
}

TEST_F(PortTest, RunLimitEndsTheProcessAtTheThirdReset) {
    tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_1);
    char prog[] = "tarnwick", opt[] = "--vm-runs=2";
    char *argv[] = {prog, opt};
    ASSERT_EQ(tw_cmdline_parse(2, argv, stdout, stderr), 0);
    EXPECT_EXIT(
        {
            reset_port();
            reset_port();
            std::fprintf(stderr, "two resets\n");
            reset_port();
            std::fprintf(stderr, "not reached\n");
        },
        testing::ExitedWithCode(0), "two resets\nposix: exiting after 2 VM runs\n$");
}

// The console UART over the board's UART model.
class UartTest : public PortTest {
public:
    void SetUp() override {
        PortTest::SetUp();
        uart.base.type = &busio_uart_type;
        common_hal_busio_uart_construct_from_device(&uart, dev, sizeof(storage), storage);
    }
    // Lets the line deliver what it holds (100 bytes take 8.7 ms at 115200 baud).
    static void let_bytes_arrive() { k_busy_wait(20000); }
    std::string read_all() {
        std::string s;
        uint8_t c;
        while (common_hal_busio_uart_rx_characters_available(&uart) > 0 &&
               common_hal_busio_uart_read(&uart, &c, 1, nullptr)) {
            s += static_cast<char>(c);
            let_bytes_arrive();
        }
        return s;
    }

    const device *dev = DEVICE_DT_GET(DT_NODELABEL(uart0));
    busio_uart_obj_t uart{};
    uint8_t storage[64];
};

std::string bytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += static_cast<char>('0' + i % 64);
    }
    return s;
}

TEST_F(UartTest, WhileNoCodeRunsAFullQueueHoldsBytesBack) {
    std::string sent = bytes(100);
    tw_uart_inject(dev, sent.data(), sent.size());
    let_bytes_arrive();
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 64u);
    EXPECT_TRUE(uart.rx_held);
    EXPECT_GT(tw_uart_line_pending(dev), 0u);
    EXPECT_EQ(read_all(), sent);
}

TEST_F(UartTest, WhileCodeRunsAFullQueueDropsUntilARead) {
    ko_hal_set_interrupt_char(3);
    std::string sent = bytes(100);
    tw_uart_inject(dev, sent.data(), sent.size());
    let_bytes_arrive();
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 64u);
    EXPECT_TRUE(uart.rx_paused);
    uint8_t c;
    ASSERT_EQ(common_hal_busio_uart_read(&uart, &c, 1, nullptr), 1u);
    EXPECT_FALSE(uart.rx_paused);
    tw_uart_inject(dev, "x", 1);
    let_bytes_arrive();
    EXPECT_EQ(read_all(), sent.substr(1, 63) + "x");
}

TEST_F(UartTest, CtrlCEmptiesTheQueueAndEndsThePause) {
    ko_hal_set_interrupt_char(3);
    std::string sent = bytes(80) + "\x03";
    tw_uart_inject(dev, sent.data(), sent.size());
    let_bytes_arrive();
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 0u);
    EXPECT_FALSE(uart.rx_paused);
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception)));
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
    tw_uart_inject(dev, "ok", 2);
    let_bytes_arrive();
    EXPECT_EQ(read_all(), "ok");
    // While no code runs CTRL-C is a byte like any other.
    ko_hal_set_interrupt_char(-1);
    tw_uart_inject(dev, "\x03", 1);
    let_bytes_arrive();
    EXPECT_EQ(read_all(), "\x03");
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_NULL);
}

TEST_F(UartTest, CodeStartingTakesReceivingBackUp) {
    std::string sent = bytes(70) + "\x03";
    tw_uart_inject(dev, sent.data(), sent.size());
    let_bytes_arrive();
    EXPECT_TRUE(uart.rx_held);
    ko_hal_set_interrupt_char(3);
    common_hal_busio_uart_interrupt_char_changed(&uart);  // the console's own object gets this call
    k_yield();
    let_bytes_arrive();
    // The held bytes came in and were dropped, and the CTRL-C among them was seen.
    EXPECT_FALSE(uart.rx_held);
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 0u);
    EXPECT_EQ(KO_STATE_THREAD(ko_pending_exception), KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception)));
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
}

TEST_F(UartTest, ReceivedBytesWakeTheMainThread) {
    uint64_t start = kernel_ticks();
    tw_uart_inject(dev, "k", 1);
    port_idle_until_interrupt();
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 1u);
    EXPECT_LT(kernel_ticks() - start, 10u);
}

}  // namespace
