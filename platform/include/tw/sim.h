// The simulated CPU: virtual time, timed hardware events, interrupt lines and interrupt points.
//
// Firmware code runs in zero simulated time. Time moves only in busy waits (at once, no host cost)
// and in idle waits (paced to the host clock in real-time mode, at once with --no-rt). Hardware
// events fire as time reaches them; the interrupt handlers they raise run on the firmware's own
// thread at interrupt points (busy waits, idle waits, unmasking), never while masked and never
// inside another handler.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Simulated time in units of 1/64 ns: a nanosecond and a kernel tick (1/32768 s) are both whole.
typedef uint64_t tw_time_t;
#define TW_TIME_PER_NS 64ULL
#define TW_TIME_PER_US 64000ULL
#define TW_TIME_PER_MS 64000000ULL
#define TW_TIME_PER_S 64000000000ULL
#define TW_TIME_PER_TICK 1953125ULL
#define TW_TICKS_PER_S 32768
#define TW_TIME_NEVER UINT64_MAX

tw_time_t tw_sim_now(void);

// A timed hardware event; owned by its model, linked into the queue while scheduled. A
// background event (a housekeeping tick) never by itself gives the firmware work that could end
// a wait: a wait with no deadline whose only events are such waits for input, and for ever when
// none can arrive.
struct tw_sim_event {
  tw_time_t when;
  uint64_t seq;
  void (*fire)(struct tw_sim_event *ev);
  struct tw_sim_event *next;
  bool queued;
  bool background;
};

// Schedules (or moves) an event; events due at the same time fire in the order they were scheduled.
void tw_sim_schedule(struct tw_sim_event *ev, tw_time_t when);
// Cancelling also works on a record that was never initialised (it only writes it).
void tw_sim_cancel(struct tw_sim_event *ev);
tw_time_t tw_sim_next_event_time(void);
// Marks an event as a background one or not; the mark stays while the event is moved or queued
// again.
void tw_sim_set_background(struct tw_sim_event *ev, bool background);

// Interrupt lines. A level source is asked at every interrupt point whether it still wants service.
enum {
  TW_IRQ_TIMER = 0,
  TW_IRQ_UART0,
  TW_IRQ_GPIO0,
  TW_IRQ_GPIO1,
  TW_IRQ_SPI1,
  TW_IRQ_SPI4,
  TW_IRQ_I2C2,
  TW_IRQ_I2C3,
  TW_IRQ_POWER,
  TW_IRQ_FIRST_FREE, // later models (radio) take lines from here
  TW_IRQ_COUNT = 32
};
typedef void (*tw_isr_t)(void *arg);
typedef bool (*tw_irq_level_t)(void *arg);
void tw_irq_connect(unsigned line, tw_isr_t isr, tw_irq_level_t level, void *arg);
// A level the model keeps itself, set whenever what it signals changes: while it is set, the line
// wants service at every interrupt point, with nothing to ask.
void tw_irq_set_level(unsigned line, bool asserted);
void tw_irq_raise(unsigned line);

// Interrupt mask: the key is the previous state, so locks nest.
unsigned int tw_irq_lock(void);
void tw_irq_unlock(unsigned int key);
bool tw_irq_masked(void);
bool tw_sim_in_isr(void);

// An interrupt point: takes host input and runs pending handlers unless masked or in a handler.
void tw_sim_interrupt_point(void);
// Busy wait: simulated time and the models advance; no host time is spent.
void tw_sim_busy_wait(tw_time_t span);

// Busy waits on credit, for a caller that busy-waits one span again and again (the background task
// at every jump of the interpreter). After a wait, tw_sim_credit_busy_waits(span) grants as many
// further waits of span as would have nothing to do but move time: nothing falls due, no line
// wants service, the gate (if any) would answer without asking. The caller takes one with tw_sim_take_busy_wait() instead
// of a call. Every other use of the simulator first charges the waits taken and ends the credit,
// so that nothing can tell them from calls.
void tw_sim_credit_busy_waits(tw_time_t span);
// Waits left on credit, and the flag host threads set (atomically) when they have queued input:
// the simulator's own, read here only by the quick take.
// The interpreter takes its waits inline too, through its own port header's names for the two.
extern uint32_t tw_sim_credit_ __asm__("ko_background_credit");
extern bool tw_sim_kicked_ __asm__("ko_background_kicked");
// Takes one wait on credit; false when none is left or a host thread has kicked (the wait is
// then to be called, which takes the host's input).
static inline bool tw_sim_take_busy_wait(void) {
  if (tw_sim_credit_ == 0 || __atomic_load_n(&tw_sim_kicked_, __ATOMIC_RELAXED)) return false;
  tw_sim_credit_--;
  return true;
}
// Charges the waits taken and ends the credit.
void tw_sim_end_credit(void);
// Idle wait until pred(arg) holds or the absolute deadline passes; handlers run meanwhile, also if
// the caller had interrupts masked. Returns the last pred result.
bool tw_sim_idle_until(bool (*pred)(void *arg), void *arg, tw_time_t deadline);
// Number of handler runs so far (an idle "until the next interrupt" waits for it to change).
uint32_t tw_sim_isr_count(void);

// Pacing: real time (default) or as fast as possible.
void tw_sim_set_realtime(bool rt);
bool tw_sim_realtime(void);
// Ends the process once simulated time reaches the limit (TW_TIME_NEVER: no limit).
void tw_sim_set_stop_at(tw_time_t when);

// Host side. Host threads that queue input call tw_sim_host_kick(); the firmware thread then runs
// the poll hooks at its next interrupt point. Sources count the host threads that may still kick:
// an idle wait with nothing scheduled and no source would never end, and is reported as a hang.
typedef void (*tw_host_poll_t)(void);
void tw_sim_add_host_poll(tw_host_poll_t poll);
void tw_sim_host_kick(void);
void tw_sim_host_source(int delta);

// A time gate that several boards' clocks pass in lock-step (the radio medium). Before simulated
// time moves past what the gate last allowed, gate(target, idle) is asked and answers how far
// time may move now (at most target); events it schedules meanwhile fire on the way. An idle gate
// also answers, with a time no earlier than the current one, when the host kicks. Null: no gate.
typedef tw_time_t (*tw_sim_gate_t)(tw_time_t target, bool idle);
void tw_sim_set_gate(tw_sim_gate_t gate);
// The time up to which the gate answers a busy wait with its whole target without asking anyone,
// kept up to date by the gate whenever it changes; busy waits on credit may go that far. A new
// gate starts at 0: every wait asks it.
void tw_sim_set_gate_horizon(tw_time_t local);
// Called after every host kick (from the kicking thread), so a gate that waits elsewhere wakes.
void tw_sim_set_kick_hook(void (*hook)(void));
// Host threads that may still kick.
int tw_sim_host_sources(void);

// Back to time 0 with no events, no pending or masked interrupts and fresh models (tests). Each
// model declares what brings it back to its power-on state with TW_MODEL_RESET(fn), collected in
// a linker section; tw_sim_reset runs them all, in no particular order.
void tw_sim_reset(void);

typedef void (*tw_model_reset_t)(void);
#define TW_MODEL_RESET(fn)                                                                                             \
  static const tw_model_reset_t tw_model_reset_##fn __attribute__((section("tw_model_resets"), used)) = (fn)

#ifdef __cplusplus
}
#endif
