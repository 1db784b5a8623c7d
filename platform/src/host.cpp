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

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "board_internal.h"

namespace {

// The firmware's stack sits above a no-access guard, so running off its end is a crash rather
// than a write over whatever lies below.
constexpr size_t kStackGuard = 64 * 1024;
uint8_t *main_stack_; // across runs: the process
// Where the crash handler runs when the stack is used up.
alignas(16) uint8_t signal_stack_[64 * 1024]; // across runs: the process

void on_fatal_signal(int sig) {
  tw_uart_restore_terminal();
  raise(sig); // the handler was reset: the signal ends the process once this returns
}

// Every signal whose default is to end the process puts the terminal back first.
// SIGINT, SIGTERM and SIGHUP press the power switch instead.
void install_signals() {
  signal(SIGPIPE, SIG_IGN);
  tw_power_watch_signals();
  const int sigs[] = {SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
                      SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  struct sigaction sa = {};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : sigs) sigaction(s, &sa, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaction(s, &sa, nullptr);
}

// A closed standard stream would give its number to the next file opened (the flash file would
// take the console's place). Each closed one is held by /dev/null opened the other way, so it
// still behaves as closed.
void hold_closed_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

uint8_t *map_stack() {
  void *base = mmap(nullptr, kStackGuard + TW_MAIN_STACK_SIZE, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED || mprotect(base, kStackGuard, PROT_NONE) != 0) return nullptr;
  return static_cast<uint8_t *>(base) + kStackGuard;
}

void *firmware_thread(void *) {
  stack_t alt = {};
  alt.ss_sp = signal_stack_;
  alt.ss_size = sizeof signal_stack_;
  sigaltstack(&alt, nullptr);
  // The C library keeps the thread's own records at the top of the stack it was given.
  uintptr_t start = uintptr_t(main_stack_);
  uintptr_t sp = uintptr_t(__builtin_frame_address(0));
  size_t delta = start + TW_MAIN_STACK_SIZE - ((sp + 15) & ~uintptr_t(15));
  tw_kernel_set_main_stack(start, TW_MAIN_STACK_SIZE, delta);
  tw_native_tasks_run(TW_TASK_LEVEL_FIRST_SLEEP);
  posix_exit(tw_firmware_main());
}

} // namespace

extern "C" {

__attribute__((weak)) int tw_firmware_main(void) {
  printk("tw: no firmware is linked into this board\n");
  return 1;
}

int tw_board_main(int argc, char **argv) {
  hold_closed_streams();
  tw_sim_reset();
  tw_board_register_options();
  tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_1);
  int parsed = tw_cmdline_parse(argc, argv, stdout, stderr);
  if (parsed == 0 && tw_board_apply_options() != 0) parsed = -1;
  if (parsed != 0) {
    fflush(nullptr);
    _exit(parsed > 0 ? 0 : 1);
  }
  tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_2);

  install_signals();
  if (tw_flash_open_file(tw_board_flash_path) != 0) posix_exit(1);
  const device *console = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
  int rc =
      tw_board_uart_pty() ? tw_uart_attach_pty(console) : tw_uart_attach_host(console, STDIN_FILENO, STDOUT_FILENO);
  if (rc != 0) {
    printk("console: cannot attach the UART (%d)\n", rc);
    posix_exit(1);
  }
  tw_native_tasks_run(TW_TASK_LEVEL_PRE_BOOT_3);

  main_stack_ = map_stack();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  if (!main_stack_ || pthread_attr_setstack(&attr, main_stack_, TW_MAIN_STACK_SIZE) != 0 ||
      pthread_create(&thread, &attr, firmware_thread, nullptr) != 0) {
    printk("cannot start the firmware's thread\n");
    posix_exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  posix_exit(0);
}

} // extern "C"
