// A tiny program on the simulated board, without the firmware: it echoes console bytes and exits
// through posix_exit after the number of bytes given by --echo-count.
#include <cmdline.h>
#include <posix_board_if.h>
#include <posix_native_task.h>
#include <tw/board.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

namespace {

int32_t echo_count = 3;
int32_t echo_repeat = 1;
int32_t banner = 0;
int32_t stack_kib = 0;

args_struct_t echo_args[] = {
    {false, false, false, "echo-count", "count", 'i', &echo_count, nullptr,
     "Exit after echoing this many bytes. Example: --echo-count=5"},
    {false, false, false, "echo-repeat", "count", 'i', &echo_repeat, nullptr, "Echo each byte this many times"},
    {false, false, false, "banner", "bytes", 'i', &banner, nullptr, "Write this many bytes of output first"},
    {false, false, false, "stack", "KiB", 'i', &stack_kib, nullptr, "Use this much of the stack first"},
    ARG_TABLE_ENDMARKER,
};

void register_echo_args() {
    native_add_command_line_opts(echo_args);
}
NATIVE_TASK(register_echo_args, PRE_BOOT_1, 1);

K_MSGQ_DEFINE(rx_queue, 1, 64, 1);

void on_rx(const device *dev, void *) {
    if (!uart_irq_update(dev) || !uart_irq_rx_ready(dev)) return;
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) k_msgq_put(&rx_queue, &c, K_NO_WAIT);
}

// A KiB of stack a level, each frame read again after the deeper ones return.
__attribute__((noinline)) int use_stack(int kib) {
    volatile char frame[1000];
    frame[0] = 1;
    int below = kib > 1 ? use_stack(kib - 1) : 0;
    return below + frame[0];
}

}  // namespace

extern "C" int tw_firmware_main(void) {
    const device *uart = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
    if (stack_kib > 0) printk("echo: used %d KiB of stack\n", use_stack(stack_kib));
    for (int32_t i = 0; i < banner; i++) uart_poll_out(uart, uint8_t('0' + i % 10));
    if (banner > 0) printk("echo: banner of %d bytes written\n", int(banner));
    uart_irq_callback_user_data_set(uart, on_rx, nullptr);
    uart_irq_rx_enable(uart);
    for (int32_t n = 0; n < echo_count; n++) {
        uint8_t c;
        k_msgq_get(&rx_queue, &c, K_FOREVER);
        for (int32_t r = 0; r < echo_repeat; r++) uart_poll_out(uart, c);
    }
    printk("echo: %d bytes at %lld ticks\n", int(echo_count), (long long)k_uptime_ticks());
    posix_exit(0);
}
