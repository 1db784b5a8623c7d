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

args_struct_t echo_args[] = {
    {false, false, false, "echo-count", "count", 'i', &echo_count, nullptr,
     "Exit after echoing this many bytes. Example: --echo-count=5"},
    ARG_TABLE_ENDMARKER,
};

void register_echo_args() { native_add_command_line_opts(echo_args); }
NATIVE_TASK(register_echo_args, PRE_BOOT_1, 1);

K_MSGQ_DEFINE(rx_queue, 1, 64, 1);

void on_rx(const device *dev, void *) {
  if (!uart_irq_update(dev) || !uart_irq_rx_ready(dev)) return;
  uint8_t c;
  while (uart_fifo_read(dev, &c, 1) == 1) k_msgq_put(&rx_queue, &c, K_NO_WAIT);
}

} // namespace

extern "C" int tw_firmware_main(void) {
  const device *uart = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
  uart_irq_callback_user_data_set(uart, on_rx, nullptr);
  uart_irq_rx_enable(uart);
  for (int32_t n = 0; n < echo_count; n++) {
    uint8_t c;
    k_msgq_get(&rx_queue, &c, K_FOREVER);
    uart_poll_out(uart, c);
  }
  printk("echo: %d bytes at %lld ticks\n", int(echo_count), (long long)k_uptime_ticks());
  posix_exit(0);
}
