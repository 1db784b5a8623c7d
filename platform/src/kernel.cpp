// The kernel services over the simulated CPU.
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

#include <posix_board_if.h>

#include "board_internal.h"

namespace {

// Kernel services for a single thread on simulated time. Calls that wait go through wait_for,
// which tests a condition and, where waiting is allowed, lets simulated time run until it holds or
// the deadline comes; as there is no second thread, handlers and simulation events have to bring
// the change. Timers pass from timer_fire, a simulation event, through the expired list to
// timer_isr, which runs their routines. The semaphore, mutex, event and queue calls just change
// fields, which the waiting conditions read.
k_thread main_thread_ = {{0, 0, 0}, 0, "main"}; // across runs; tw_kernel_reset restores its priority
int sched_lock_count_;                          // across runs; tw_kernel_reset restores it
k_timer *expired_head_;                         // across runs; tw_kernel_reset restores it
k_timer *expired_tail_;                         // across runs; tw_kernel_reset restores it

// Used when tw_kernel_set_main_stack has not been called: takes the bounds of the calling host
// thread. If they cannot be read the size stays 0, and the next k_current_get tries again.
void adopt_host_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void *addr = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  main_thread_.stack_info.start = uintptr_t(addr);
  main_thread_.stack_info.size = size;
  main_thread_.stack_info.delta = 0;
}

// Simulated time ends about 9.1 years after boot; a finite time-out beyond that ends there, where
// time stops, rather than never.
constexpr tw_time_t kHorizon = TW_TIME_NEVER - 1;

tw_time_t add_time(tw_time_t a, tw_time_t b) {
  // Comparing b with what is left keeps a + b from overflowing, and the first test keeps that
  // remainder from going below zero.
  return a >= kHorizon || b > kHorizon - a ? kHorizon : a + b;
}

tw_time_t ceil_tick(tw_time_t t) {
  // Rounds up to a tick boundary: if a tick were 100 units, 201 would become 300 and 200 would
  // stay. Times within a tick of the horizon go straight to it.
  return t > kHorizon - TW_TIME_PER_TICK ? kHorizon : (t + TW_TIME_PER_TICK - 1) / TW_TIME_PER_TICK * TW_TIME_PER_TICK;
}

tw_time_t ticks_to_time(k_ticks_t ticks) {
  // The limit is tested in ticks, before the multiplication, so that a huge count cannot overflow
  // it.
  return ticks >= k_ticks_t(kHorizon / TW_TIME_PER_TICK) ? kHorizon : tw_time_t(ticks) * TW_TIME_PER_TICK;
}

// The simulated time at which a time-out ends. A relative time-out counts whole ticks from the
// next tick boundary, so it never ends early.
tw_time_t deadline_of(k_timeout_t t) {
  if (t.ticks == K_TICKS_FOREVER) return TW_TIME_NEVER;
  tw_time_t now = tw_sim_now();
  if (t.ticks == 0) return now;
  // Halfway between ticks 10 and 11, a time-out of 3 ticks ends at tick 14.
  if (t.ticks > 0) return add_time(ceil_tick(now), ticks_to_time(t.ticks));
  // Counts below K_TICKS_FOREVER, which is -1, hold an absolute tick: -2 is tick 0 and -102 is
  // tick 100. That may already be past.
  return ticks_to_time(-2 - t.ticks);
}

// Calls that would wait behave as with K_NO_WAIT inside a handler.
bool no_wait(k_timeout_t t) {
  return K_TIMEOUT_EQ(t, K_NO_WAIT) || tw_sim_in_isr();
}

// The condition is tested before the time-out, so a call that may not wait still succeeds when it
// holds already. Callers that get false ask no_wait again to choose between the error for not
// waiting and the one for running out of time.
template <typename F>
bool wait_for(F &&cond, k_timeout_t timeout) {
  if (cond()) return true;
  if (no_wait(timeout)) return false;
  using Fn = std::remove_reference_t<F>;
  // The lambda captures nothing, so it can be passed as a plain function; cond travels as its
  // argument and stays alive in the caller during the wait.
  return tw_sim_idle_until([](void *arg) { return (*static_cast<Fn *>(arg))(); }, &cond, deadline_of(timeout));
}

void timer_fire(tw_sim_event *ev) {
  k_timer *t = CONTAINER_OF(ev, k_timer, ev);
  // A timer that fires again before timer_isr has run is counted here and not linked twice, so its
  // expiries add up under one list entry.
  t->pending++;
  if (!t->in_expired) {
    t->in_expired = true;
    t->expired_next = nullptr;
    if (expired_tail_)
      expired_tail_->expired_next = t;
    else
      expired_head_ = t;
    expired_tail_ = t;
  }
  // Counted from the planned time and not from the present one, so the period does not drift. An
  // expiry that would reach the horizon is not scheduled, and the timer ends there.
  tw_time_t next = add_time(ev->when, t->period);
  if (t->period && next < kHorizon)
    tw_sim_schedule(&t->ev, next);
  else
    t->running = false;
  tw_irq_raise(TW_IRQ_TIMER);
}

// Found by address, so that a record never initialised can be looked for too.
void unlink_expired(k_timer *t) {
  k_timer **p = &expired_head_;
  k_timer *prev = nullptr;
  while (*p && *p != t) {
    prev = *p;
    p = &(*p)->expired_next;
  }
  if (!*p) return;
  *p = t->expired_next;
  // If the last entry goes, the tail must move back to the one before it, or to null when the list
  // is now empty.
  if (expired_tail_ == t) expired_tail_ = prev;
  t->in_expired = false;
  t->expired_next = nullptr;
  // Expiries not yet handled are dropped too, so a stopped or restarted timer does not run its
  // routine for them.
  t->pending = 0;
}

// The system timer's handler: expiry routines in the order their expiries happened.
void timer_isr(void *) {
  while (k_timer *t = expired_head_) {
    // The entry is unlinked and its count cleared before any routine runs, so a routine may
    // restart its own timer and a new expiry can link it again.
    expired_head_ = t->expired_next;
    if (!expired_head_) expired_tail_ = nullptr;
    t->in_expired = false;
    t->expired_next = nullptr;
    uint32_t n = t->pending;
    t->pending = 0;
    for (uint32_t i = 0; i < n; i++) {
      t->status++;
      if (t->expiry_fn) t->expiry_fn(t);
      // A one-shot timer is not running at this point either, but it has just the one expiry.
      if (!t->running) break; // stopped from its own routine
    }
  }
}

} // namespace

static void tw_kernel_reset() {
  expired_head_ = expired_tail_ = nullptr;
  sched_lock_count_ = 0;
  main_thread_.prio = 0;
  tw_irq_connect(TW_IRQ_TIMER, timer_isr, nullptr, nullptr);
}
TW_MODEL_RESET(tw_kernel_reset);

void tw_kernel_set_main_stack(uintptr_t start, size_t size, size_t delta) {
  main_thread_.stack_info.start = start;
  main_thread_.stack_info.size = size;
  main_thread_.stack_info.delta = delta;
}

extern "C" {

// Threads

k_tid_t k_current_get(void) {
  if (main_thread_.stack_info.size == 0) adopt_host_stack();
  return &main_thread_;
}
void k_thread_priority_set(k_tid_t thread, int prio) {
  if (thread) thread->prio = prio;
}
int k_thread_priority_get(k_tid_t thread) {
  return thread ? thread->prio : 0;
}
void k_yield(void) {
  tw_sim_interrupt_point();
}
void k_sched_lock(void) {
  sched_lock_count_++;
}
void k_sched_unlock(void) {
  if (sched_lock_count_ > 0) sched_lock_count_--;
}
bool k_is_in_isr(void) {
  return tw_sim_in_isr();
}

// Time

int64_t k_uptime_ticks(void) {
  return int64_t(tw_sim_now() / TW_TIME_PER_TICK);
}
int64_t k_uptime_get(void) {
  return int64_t(tw_sim_now() / TW_TIME_PER_MS);
}

// 0 stands for a time already past and UINT64_MAX for never. At tick 500 a time-out of 20 gives
// 520; sys_timepoint_timeout turns that into 5 ticks at tick 515 and into K_NO_WAIT from tick 520
// on.
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
  if (timeout.ticks == K_TICKS_FOREVER) return k_timepoint_t{UINT64_MAX};
  if (timeout.ticks == 0) return k_timepoint_t{0};
  if (timeout.ticks > 0) return k_timepoint_t{uint64_t(k_uptime_ticks()) + uint64_t(timeout.ticks)};
  return k_timepoint_t{uint64_t(-2 - timeout.ticks)};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
  if (timepoint.tick == UINT64_MAX) return K_FOREVER;
  uint64_t now = uint64_t(k_uptime_ticks());
  if (timepoint.tick <= now) return K_NO_WAIT;
  return K_TICKS(k_ticks_t(timepoint.tick - now));
}


void k_cpu_idle(void) {
  // The wait ends when this count has changed, so any handler that runs ends it, whatever its
  // source.
  uint32_t seen = tw_sim_isr_count();
  tw_sim_idle_until([](void *arg) { return tw_sim_isr_count() != *static_cast<uint32_t *>(arg); }, &seen,
                    TW_TIME_NEVER);
}

void k_cpu_atomic_idle(unsigned int key) {
  k_cpu_idle();
  tw_irq_unlock(key);
}

int32_t k_sleep(k_timeout_t timeout) {
  if (no_wait(timeout)) {
    k_yield();
    return 0;
  }
  // The condition is false every time, so the deadline alone ends the sleep.
  tw_sim_idle_until([](void *) { return false; }, nullptr, deadline_of(timeout));
  return 0;
}
int32_t k_msleep(int32_t ms) {
  return k_sleep(K_MSEC(ms < 0 ? 0 : ms));
}
int32_t k_usleep(int32_t us) {
  return k_sleep(K_USEC(us < 0 ? 0 : us));
}

// Timers

// The record may hold anything yet: the queues are searched for it without reading it.
void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
  tw_sim_cancel(&timer->ev);
  unlink_expired(timer);
  // Must come after the two removals: clearing the links first would cut off whatever follows this
  // timer in the expired list.
  memset(timer, 0, sizeof *timer);
  timer->expiry_fn = expiry_fn;
  timer->stop_fn = stop_fn;
}

// Starting again discards the earlier run with its status and unhandled expiries, without calling
// the stop routine. A duration of K_FOREVER leaves the timer stopped.
void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
  tw_sim_cancel(&timer->ev);
  unlink_expired(timer);
  timer->running = false;
  timer->status = 0;
  if (K_TIMEOUT_EQ(duration, K_FOREVER)) return;
  timer->ev.fire = timer_fire;
  tw_irq_connect(TW_IRQ_TIMER, timer_isr, nullptr, nullptr);
  // A period of K_NO_WAIT or K_FOREVER makes a one-shot timer, as neither has a positive tick
  // count.
  timer->period = period.ticks > 0 ? ticks_to_time(period.ticks) : 0;
  timer->running = true;
  tw_sim_schedule(&timer->ev, deadline_of(duration));
}

void k_timer_stop(k_timer *timer) {
  // Read before it is cleared below. A one-shot timer that has fired is no longer running, so
  // stopping it does not call the stop routine.
  bool active = timer->running;
  tw_sim_cancel(&timer->ev);
  unlink_expired(timer);
  timer->running = false;
  if (active && timer->stop_fn) timer->stop_fn(timer);
}

uint32_t k_timer_status_get(k_timer *timer) {
  uint32_t s = timer->status;
  timer->status = 0;
  return s;
}

k_ticks_t k_timer_remaining_ticks(const k_timer *timer) {
  if (!timer->ev.queued) return 0;
  // Rounded down: two and a half ticks give 2, and less than one tick gives 0 although the timer
  // is still queued.
  return k_ticks_t((timer->ev.when - tw_sim_now()) / TW_TIME_PER_TICK);
}

// Semaphores

int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit) {
  if (limit == 0 || initial_count > limit) return -EINVAL;
  sem->count = initial_count;
  sem->limit = limit;
  return 0;
}

int k_sem_take(k_sem *sem, k_timeout_t timeout) {
  if (!wait_for([sem] { return sem->count > 0; }, timeout)) return no_wait(timeout) ? -EBUSY : -EAGAIN;
  sem->count--;
  return 0;
}

void k_sem_give(k_sem *sem) {
  // A give at the limit is dropped without an error.
  if (sem->count < sem->limit) sem->count++;
}

void k_sem_reset(k_sem *sem) {
  sem->count = 0;
}

// Mutexes

int k_mutex_init(k_mutex *mutex) {
  mutex->owner = nullptr;
  mutex->lock_count = 0;
  return 0;
}

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
  if (tw_sim_in_isr()) return -EPERM;
  k_tid_t self = k_current_get();
  // The owner may lock again; after two locks it takes two unlocks before k_mutex_unlock clears
  // the owner.
  if (!wait_for([mutex, self] { return mutex->owner == nullptr || mutex->owner == self; }, timeout))
    return no_wait(timeout) ? -EBUSY : -EAGAIN;
  mutex->owner = self;
  mutex->lock_count++;
  return 0;
}

int k_mutex_unlock(k_mutex *mutex) {
  if (tw_sim_in_isr()) return -EPERM;
  if (mutex->owner == nullptr) return -EINVAL;
  if (mutex->owner != k_current_get()) return -EPERM;
  if (--mutex->lock_count == 0) mutex->owner = nullptr;
  return 0;
}

// Events

void k_event_init(k_event *event) {
  event->events = 0;
}

uint32_t k_event_post(k_event *event, uint32_t events) {
  uint32_t prev = event->events;
  event->events |= events;
  return prev;
}

uint32_t k_event_set(k_event *event, uint32_t events) {
  uint32_t prev = event->events;
  event->events = events;
  return prev;
}

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
  // Clears just the awaited bits, so that earlier posts of them do not end the wait at once.
  if (reset) event->events &= ~events;
  wait_for([event, events] { return (event->events & events) != 0; }, timeout);
  // After a time-out none of the awaited bits is set, so this gives 0 and the result of wait_for
  // is not needed.
  return event->events & events;
}

uint32_t k_event_wait_all(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
  if (reset) event->events &= ~events;
  if (!wait_for([event, events] { return (event->events & events) == events; }, timeout)) return 0;
  return event->events & events;
}

uint32_t k_event_wait_safe(k_event *event, uint32_t events, k_timeout_t timeout) {
  wait_for([event, events] { return (event->events & events) != 0; }, timeout);
  // Takes what it returns: with events 0b0111 and a mask of 0b0101 it returns 0b0101 and leaves
  // 0b0010. k_event_wait leaves the bits set.
  uint32_t matched = event->events & events;
  event->events &= ~matched;
  return matched;
}

// Message queues

void k_msgq_init(k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
  msgq->buffer_start = buffer;
  // The caller's buffer must hold all messages and outlive the queue: 4 messages of 8 bytes end at
  // buffer + 32, where both pointers wrap to the start.
  msgq->buffer_end = buffer + msg_size * max_msgs;
  msgq->msg_size = msg_size;
  msgq->max_msgs = max_msgs;
  msgq->read_ptr = msgq->write_ptr = buffer;
  msgq->used_msgs = 0;
}

int k_msgq_put(k_msgq *msgq, const void *data, k_timeout_t timeout) {
  if (!wait_for([msgq] { return msgq->used_msgs < msgq->max_msgs; }, timeout))
    return no_wait(timeout) ? -ENOMSG : -EAGAIN;
  memcpy(msgq->write_ptr, data, msgq->msg_size);
  msgq->write_ptr += msgq->msg_size;
  // Equal pointers can mean an empty or a full queue, so used_msgs decides which it is.
  if (msgq->write_ptr == msgq->buffer_end) msgq->write_ptr = msgq->buffer_start;
  msgq->used_msgs++;
  return 0;
}

int k_msgq_get(k_msgq *msgq, void *data, k_timeout_t timeout) {
  if (!wait_for([msgq] { return msgq->used_msgs > 0; }, timeout)) return no_wait(timeout) ? -ENOMSG : -EAGAIN;
  memcpy(data, msgq->read_ptr, msgq->msg_size);
  msgq->read_ptr += msgq->msg_size;
  if (msgq->read_ptr == msgq->buffer_end) msgq->read_ptr = msgq->buffer_start;
  msgq->used_msgs--;
  return 0;
}

int k_msgq_peek(k_msgq *msgq, void *data) {
  if (msgq->used_msgs == 0) return -ENOMSG;
  memcpy(data, msgq->read_ptr, msgq->msg_size);
  return 0;
}

void k_msgq_purge(k_msgq *msgq) {
  msgq->read_ptr = msgq->write_ptr;
  msgq->used_msgs = 0;
}

// Poll signals and k_poll

void k_poll_signal_init(k_poll_signal *sig) {
  sig->signaled = 0;
  sig->result = 0;
}
void k_poll_signal_reset(k_poll_signal *sig) {
  sig->signaled = 0;
}
void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result) {
  *signaled = sig->signaled;
  *result = sig->result;
}
int k_poll_signal_raise(k_poll_signal *sig, int result) {
  sig->result = result;
  sig->signaled = 1;
  return 0;
}

int k_poll(k_poll_event *events, int num_events, k_timeout_t timeout) {
  auto ready = [events, num_events] {
    bool any = false;
    for (int i = 0; i < num_events; i++) {
      k_poll_event &e = events[i];
      // Written anew at each test, and the loop goes on past the first hit, so on return every
      // ready event is marked. Nothing is taken: the caller still has to take the semaphore or
      // read the queue.
      e.state = K_POLL_STATE_NOT_READY;
      if (e.type == K_POLL_TYPE_SIGNAL && static_cast<k_poll_signal *>(e.obj)->signaled)
        e.state = K_POLL_STATE_SIGNALED;
      else if (e.type == K_POLL_TYPE_SEM_AVAILABLE && static_cast<k_sem *>(e.obj)->count > 0)
        e.state = K_POLL_STATE_SEM_AVAILABLE;
      else if (e.type == K_POLL_TYPE_MSGQ_DATA_AVAILABLE && static_cast<k_msgq *>(e.obj)->used_msgs > 0)
        e.state = K_POLL_STATE_MSGQ_DATA_AVAILABLE;
      any = any || e.state != K_POLL_STATE_NOT_READY;
    }
    return any;
  };
  return wait_for(ready, timeout) ? 0 : -EAGAIN;
}

// Console print and reboot

// A raw terminal does not turn LF into CR LF itself.
void vprintk(const char *fmt, va_list ap) {
  char *text = nullptr;
  va_list copy;
  va_copy(copy, ap);
  // Formats from a copy because ap is still needed by vfprintf if this fails. The tests run left
  // to right, so text is allocated just when a raw terminal needs it.
  bool raw = tw_uart_terminal_raw() && isatty(STDERR_FILENO) && vasprintf(&text, fmt, copy) >= 0;
  va_end(copy);
  if (raw) {
    for (const char *p = text; *p; p++) {
      if (*p == '\n') fputc('\r', stderr);
      fputc(*p, stderr);
    }
    free(text);
  } else {
    vfprintf(stderr, fmt, ap);
  }
  fflush(stderr);
}

void printk(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintk(fmt, ap);
  va_end(ap);
}

void sys_reboot(int type) {
  printk("\nWARNING: reboot requested (type %d): the simulated board cannot restart; exiting\n", type);
  posix_exit(1);
}

} // extern "C"
