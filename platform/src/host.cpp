// The host entry: sets the board up from the command line and runs the firmware on its own thread.
#include <tw/board.h>
#include <tw/flash_model.h>
#include <tw/sim.h>
#include <tw/uart_model.h>

#include <cmdline.h>
#include <posix_board_if.h>
#include <posix_native_task.h>
#include <zephyr/device.h>
#include <zephyr/sys/printk.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "board_internal.h"

namespace {

alignas(16) uint8_t main_stack_[TW_MAIN_STACK_SIZE];

void on_fatal_signal(int sig) {
  tw_uart_restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_signals() {
  signal(SIGPIPE, SIG_IGN);
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  for (int s : sigs) {
    struct sigaction sa = {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
  }
}

void *firmware_thread(void *) {
  // The C library keeps the thread's own records at the top of the stack it was given.
  uintptr_t start = uintptr_t(main_stack_);
  uintptr_t sp = uintptr_t(__builtin_frame_address(0));
  size_t delta = start + sizeof main_stack_ - ((sp + 15) & ~uintptr_t(15));
  tw_kernel_set_main_stack(start, sizeof main_stack_, delta);
  tw_native_tasks_run(TW_TASK_LEVEL_FIRST_SLEEP);
  posix_exit(tw_firmware_main());
}

} // namespace

extern "C" {

int tw_board_main(int argc, char **argv) {
  tw_sim_reset();
  tw_board_register_options();
  tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_1);
  int parsed = tw_cmdline_parse(argc, argv, stdout, stderr);
  if (parsed != 0) {
    fflush(nullptr);
    _exit(parsed > 0 ? 0 : 1);
  }
  tw_board_apply_options();
  tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_2);

  install_signals();
  if (tw_flash_open_file(tw_board_flash_path) != 0) posix_exit(1);
  const device *console = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
  int rc = tw_board_uart_pty() ? tw_uart_attach_pty(console) : tw_uart_attach_host(console, STDIN_FILENO, STDOUT_FILENO);
  if (rc != 0) {
    printk("console: cannot attach the UART (%d)\n", rc);
    posix_exit(1);
  }
  tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_3);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, main_stack_, sizeof main_stack_);
  pthread_t thread;
  if (pthread_create(&thread, &attr, firmware_thread, nullptr) != 0) {
    printk("cannot start the firmware's thread\n");
    posix_exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  posix_exit(0);
}

} // extern "C"
