// The simulated CPU: virtual time, the hardware event queue, interrupt lines and pacing.
#include <tw/sim.h>

#include <atomic>
#include <pthread.h>
#include <time.h>

#include <posix_board_if.h>
#include <zephyr/sys/printk.h>

#include "board_internal.h"

extern "C" {
uint32_t tw_sim_credit_; // across runs: the busy waits left on credit
bool tw_sim_kicked_;     // across runs: the process
}

namespace {

tw_time_t now_;      // across runs; tw_sim_reset restores it
uint64_t seq_;       // across runs; tw_sim_reset restores it
tw_sim_event *head_; // across runs; tw_sim_reset empties it

struct Line {
  tw_isr_t isr;
  tw_irq_level_t level;
  void *arg;
};
Line lines_[TW_IRQ_COUNT]; // across runs: the process
// Across runs: the process.
uint32_t level_lines_; // lines with a level source: only these are asked at an interrupt point
uint32_t asserted_;    // levels the models keep themselves; across runs, tw_sim_reset restores it
uint32_t pending_;     // across runs; tw_sim_reset restores it
bool masked_;          // across runs; tw_sim_reset restores it
bool in_isr_;          // across runs; tw_sim_reset restores it
uint32_t isr_count_;   // across runs; tw_sim_reset restores it

bool realtime_ = true;                           // across runs: set once at start-up
tw_time_t stop_at_ = TW_TIME_NEVER;              // across runs; tw_sim_reset restores it
tw_sim_gate_t gate_;                             // across runs: the process
tw_time_t gate_horizon_;                         // across runs: the process
std::atomic<void (*)(void)> kick_hook_{nullptr}; // across runs: the process
// The earlier of the first event and the stop: before it, a busy wait has nothing to fire.
tw_time_t quiet_until_ = TW_TIME_NEVER; // across runs; tw_sim_reset restores it

void requiet() {
  quiet_until_ = head_ && head_->when < stop_at_ ? head_->when : stop_at_;
}

// The busy waits on credit: how many were granted (the credit as it stood then) and their span.
uint32_t credit_granted_; // across runs: the process
tw_time_t credit_span_;   // across runs: the process

// Every use of the simulator that reads the clock or could change what a busy wait finds starts
// here: the waits taken on credit so far become time, and the credit ends.
void charge_credit() {
  if (credit_granted_ == 0) return;
  now_ += tw_time_t(credit_granted_ - tw_sim_credit_) * credit_span_;
  tw_sim_credit_ = credit_granted_ = 0;
}

// Host side: a kick flag set under host_mutex_ so that an idle wait never misses it.
pthread_mutex_t host_mutex_ = PTHREAD_MUTEX_INITIALIZER; // across runs: the process
pthread_cond_t host_cond_;                               // across runs: the process
pthread_once_t host_once_ = PTHREAD_ONCE_INIT;           // across runs: the process
std::atomic<int> sources_{0};                            // across runs: the process
constexpr int kMaxPolls = 8;
tw_host_poll_t polls_[kMaxPolls]; // across runs: the process
int poll_count_;                  // across runs: the process

bool kicked() {
  return __atomic_load_n(&tw_sim_kicked_, __ATOMIC_SEQ_CST);
}
bool kicked_relaxed() {
  return __atomic_load_n(&tw_sim_kicked_, __ATOMIC_RELAXED);
}

void init_cond() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&host_cond_, &attr);
  pthread_condattr_destroy(&attr);
}

uint64_t host_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

// Waits on the host until kicked or until the host clock reads deadline_ns (0: no limit).
// Returns whether a kick ended the wait.
bool host_wait(uint64_t deadline_ns) {
  pthread_once(&host_once_, init_cond);
  pthread_mutex_lock(&host_mutex_);
  while (!kicked()) {
    if (deadline_ns == 0) {
      pthread_cond_wait(&host_cond_, &host_mutex_);
      continue;
    }
    timespec ts;
    ts.tv_sec = time_t(deadline_ns / 1000000000ULL);
    ts.tv_nsec = long(deadline_ns % 1000000000ULL);
    if (pthread_cond_timedwait(&host_cond_, &host_mutex_, &ts) != 0 && host_ns() >= deadline_ns) break;
  }
  bool was_kicked = kicked();
  pthread_mutex_unlock(&host_mutex_);
  return was_kicked;
}

tw_sim_event *pop_due(tw_time_t limit) {
  tw_sim_event *ev = head_;
  if (!ev || ev->when > limit) return nullptr;
  head_ = ev->next;
  requiet();
  ev->next = nullptr;
  ev->queued = false;
  if (ev->when > now_) now_ = ev->when;
  return ev;
}

// Moves to reach, firing the first event due by then.
void advance_to(tw_time_t reach) {
  if (tw_sim_event *ev = pop_due(reach))
    ev->fire(ev);
  else if (reach > now_ && reach != TW_TIME_NEVER)
    now_ = reach;
}

void fire_due_now() {
  while (tw_sim_event *ev = pop_due(now_)) ev->fire(ev);
}

void deliver() {
  pending_ |= asserted_;
  for (uint32_t m = level_lines_; m; m &= m - 1) {
    unsigned i = unsigned(__builtin_ctz(m));
    if (lines_[i].level(lines_[i].arg)) pending_ |= 1u << i;
  }
  // A handler that keeps raising its own line would hold the CPU for ever; cap one point's work.
  for (int rounds = 0; pending_ && rounds < 10000; rounds++) {
    unsigned i = unsigned(__builtin_ctz(pending_));
    pending_ &= ~(1u << i);
    if (!lines_[i].isr) continue;
    in_isr_ = true;
    lines_[i].isr(lines_[i].arg);
    in_isr_ = false;
    isr_count_++;
  }
}

void check_stop() {
  if (now_ >= stop_at_) {
    printk("tw: simulated time limit reached at %llu us\n", (unsigned long long)(now_ / TW_TIME_PER_US));
    posix_exit(0);
  }
}

// Nothing is scheduled and no input can arrive: the board has done its work, and leaves.
[[noreturn]] void leave_done() {
  printk("tw: the board's work is done: nothing is scheduled and no input can arrive\n");
  posix_exit(0);
}

// Whether every queued event is a background one (and one at least is queued).
bool only_background_events() {
  if (!head_) return false;
  for (tw_sim_event *ev = head_; ev; ev = ev->next)
    if (!ev->background) return false;
  return true;
}

// Whether the firmware has waited long enough with no deadline and only background events queued:
// time for the work those events still bring (a display drawing what changed last) to be done,
// after which they bring none.
constexpr tw_time_t kSettle = 250 * TW_TIME_PER_MS;
tw_time_t endless_since_ = TW_TIME_NEVER; // across runs: the process

bool settled(tw_time_t deadline) {
  if (deadline != TW_TIME_NEVER || !only_background_events()) {
    endless_since_ = TW_TIME_NEVER;
    return false;
  }
  if (endless_since_ == TW_TIME_NEVER) endless_since_ = now_;
  return now_ - endless_since_ >= kSettle;
}

// One step of an idle wait towards target: waits on the host as pacing asks, then fires the
// first event due by the time reached, or moves time there. A wait that only background events
// would end, once settled (endless: nothing else is due and it has no deadline), is a wait for
// input.
void idle_step(tw_time_t target, bool endless) {
  if (kicked()) return;
  if (gate_) {
    tw_time_t granted = gate_(endless ? TW_TIME_NEVER : target, true);
    if (gate_) {
      advance_to(granted);
      return;
    }
    // The gate went away while waiting: go on as a board alone.
  }
  if (endless && !realtime_) {
    // Input ends it, or nothing: the ticks on the way would only spin the host.
    target = TW_TIME_NEVER;
  }
  tw_time_t reach = target;
  if (endless && sources_.load() == 0 && !kicked()) leave_done();
  if (target == TW_TIME_NEVER) {
    // The count before the kick: a reader that queues its last bytes and then ends has kicked by
    // the time its count is gone, so those bytes are taken rather than lost to the exit.
    if (sources_.load() == 0 && !kicked()) leave_done();
    uint64_t start = host_ns();
    host_wait(0);
    if (realtime_) now_ += (host_ns() - start) * TW_TIME_PER_NS;
    return;
  }
  if (realtime_ && target > now_) {
    uint64_t start = host_ns();
    uint64_t span_ns = (target - now_) / TW_TIME_PER_NS;
    if (host_wait(start + span_ns)) {
      uint64_t elapsed = (host_ns() - start) * TW_TIME_PER_NS;
      if (now_ + elapsed < target) reach = now_ + elapsed;
    }
  }
  advance_to(reach);
}

} // namespace

extern "C" {

tw_time_t tw_sim_now(void) {
  charge_credit();
  return now_;
}

void tw_sim_schedule(tw_sim_event *ev, tw_time_t when) {
  charge_credit();
  if (ev->queued) tw_sim_cancel(ev);
  ev->when = when < now_ ? now_ : when;
  ev->seq = seq_++;
  tw_sim_event **p = &head_;
  while (*p && (*p)->when <= ev->when) p = &(*p)->next;
  ev->next = *p;
  *p = ev;
  ev->queued = true;
  requiet();
}

// Found by address without reading the record, which may not be initialised yet.
void tw_sim_cancel(tw_sim_event *ev) {
  charge_credit();
  for (tw_sim_event **p = &head_; *p; p = &(*p)->next) {
    if (*p == ev) {
      *p = ev->next;
      requiet();
      break;
    }
  }
  ev->next = nullptr;
  ev->queued = false;
}

tw_time_t tw_sim_next_event_time(void) {
  return head_ ? head_->when : TW_TIME_NEVER;
}

void tw_sim_set_background(struct tw_sim_event *ev, bool background) {
  ev->background = background;
}

void tw_irq_connect(unsigned line, tw_isr_t isr, tw_irq_level_t level, void *arg) {
  if (line >= TW_IRQ_COUNT) return;
  charge_credit();
  lines_[line] = Line{isr, level, arg};
  if (level)
    level_lines_ |= 1u << line;
  else
    level_lines_ &= ~(1u << line);
}

void tw_irq_set_level(unsigned line, bool asserted) {
  if (line >= TW_IRQ_COUNT) return;
  charge_credit();
  if (asserted)
    asserted_ |= 1u << line;
  else
    asserted_ &= ~(1u << line);
}

void tw_irq_raise(unsigned line) {
  if (line >= TW_IRQ_COUNT) return;
  charge_credit();
  pending_ |= 1u << line;
}

unsigned int tw_irq_lock(void) {
  unsigned int key = masked_ ? 1 : 0;
  masked_ = true;
  return key;
}

void tw_irq_unlock(unsigned int key) {
  masked_ = key != 0;
  if (!masked_) tw_sim_interrupt_point();
}

bool tw_irq_masked(void) {
  return masked_;
}
bool tw_sim_in_isr(void) {
  return in_isr_;
}
uint32_t tw_sim_isr_count(void) {
  return isr_count_;
}

void tw_sim_interrupt_point(void) {
  charge_credit();
  // Nothing kicked, due, stopping or wanting service: the common case, kept cheap (every unmasking
  // and every called busy wait passes here).
  if (now_ < quiet_until_ && (masked_ || in_isr_ || !(pending_ | asserted_ | level_lines_)) && !kicked_relaxed())
    return;
  // A plain load first: the exchange is paid only when a host thread has kicked.
  if (kicked_relaxed() && __atomic_exchange_n(&tw_sim_kicked_, false, __ATOMIC_SEQ_CST))
    for (int i = 0; i < poll_count_; i++) polls_[i]();
  fire_due_now();
  check_stop();
  if (!masked_ && !in_isr_) deliver();
}

void tw_sim_busy_wait(tw_time_t span) {
  charge_credit();
  tw_time_t target = now_ + span < now_ ? TW_TIME_NEVER - 1 : now_ + span;
  for (;;) {
    tw_time_t reach = gate_ ? gate_(target, false) : target;
    // Nothing falls due meanwhile and nothing waits for service: time just moves on.
    if (reach < quiet_until_ && !(pending_ | asserted_ | level_lines_) && !kicked_relaxed()) {
      now_ = reach;
      if (reach >= target) return;
      continue;
    }
    while (tw_sim_event *ev = pop_due(reach)) {
      ev->fire(ev);
      tw_sim_interrupt_point();
    }
    if (reach > now_) now_ = reach;
    if (now_ >= target) break;
  }
  tw_sim_interrupt_point();
}

void tw_sim_credit_busy_waits(tw_time_t span) {
  charge_credit();
  if (span == 0 || (pending_ | asserted_ | level_lines_) || kicked_relaxed() || now_ >= quiet_until_) return;
  // Each wait must end before the first event (or the stop), as a called one must to pass quietly,
  // and by the gate's horizon, where a called one would have to ask.
  tw_time_t room = quiet_until_ - now_ - 1;
  if (gate_) {
    if (gate_horizon_ <= now_) return;
    if (gate_horizon_ - now_ < room) room = gate_horizon_ - now_;
  }
  tw_time_t waits = room / span;
  credit_granted_ = tw_sim_credit_ = waits < UINT32_MAX ? uint32_t(waits) : UINT32_MAX;
  credit_span_ = span;
}

void tw_sim_end_credit(void) {
  charge_credit();
}

bool tw_sim_idle_until(bool (*pred)(void *arg), void *arg, tw_time_t deadline) {
  charge_credit();
  if (in_isr_) return pred(arg);
  bool saved = masked_;
  masked_ = false; // a waiting thread gives the CPU to the handlers
  bool ok;
  for (;;) {
    tw_sim_interrupt_point();
    if ((ok = pred(arg)) || now_ >= deadline) break;
    tw_time_t next = tw_sim_next_event_time();
    idle_step(next < deadline ? next : deadline, settled(deadline));
  }
  masked_ = saved;
  return ok;
}

void tw_sim_set_realtime(bool rt) {
  realtime_ = rt;
}
bool tw_sim_realtime(void) {
  return realtime_;
}
void tw_sim_set_stop_at(tw_time_t when) {
  charge_credit();
  stop_at_ = when;
  requiet();
}

void tw_sim_add_host_poll(tw_host_poll_t poll) {
  for (int i = 0; i < poll_count_; i++)
    if (polls_[i] == poll) return;
  if (poll_count_ < kMaxPolls) polls_[poll_count_++] = poll;
}

void tw_sim_host_kick(void) {
  pthread_once(&host_once_, init_cond);
  pthread_mutex_lock(&host_mutex_);
  __atomic_store_n(&tw_sim_kicked_, true, __ATOMIC_SEQ_CST);
  pthread_cond_signal(&host_cond_);
  pthread_mutex_unlock(&host_mutex_);
  if (void (*hook)(void) = kick_hook_.load()) hook();
}

void tw_sim_set_gate(tw_sim_gate_t gate) {
  charge_credit();
  gate_ = gate;
  gate_horizon_ = 0;
}

void tw_sim_set_gate_horizon(tw_time_t local) {
  charge_credit();
  gate_horizon_ = local;
}
void tw_sim_set_kick_hook(void (*hook)(void)) {
  kick_hook_.store(hook);
}
int tw_sim_host_sources(void) {
  return sources_.load();
}

// A source that ends wakes an idle wait, which then finds out whether anything can still end it.
void tw_sim_host_source(int delta) {
  sources_.fetch_add(delta);
  tw_sim_host_kick();
}

void tw_sim_reset(void) {
  charge_credit();
  while (head_) tw_sim_cancel(head_);
  now_ = 0;
  endless_since_ = TW_TIME_NEVER;
  seq_ = 0;
  pending_ = 0;
  asserted_ = 0;
  masked_ = false;
  in_isr_ = false;
  isr_count_ = 0;
  stop_at_ = TW_TIME_NEVER;
  requiet();
  tw_board_reset_models();
}

} // extern "C"
