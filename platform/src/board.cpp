// The simulated board: its options, start-up tasks, model reset and the exit path.
#include <tw/board.h>
#include <tw/entropy_model.h>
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
#include <stdlib.h>
#include <unistd.h>

#include "board_internal.h"

extern "C" {
extern const tw_native_task __start_tw_native_tasks[] __attribute__((weak));
extern const tw_native_task __stop_tw_native_tasks[] __attribute__((weak));
extern const tw_model_reset_t __start_tw_model_resets[] __attribute__((weak));
extern const tw_model_reset_t __stop_tw_model_resets[] __attribute__((weak));
}

const char *tw_board_flash_path = "flash.bin"; // across runs: set once from the command line

namespace {

bool realtime_ = true;     // across runs: set once from the command line
bool uart_pty_;            // across runs: set once from the command line
double stop_at_s_;         // across runs: set once from the command line
const char *stop_at_text_; // as given, null when not given; across runs: set once from the command line
bool exiting_;             // across runs: once set, the process is ending

// --flash-fault=OPS:OFFSET:COUNT, OPS any of r, w, e (read, write, erase).
void add_flash_fault(char *arg, int offset) {
  const char *v = arg + offset;
  unsigned ops = 0;
  for (; *v && *v != ':'; v++) {
    unsigned op = *v == 'r' ? TW_FLASH_OP_READ : *v == 'w' ? TW_FLASH_OP_WRITE : *v == 'e' ? TW_FLASH_OP_ERASE : 0;
    if (!op) {
      ops = 0;
      break;
    }
    ops |= op;
  }
  char *end = nullptr;
  unsigned long where = 0, count = 0;
  bool ok = ops != 0 && *v == ':';
  if (ok) {
    where = strtoul(v + 1, &end, 0);
    ok = end != v + 1 && *end == ':' && where < TW_FLASH_SIZE;
  }
  if (ok) {
    const char *c = end + 1;
    count = strtoul(c, &end, 0);
    ok = end != c && *end == '\0' && count > 0 && count <= UINT32_MAX;
  }
  if (!ok || tw_flash_inject_fault(ops, uint32_t(where), uint32_t(count), 0) != 0) {
    fprintf(stderr, "bad value '%s' for option --flash-fault: OPS:OFFSET:COUNT, OPS of r, w, e\n", arg + offset);
    _exit(1);
  }
}

void set_rt(char *, int) {
  realtime_ = true;
}
void set_no_rt(char *, int) {
  realtime_ = false;
}
void note_stop_at(char *arg, int offset) {
  stop_at_text_ = arg + offset;
}

// Across runs: registered once with the command line.
args_struct_t board_args_[] = {
    {false, false, false, "flash", "path", 's', &tw_board_flash_path, nullptr,
     "File that holds the board's 1 MiB flash, created erased on first boot. Default: flash.bin in the current folder"},
    {false, false, true, "rt", nullptr, 0, nullptr, set_rt,
     "Pace idle waits to the host clock, so a sleep lasts as long as it says (the default)"},
    {false, false, true, "no-rt", nullptr, 0, nullptr, set_no_rt,
     "Let idle waits end at once: run as fast as possible"},
    {false, false, true, "uart-pty", nullptr, 0, &uart_pty_, nullptr,
     "Attach the console UART to a new pseudo-terminal and print its name"},
    {false, false, false, "seed", "seed", 'u', &tw_board_seed, nullptr, "Seed of the random source. Default: 24301"},
    {false, false, false, "device-id", "id", 'u', &tw_board_device_id, nullptr,
     "The board's 4-byte device id. Default: 0x5340c0de"},
    {true, false, false, "flash-fault", "ops:offset:count", 's', nullptr, add_flash_fault,
     "Make the next COUNT flash operations of the kinds in OPS (r read, w write, e erase) whose range covers OFFSET fail; may be given several times"},
    {false, false, false, "stop-at", "seconds", 'd', &stop_at_s_, note_stop_at,
     "End the process when simulated time reaches this many seconds"},
    ARG_TABLE_ENDMARKER,
};

} // namespace

void tw_board_register_options() {
  stop_at_text_ = nullptr;
  native_add_command_line_opts(board_args_);
}

int tw_board_apply_options() {
  if (stop_at_text_) {
    // Simulated time counts to about 2.88e8 s.
    if (!(stop_at_s_ >= 0 && stop_at_s_ * double(TW_TIME_PER_S) < double(TW_TIME_NEVER))) {
      tw_cmdline_bad_value(stderr, "stop-at", stop_at_text_);
      return -1;
    }
    tw_sim_set_stop_at(tw_time_t(stop_at_s_ * double(TW_TIME_PER_S)));
  }
  tw_sim_set_realtime(realtime_);
  tw_entropy_model_reset();
  return 0;
}

bool tw_board_uart_pty() {
  return uart_pty_;
}

void tw_board_reset_models() {
  for (tw_model_reset_t const *r = __start_tw_model_resets; r && r < __stop_tw_model_resets; r++) (*r)();
}

extern "C" {

void tw_native_tasks_run(int level) {
  const tw_native_task *begin = __start_tw_native_tasks, *end = __stop_tw_native_tasks;
  if (!begin || !end) return;
  // Few tasks: run the lowest priority not yet run, again and again.
  int last = -2147483647 - 1;
  bool first = true;
  for (;;) {
    const tw_native_task *best = nullptr;
    for (const tw_native_task *t = begin; t < end; t++)
      if (t->level == level && (first || t->prio > last) && (!best || t->prio < best->prio)) best = t;
    if (!best) return;
    for (const tw_native_task *t = begin; t < end; t++)
      if (t->level == level && t->prio == best->prio && t->fn) t->fn();
    last = best->prio;
    first = false;
  }
}

void posix_exit(int exit_code) {
  if (!exiting_) {
    exiting_ = true;
    tw_native_tasks_run(TW_TASK_LEVEL_ON_EXIT);
  }
  tw_flash_close();
  tw_uart_drain_host();
  tw_uart_restore_terminal();
  fflush(nullptr);
  _exit(exit_code);
}

} // extern "C"
