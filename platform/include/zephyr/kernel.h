// The kernel of the simulated board: the main thread record, time, busy wait and idle, timers,
// semaphores, recursive mutexes, events, message queues, poll signals and the interrupt and
// scheduler locks. One simulated CPU runs the firmware's thread; interrupt handlers run on it at
// interrupt points (see tw/sim.h). Calls that would block inside a handler behave as with K_NO_WAIT.
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <tw/sim.h>
#include <zephyr/irq.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/util.h>
#include <zephyr/sys_clock.h>

#ifdef __cplusplus
extern "C" {
#endif

// Threads

struct _thread_stack_info {
  uintptr_t start; // lowest address
  size_t size;     // bytes
  size_t delta;    // bytes reserved at the top
};

struct k_thread {
  struct _thread_stack_info stack_info;
  int prio;
  const char *name;
};
typedef struct k_thread *k_tid_t;

k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
void k_yield(void);

void k_sched_lock(void);
void k_sched_unlock(void);
bool k_is_in_isr(void);

// Time

int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);
static inline int64_t k_uptime_delta(int64_t *reftime) {
  int64_t now = k_uptime_get(), d = now - *reftime;
  *reftime = now;
  return d;
}
static inline uint32_t sys_clock_hw_cycles_per_sec(void) {
  return CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC;
}
static inline int64_t k_ms_to_ticks_ceil64(int64_t ms) {
  return (ms * 32768 + 999) / 1000;
}
static inline uint32_t k_ms_to_ticks_ceil32(uint32_t ms) {
  return (uint32_t)k_ms_to_ticks_ceil64(ms);
}
static inline int64_t k_us_to_ticks_ceil64(int64_t us) {
  return (us * 32768 + 999999) / 1000000;
}
static inline int64_t k_ticks_to_ms_floor64(int64_t t) {
  return t * 1000 / 32768;
}
static inline uint32_t k_ticks_to_ms_floor32(uint32_t t) {
  return (uint32_t)k_ticks_to_ms_floor64(t);
}
static inline int64_t k_ticks_to_us_floor64(int64_t t) {
  return t * 1000000 / 32768;
}

// Waits without yielding: simulated time and the simulated hardware advance, the host does not wait.
static inline void k_busy_wait(uint32_t usec_to_wait) {
  tw_sim_busy_wait((tw_time_t)usec_to_wait * TW_TIME_PER_US);
}
// Idles until the next interrupt handler has run.
void k_cpu_idle(void);
// As k_cpu_idle, entered with interrupts locked by key; the lock state of key is restored after.
void k_cpu_atomic_idle(unsigned int key);
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
int32_t k_usleep(int32_t us);

// Timers: the expiry routine runs in interrupt context; periods count from the previous expiry.

struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

struct k_timer {
  struct tw_sim_event ev;
  k_timer_expiry_t expiry_fn;
  k_timer_stop_t stop_fn;
  tw_time_t period;
  uint32_t status;
  uint32_t pending;
  struct k_timer *expired_next;
  bool running;
  bool in_expired;
  void *user_data;
};

#define K_TIMER_DEFINE(name, expiry, stop)                                                                             \
  struct k_timer name = {{0, 0, 0, 0, false}, (expiry), (stop), 0, 0, 0, 0, false, false, 0}

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
uint32_t k_timer_status_get(struct k_timer *timer);
k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer);
static inline uint32_t k_timer_remaining_get(struct k_timer *timer) {
  return (uint32_t)k_ticks_to_ms_floor64(k_timer_remaining_ticks(timer));
}
static inline void k_timer_user_data_set(struct k_timer *timer, void *user_data) {
  timer->user_data = user_data;
}
static inline void *k_timer_user_data_get(const struct k_timer *timer) {
  return timer->user_data;
}

// Semaphores

struct k_sem {
  unsigned int count;
  unsigned int limit;
};
#define K_SEM_MAX_LIMIT UINT32_MAX
#define K_SEM_DEFINE(name, initial, max) struct k_sem name = {(initial), (max)}

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
void k_sem_give(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);
static inline unsigned int k_sem_count_get(struct k_sem *sem) {
  return sem->count;
}

// Mutexes: the owner may lock again; each lock needs its unlock. Not for interrupt context.

struct k_mutex {
  struct k_thread *owner;
  uint32_t lock_count;
};
#define K_MUTEX_DEFINE(name) struct k_mutex name = {0, 0}

int k_mutex_init(struct k_mutex *mutex);
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
int k_mutex_unlock(struct k_mutex *mutex);

// Events

struct k_event {
  uint32_t events;
};
#define K_EVENT_DEFINE(name) struct k_event name = {0}

void k_event_init(struct k_event *event);
uint32_t k_event_post(struct k_event *event, uint32_t events); // adds bits
uint32_t k_event_set(struct k_event *event, uint32_t events);  // replaces all bits
static inline uint32_t k_event_test(struct k_event *event, uint32_t mask) {
  return event->events & mask;
}
// Waits for any (or all) of the bits; reset first clears the waited-for bits. Returns the matching
// bits, 0 on time-out.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
// As k_event_wait, and the bits that ended the wait are cleared as they are returned, so a bit
// posted before the wait ends it and each post ends at most one wait.
uint32_t k_event_wait_safe(struct k_event *event, uint32_t events, k_timeout_t timeout);

// Message queues: usable from interrupt context with K_NO_WAIT.

struct k_msgq {
  char *buffer_start;
  char *buffer_end;
  size_t msg_size;
  uint32_t max_msgs;
  char *read_ptr;
  char *write_ptr;
  uint32_t used_msgs;
};

#define K_MSGQ_DEFINE(name, q_msg_size, q_max_msgs, q_align)                                                           \
  static char __attribute__((aligned(q_align))) _k_msgq_buf_##name[(q_msg_size) * (q_max_msgs)];                       \
  struct k_msgq name = {_k_msgq_buf_##name,                                                                            \
                        _k_msgq_buf_##name + (q_msg_size) * (q_max_msgs),                                              \
                        (q_msg_size),                                                                                  \
                        (q_max_msgs),                                                                                  \
                        _k_msgq_buf_##name,                                                                            \
                        _k_msgq_buf_##name,                                                                            \
                        0}

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
static inline uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
  return msgq->used_msgs;
}
static inline uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
  return msgq->max_msgs - msgq->used_msgs;
}

// Poll signals and k_poll

struct k_poll_signal {
  unsigned int signaled;
  int result;
};
#define K_POLL_SIGNAL_INITIALIZER(obj)                                                                                 \
  { 0, 0 }

void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
int k_poll_signal_raise(struct k_poll_signal *sig, int result);

enum {
  K_POLL_TYPE_IGNORE = 0,
  K_POLL_TYPE_SIGNAL = 1,
  K_POLL_TYPE_SEM_AVAILABLE = 2,
  K_POLL_TYPE_MSGQ_DATA_AVAILABLE = 4,
};
enum { K_POLL_MODE_NOTIFY_ONLY = 0 };
enum {
  K_POLL_STATE_NOT_READY = 0,
  K_POLL_STATE_SIGNALED = 1,
  K_POLL_STATE_SEM_AVAILABLE = 2,
  K_POLL_STATE_MSGQ_DATA_AVAILABLE = 4,
};

struct k_poll_event {
  uint32_t type;
  uint32_t state;
  uint32_t mode;
  void *obj;
};
#define K_POLL_EVENT_INITIALIZER(_type, _mode, _obj)                                                                   \
  { (_type), K_POLL_STATE_NOT_READY, (_mode), (void *)(_obj) }

// 0 when at least one event is ready (its state says which), -EAGAIN on time-out.
int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout);

#ifdef __cplusplus
}
#endif
