// The power switch: host threads press it, the firmware's thread takes the interrupt.
#include <tw/power.h>
#include <tw/sim.h>
#include <tw/uart_model.h>

#include <atomic>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "board_internal.h"

namespace {

std::atomic<int> presses_{0};                          // across runs; tw_power_model_reset restores it
std::atomic<tw_power_off_handler_t> handler_{nullptr}; // across runs: the process
bool raised_;                                          // across runs; tw_power_model_reset restores it

void power_isr(void *) {
  if (tw_power_off_handler_t h = handler_.load()) h();
}

// On the firmware's thread at an interrupt point, after a kick.
void power_poll() {
  if (presses_.load() > 0 && !raised_) {
    raised_ = true;
    tw_irq_raise(TW_IRQ_POWER);
  }
}

// A press that cannot go to the firmware ends the process: as the signal that pressed it would,
// or with status 0 for the exit key. The terminal is put back first.
void press(int sig) {
  if (presses_.fetch_add(1) == 0 && handler_.load() != nullptr) {
    tw_sim_host_kick();
    return;
  }
  tw_uart_restore_terminal();
  if (sig == 0) _exit(0);
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void *signal_main(void *arg) {
  sigset_t *set = static_cast<sigset_t *>(arg);
  for (;;) {
    int sig = 0;
    if (sigwait(set, &sig) == 0) press(sig);
  }
  return nullptr;
}

void tw_power_model_reset() {
  presses_.store(0);
  raised_ = false;
  tw_irq_connect(TW_IRQ_POWER, power_isr, nullptr, nullptr);
  tw_sim_add_host_poll(power_poll);
}
TW_MODEL_RESET(tw_power_model_reset);

} // namespace

void tw_power_watch_signals() {
  static sigset_t set; // across runs: the process
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Every thread started later inherits the mask; only the watcher takes these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, signal_main, &set) == 0) pthread_detach(thread);
}

extern "C" {

void tw_power_off_connect(tw_power_off_handler_t handler) {
  handler_.store(handler);
}

void tw_power_press(void) {
  press(0);
}

} // extern "C"
