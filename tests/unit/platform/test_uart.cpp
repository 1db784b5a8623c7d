// The console UART model: line rate, the receive interrupt, flow at a full FIFO, output, host input.
#include "fixture.h"

#include <tw/uart_model.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Checks a simulated serial port from both ends: injected bytes come out through the driver calls,
// and written bytes come out through tw_uart_take_output or a host pipe. Injected bytes move as
// simulated time passes, so the tests advance it with k_busy_wait or a timed queue read. The
// fixture's handler moves bytes from the FIFO to a queue and stamps each arrival; tests judge
// timing by the stamps and content by the queue.
const device *const uart = DEVICE_DT_GET(DT_NODELABEL(uart0));

// The console's receive path: the interrupt drains the FIFO into a queue, dropping on a full queue.
struct Console {
    k_msgq q;
    char buf[64];
    std::vector<uint64_t> arrival_ns;
    uint32_t dropped = 0;
};

// Runs as the interrupt handler, so the put may not wait. The stamp is taken before the put, so
// arrival_ns counts dropped bytes too.
void console_cb(const device *dev, void *user_data) {
    Console *c = static_cast<Console *>(user_data);
    if (!uart_irq_update(dev) || !uart_irq_rx_ready(dev)) return;
    uint8_t byte;
    while (uart_fifo_read(dev, &byte, 1) == 1) {
        c->arrival_ns.push_back(tw_sim_now() / TW_TIME_PER_NS);
        if (k_msgq_put(&c->q, &byte, K_NO_WAIT) != 0) c->dropped++;
    }
}

struct Uart : platformBoard {
    Console con;
    void SetUp() override {
        platformBoard::SetUp();
        // The queue and the callback are set up before receiving is enabled, because the handler
        // uses both from its first byte.
        k_msgq_init(&con.q, con.buf, 1, sizeof con.buf);
        ASSERT_EQ(uart_irq_callback_user_data_set(uart, console_cb, &con), 0);
        uart_irq_rx_enable(uart);
    }
    std::string drain() {
        std::string s;
        char c;
        while (k_msgq_get(&con.q, &c, K_NO_WAIT) == 0) s += c;
        return s;
    }
};
using platformUart = Uart;

TEST_F(platformUart, IsTheConsoleDevice) {
    EXPECT_STREQ(uart->name, "uart@8000");
    EXPECT_EQ(uart, DEVICE_DT_GET(DT_CHOSEN(zephyr_console)));
    EXPECT_EQ(uart, device_get_binding("uart@8000"));
    EXPECT_TRUE(device_is_ready(uart));
    uart_config cfg;
    ASSERT_EQ(uart_config_get(uart, &cfg), 0);
    EXPECT_EQ(cfg.baudrate, 115200u);
    EXPECT_EQ(cfg.data_bits, UART_CFG_DATA_BITS_8);
    EXPECT_EQ(cfg.parity, UART_CFG_PARITY_NONE);
}

TEST_F(platformUart, BytesArriveAtTheLineRateThroughTheInterrupt) {
    ASSERT_EQ(tw_uart_inject(uart, "0123456789", 10), 10u);
    // Short of the 86.8 us the first byte needs, so nothing may have arrived yet.
    k_busy_wait(80);
    EXPECT_TRUE(con.arrival_ns.empty());
    for (int i = 0; i < 100; i++) k_busy_wait(10);
    EXPECT_EQ(drain(), "0123456789");
    ASSERT_EQ(con.arrival_ns.size(), 10u);
    // 10 bits a byte at 115200 baud: 86805.6 ns each, handled at the first interrupt point after.
    for (size_t i = 0; i < 10; i++) {
        // Multiplying before dividing keeps the rounding from adding up: the tenth byte is due at
        // 868055 ns, not ten times 86805.
        uint64_t due = (i + 1) * 10 * 1000000000ULL / 115200;
        EXPECT_GE(con.arrival_ns[i], due) << i;
        EXPECT_LT(con.arrival_ns[i], due + 10000) << i;
    }
}

TEST_F(platformUart, TheInterruptWaitsWhileMaskedAndRunsAtTheUnlock) {
    tw_uart_inject(uart, "ab", 2);
    unsigned key = irq_lock();
    // Two bytes need about 174 us, so both are in before the unlock.
    k_busy_wait(1000);
    EXPECT_TRUE(con.arrival_ns.empty());
    irq_unlock(key);
    EXPECT_EQ(drain(), "ab");
}

TEST_F(platformUart, AFullFifoHoldsTheLineSoTheModelLosesNothing) {
    // With the receive interrupt off console_cb drains nothing, and polling is the only way out of
    // the FIFO.
    uart_irq_rx_disable(uart);
    std::string sent(200, 0);
    // All 200 values differ, so a lost, repeated or swapped byte shows in the comparison.
    for (size_t i = 0; i < sent.size(); i++) sent[i] = char(i);
    tw_uart_inject(uart, sent.data(), sent.size());
    // The whole string needs about 17.4 ms; what is still on the line after 100 ms is held there
    // by the full FIFO.
    k_busy_wait(100000);
    EXPECT_EQ(tw_uart_line_pending(uart), sent.size() - TW_UART_RX_FIFO_DEPTH);
    std::string got;
    while (got.size() < sent.size()) {
        unsigned char c;
        if (uart_poll_in(uart, &c) == 0) got += char(c);
        // Shorter than a byte's 86.8 us, so polling outpaces the line; a poll that finds nothing
        // just tries again.
        k_busy_wait(50);
    }
    EXPECT_EQ(got, sent);
    unsigned char none;
    EXPECT_EQ(uart_poll_in(uart, &none), -1);
}

TEST_F(platformUart, APasteOfKilobytesReachesAReaderThatKeepsUp) {
    std::string paste;
    for (int i = 0; i < 4096; i++) paste += char('a' + i % 26);
    tw_uart_inject(uart, paste.data(), paste.size());
    std::string got;
    char c;
    while (got.size() < paste.size() && k_msgq_get(&con.q, &c, K_MSEC(10)) == 0) got += c;
    EXPECT_EQ(got, paste);
    EXPECT_EQ(con.dropped, 0u);
    // About 355557 us in all; the tolerance is little more than one byte's time, so the line may
    // not pause between bytes.
    EXPECT_NEAR(double(us_now()), 4096 * 86.806, 100.0);
}

TEST_F(platformUart, AReaderTooSlowForTheLineOverflowsItsOwnQueue) {
    std::string paste(100, 'x');
    tw_uart_inject(uart, paste.data(), paste.size());
    k_busy_wait(20000);  // nobody reads: 64 queued, the rest dropped by the receiver
    EXPECT_EQ(k_msgq_num_used_get(&con.q), 64u);
    EXPECT_EQ(con.dropped, 36u);
    EXPECT_EQ(con.arrival_ns.size(), 100u);
}

TEST_F(platformUart, OutputIsWrittenAsItComes) {
    for (char c : std::string("hi\r\n")) uart_poll_out(uart, uint8_t(c));
    const uint8_t more[] = {1, 2, 3};
    EXPECT_EQ(uart_fifo_fill(uart, more, 3), 3);
    char out[16];
    // Four polled bytes and three from the fill come out as one stream in order, and taking them
    // empties the output.
    ASSERT_EQ(tw_uart_take_output(uart, out, sizeof out), 7u);
    EXPECT_EQ(std::string(out, 4), "hi\r\n");
    EXPECT_EQ(out[6], 3);
    EXPECT_EQ(tw_uart_take_output(uart, out, sizeof out), 0u);
}

TEST_F(platformUart, LineRateFollowsTheConfiguration) {
    // Start bit, 8 data bits, parity bit and 2 stop bits make 12 bits a byte.
    uart_config cfg = {9600, UART_CFG_PARITY_EVEN, UART_CFG_STOP_BITS_2, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE};
    ASSERT_EQ(uart_configure(uart, &cfg), 0);
    cfg.baudrate = 0;
    // The refused configuration must leave the 9600 baud one in force, which the timing below
    // shows.
    EXPECT_EQ(uart_configure(uart, &cfg), -EINVAL);
    tw_uart_inject(uart, "z", 1);
    k_busy_wait(1249);
    EXPECT_TRUE(con.arrival_ns.empty());
    k_busy_wait(1);  // 12 bits at 9600 baud: 1250 us
    EXPECT_EQ(drain(), "z");
}

TEST_F(platformUart, HostInputFromAPipeWakesAnIdleReader) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(tw_uart_attach_host(uart, in[0], out[1]), 0);
    // Idle waits now keep pace with the host clock; otherwise the 5 s time-outs could pass in
    // simulated time before the pipe's bytes are read.
    tw_sim_set_realtime(true);
    ASSERT_EQ(write(in[1], "ok", 2), 2);
    char c[2];
    ASSERT_EQ(k_msgq_get(&con.q, &c[0], K_SECONDS(5)), 0);
    ASSERT_EQ(k_msgq_get(&con.q, &c[1], K_SECONDS(5)), 0);
    EXPECT_EQ(std::string(c, 2), "ok");
    uart_poll_out(uart, '!');
    char back = 0;
    ASSERT_EQ(read(out[0], &back, 1), 1);
    EXPECT_EQ(back, '!');
    close(in[1]);  // the reader thread ends at the end of input
    close(out[0]);
}

}  // namespace
