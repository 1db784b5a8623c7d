// Kernel services in virtual time: timers, interrupt delivery, waits and the sync objects.
#include "fixture.h"

#include <zephyr/kernel.h>

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

struct Expiry {
    int64_t tick;
    char id;
    bool in_isr;
};
std::vector<Expiry> log_;

void record(k_timer *t) {
    log_.push_back({k_uptime_ticks(), *static_cast<char *>(k_timer_user_data_get(t)), k_is_in_isr()});
}

struct Timers : platformBoard {
    k_timer a, b, once;
    char ida = 'a', idb = 'b', ido = 'o';
    void SetUp() override {
        platformBoard::SetUp();
        log_.clear();
        for (auto [t, id] : {std::pair{&a, &ida}, {&b, &idb}, {&once, &ido}}) {
            k_timer_init(t, record, nullptr);
            k_timer_user_data_set(t, id);
        }
    }
    std::string order() const {
        std::string s;
        for (const Expiry &e : log_) s += e.id + std::to_string(e.tick) + " ";
        return s;
    }
};

using platformTimers = Timers;

TEST_F(platformTimers, FireInOrderAtTheirTicksInInterruptContext) {
    k_timer_start(&a, K_TICKS(32), K_TICKS(32));
    k_timer_start(&b, K_TICKS(50), K_TICKS(50));
    k_timer_start(&once, K_TICKS(64), K_NO_WAIT);
    k_busy_wait(4000);                                     // 131 ticks
    EXPECT_EQ(order(), "a32 b50 o64 a64 a96 b100 a128 ");  // equal deadlines: first scheduled first
    for (const Expiry &e : log_) EXPECT_TRUE(e.in_isr);
    EXPECT_FALSE(k_is_in_isr());
    EXPECT_EQ(k_timer_status_get(&a), 4u);
    EXPECT_EQ(k_timer_status_get(&a), 0u);
    EXPECT_EQ(k_timer_status_get(&once), 1u);
}

TEST_F(platformTimers, RelativeStartsCountFromTheNextTickAndStopStopsThem) {
    k_busy_wait(100);  // 3.28 ticks
    k_timer_start(&a, K_TICKS(10), K_TICKS(10));
    k_busy_wait(1000);
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[0].tick, 14);  // ceil(3.28) + 10: never early
    EXPECT_EQ(log_[1].tick, 24);
    static int stops;
    stops = 0;
    k_timer_init(&b, record, [](k_timer *) { stops++; });
    k_timer_user_data_set(&b, &idb);
    k_timer_start(&b, K_TICKS(5), K_NO_WAIT);
    k_timer_stop(&b);  // running: the stop routine runs
    k_timer_start(&b, K_TICKS(1), K_NO_WAIT);
    k_busy_wait(100);
    k_timer_stop(&b);  // already expired: it does not
    EXPECT_EQ(stops, 1);
    size_t before = log_.size();
    k_timer_stop(&a);
    k_busy_wait(10000);
    EXPECT_EQ(log_.size(), before);
}

TEST_F(platformTimers, NoWaitStartExpiresAtTheNextInterruptPoint) {
    k_timer_start(&once, K_NO_WAIT, K_NO_WAIT);
    EXPECT_TRUE(log_.empty());
    k_yield();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].tick, 0);
}

TEST_F(platformTimers, MaskedInterruptsAreDeliveredOnlyAtTheOutermostUnlock) {
    k_timer_start(&a, K_TICKS(32), K_TICKS(32));
    unsigned outer = irq_lock();
    unsigned inner = irq_lock();
    k_busy_wait(3000);  // three periods pass while masked
    EXPECT_TRUE(log_.empty());
    irq_unlock(inner);
    EXPECT_TRUE(log_.empty());
    int64_t at = k_uptime_ticks();
    irq_unlock(outer);
    ASSERT_EQ(log_.size(), 3u);  // every expiry runs, late, at the unlock
    for (const Expiry &e : log_) EXPECT_EQ(e.tick, at);
    EXPECT_EQ(k_timer_status_get(&a), 3u);
}

TEST_F(platformTimers, InitTakesARecordHoldingAnythingAndForgetsAStartedTimer) {
    alignas(k_timer) unsigned char raw[sizeof(k_timer)];
    memset(raw, 0xA5, sizeof raw);  // stack garbage, such as a bool that is neither false nor true
    k_timer *fresh = reinterpret_cast<k_timer *>(raw);
    k_timer_init(fresh, record, nullptr);
    k_timer_user_data_set(fresh, &ido);
    k_timer_start(&a, K_TICKS(10), K_NO_WAIT);
    k_timer_start(&b, K_TICKS(20), K_NO_WAIT);
    k_timer_start(fresh, K_TICKS(30), K_NO_WAIT);
    k_timer_init(&a, record, nullptr);  // started: taken out of the queue, the others stay
    k_busy_wait(2000);
    EXPECT_EQ(order(), "b20 o30 ");
}

TEST_F(platformBoard, BusyWaitsAccumulateWithoutDrift) {
    for (int i = 0; i < 10000; i++) k_busy_wait(100);
    EXPECT_EQ(k_uptime_ticks(), 32768);
    EXPECT_EQ(k_uptime_get(), 1000);
    k_busy_wait(100);
    EXPECT_EQ(k_uptime_ticks(), 32771);  // 100 us is 3.2768 ticks
}

// The background task at every jump takes its 100 us busy waits on credit after a called one.
// What ran by which wait: the wait's number and the clock.
std::vector<std::pair<int, tw_time_t>> seen_;
int wait_number_;
void note_now() {
    seen_.push_back({wait_number_, tw_sim_now()});
}
// True when the wait was taken on credit.
bool pass(bool on_credit) {
    if (on_credit && tw_sim_take_busy_wait()) return true;
    k_busy_wait(100);
    if (on_credit) tw_sim_credit_busy_waits(100 * TW_TIME_PER_US);
    return false;
}

// Waits taken on credit cannot be told from called ones: every event fires in the same wait at the
// same time and the clock reads the same after them, with the event on a wait's end, just off it,
// or none.
TEST_F(platformTimers, BusyWaitsOnCreditFireEverythingWhenCalledOnesWould) {
    static tw_sim_event ev;
    const tw_time_t boundary = 1500 * TW_TIME_PER_US;  // clear of the tick's
    for (tw_time_t at : {boundary, boundary + 1, boundary - 1, 3 * TW_TIME_PER_US, TW_TIME_NEVER}) {
        std::vector<std::pair<int, tw_time_t>> runs[2];
        for (bool on_credit : {false, true}) {
            tw_sim_reset();
            seen_.clear();
            k_timer_init(
                &a, [](k_timer *) { note_now(); }, nullptr);
            k_timer_start(&a, K_TICKS(32), K_TICKS(32));  // the supervisor's tick
            ev.fire = [](tw_sim_event *) { note_now(); };
            if (at != TW_TIME_NEVER) tw_sim_schedule(&ev, at);
            for (wait_number_ = 1; wait_number_ <= 100; wait_number_++) pass(on_credit);
            note_now();
            runs[on_credit] = seen_;
        }
        EXPECT_EQ(runs[1], runs[0]) << at;
        EXPECT_EQ(runs[1].back().second, 100 * 100 * TW_TIME_PER_US) << at;
    }
}

// A gate that grants 700 us past each wait that asks (as the radio medium grants up to a horizon)
// is asked by the same waits, at the same times, whether the waits between are called or taken.
TEST_F(platformBoard, BusyWaitsOnCreditAskTheGateWhenCalledOnesWould) {
    static tw_time_t horizon;
    std::vector<std::pair<int, tw_time_t>> runs[2];
    int taken = 0;
    for (bool on_credit : {false, true}) {
        tw_sim_reset();
        seen_.clear();
        horizon = 0;
        tw_sim_set_gate([](tw_time_t target, bool) {
            if (target > horizon) {
                note_now();
                horizon = target + 700 * TW_TIME_PER_US;  // on the end of a wait
                tw_sim_set_gate_horizon(horizon);
            }
            return target;
        });
        for (wait_number_ = 1; wait_number_ <= 100; wait_number_++) taken += pass(on_credit);
        tw_sim_set_gate(nullptr);
        note_now();
        runs[on_credit] = seen_;
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_GT(taken, 50);
}

// Whatever could change what a wait finds ends the credit, and the waits taken become time.
TEST_F(platformBoard, BusyWaitsOnCreditEndWhenAnythingElseHappens) {
    static tw_sim_event ev;
    static const struct {
        const char *what;
        void (*act)();
    } cases[] = {
        {"clock read", [] { tw_sim_now(); }},
        {"event scheduled", [] { tw_sim_schedule(&ev, TW_TIME_NEVER - 1); }},
        {"interrupt raised", [] { tw_irq_raise(TW_IRQ_FIRST_FREE); }},
        {"level asserted", [] { tw_irq_set_level(TW_IRQ_FIRST_FREE, true); }},
        {"interrupts unmasked", [] { tw_irq_unlock(tw_irq_lock()); }},
        {"credit ended", tw_sim_end_credit},
    };
    for (const auto &c : cases) {
        tw_sim_reset();
        ev.fire = [](tw_sim_event *) {};
        pass(true);
        for (int i = 0; i < 3; i++) EXPECT_TRUE(tw_sim_take_busy_wait()) << c.what;
        c.act();
        EXPECT_FALSE(tw_sim_take_busy_wait()) << c.what;
        EXPECT_EQ(tw_sim_now(), 4 * 100 * TW_TIME_PER_US) << c.what;
    }
    // Input from the host is taken by a called wait; a gate is asked by every wait.
    tw_sim_reset();
    pass(true);
    tw_sim_host_kick();
    EXPECT_FALSE(tw_sim_take_busy_wait());
    pass(true);
    EXPECT_TRUE(tw_sim_take_busy_wait());
    tw_sim_set_gate([](tw_time_t target, bool) { return target; });
    pass(true);
    EXPECT_FALSE(tw_sim_take_busy_wait());
    tw_sim_set_gate(nullptr);
    EXPECT_EQ(tw_sim_now(), 4 * 100 * TW_TIME_PER_US);
}

TEST_F(platformBoard, RealTimePacesIdleWaitsButNotBusyWaits) {
    auto host_ms = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    tw_sim_set_realtime(true);
    double t0 = host_ms();
    k_busy_wait(2000000);
    double t1 = host_ms();
    k_msleep(40);
    double t2 = host_ms();
    EXPECT_LT(t1 - t0, 500.0);
    EXPECT_GE(t2 - t1, 35.0);
    tw_sim_set_realtime(false);
    k_sleep(K_SECONDS(100));
    EXPECT_LT(host_ms() - t2, 500.0);
    EXPECT_GE(k_uptime_get(), 102040);
}

// Negative durations sleep for no time at all; each runs in a child, since a sleep taken for
// "forever" ends the process.
TEST_F(platformBoard, NegativeSleepsEndAtOnce) {
    static const struct Case {
        int32_t (*sleep)(int32_t);
        int32_t arg;
    } cases[] = {{k_usleep, -62}, {k_usleep, -1000}, {k_msleep, -1000}, {k_msleep, INT32_MIN}, {k_usleep, INT32_MIN}};
    static const Case *c;
    for (const Case &each : cases) {
        c = &each;
        EXPECT_EQ(exit_status_of([] {
                      k_busy_wait(100);
                      tw_time_t before = tw_sim_now();
                      c->sleep(c->arg);
                      _exit(tw_sim_now() == before ? 0 : 1);
                  }),
                  0)
            << c->arg;
    }
}

TEST_F(platformBoard, SleepsPastTheClockHorizonEndThere) {
    EXPECT_EQ(exit_status_of([] {
                  k_sleep(K_SECONDS(400000000));  // beyond the 9.1 years simulated time can count
                  int64_t at = k_uptime_get();
                  k_msleep(10);  // time stands at the horizon: ends at once
                  k_sleep(K_TICKS(INT64_MAX));
                  _exit(at > 280000000000LL && k_uptime_get() == at ? 0 : 1);
              }),
              0);
}

struct Events : platformBoard {
    k_event ev;
    k_timer poster;
    static k_event *target;
    void SetUp() override {
        platformBoard::SetUp();
        k_event_init(&ev);
        target = &ev;
        k_timer_init(
            &poster, [](k_timer *) { k_event_post(target, 0x4); }, nullptr);
    }
};
k_event *Events::target;
using platformEvents = Events;

TEST_F(platformEvents, AbsoluteTimeOutEndsTheWaitExactlyThen) {
    k_busy_wait(100);
    int64_t start = k_uptime_ticks();
    k_timepoint_t tp = sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(start + 6400000));
    EXPECT_EQ(tp.tick, uint64_t(start + 6400000));
    EXPECT_LT(sys_timepoint_cmp(tp, sys_timepoint_calc(K_FOREVER)), 0);
    EXPECT_EQ(sys_timepoint_cmp(tp, tp), 0);
    EXPECT_EQ(k_event_wait(&ev, 0xFFFFFFFF, false, K_TIMEOUT_ABS_TICKS(start + 6400000)), 0u);
    EXPECT_EQ(k_uptime_ticks(), start + 6400000);
}

TEST_F(platformEvents, AnInterruptPostEndsTheWaitAtItsTick) {
    k_timer_start(&poster, K_TICKS(100), K_NO_WAIT);
    EXPECT_EQ(k_event_wait(&ev, 0xFFFFFFFF, false, K_TICKS(1000)), 0x4u);
    EXPECT_EQ(k_uptime_ticks(), 100);
}

TEST_F(platformEvents, PostedBeforeTheWaitEndsItAndSafeWaitConsumesIt) {
    k_event_set(&ev, 1);
    EXPECT_EQ(k_event_wait_safe(&ev, 0xFFFFFFFF, K_FOREVER), 1u);
    EXPECT_EQ(ev.events, 0u);
    EXPECT_EQ(k_uptime_ticks(), 0);
    // Nothing posted: the next wait lasts until its time-out.
    EXPECT_EQ(k_event_wait_safe(&ev, 0xFFFFFFFF, K_TICKS(7)), 0u);
    EXPECT_EQ(k_uptime_ticks(), 7);
    // A reset wait clears the waited-for bits first.
    k_event_post(&ev, 0x3);
    EXPECT_EQ(k_event_wait(&ev, 0x1, true, K_NO_WAIT), 0u);
    EXPECT_EQ(ev.events, 0x2u);
    k_timer_start(&poster, K_TICKS(5), K_NO_WAIT);
    EXPECT_EQ(k_event_wait_all(&ev, 0x6, false, K_FOREVER), 0x6u);
}

TEST_F(platformEvents, IdleWaitsRunHandlersEvenWhenEnteredMasked) {
    k_timer_start(&poster, K_TICKS(3), K_NO_WAIT);
    unsigned key = irq_lock();
    EXPECT_EQ(k_event_wait(&ev, 0x4, false, K_FOREVER), 0x4u);
    EXPECT_TRUE(tw_irq_masked());
    irq_unlock(key);
    k_timer_start(&poster, K_TICKS(3), K_NO_WAIT);
    k_cpu_idle();  // until the next handler
    EXPECT_EQ(k_uptime_ticks(), 6);
}

TEST_F(platformEvents, AtomicIdleLeavesTheLockAsItsKeySays) {
    unsigned key = irq_lock();
    k_timer_start(&poster, K_TICKS(3), K_NO_WAIT);
    k_cpu_atomic_idle(key);  // key 0: unlocked after
    EXPECT_FALSE(tw_irq_masked());
    EXPECT_EQ(ev.events, 0x4u);
    unsigned outer = irq_lock();
    unsigned inner = irq_lock();
    k_timer_start(&poster, K_TICKS(3), K_NO_WAIT);
    k_cpu_atomic_idle(inner);  // nested: still locked after
    EXPECT_TRUE(tw_irq_masked());
    EXPECT_EQ(k_uptime_ticks(), 6);
    irq_unlock(outer);
}

k_sem sem_;
k_mutex mutex_;
K_MUTEX_DEFINE(static_mutex_);
K_SEM_DEFINE(static_sem_, 1, 2);

TEST_F(platformBoard, SemaphoreTakesGivesAndTimesOut) {
    EXPECT_EQ(k_sem_init(&sem_, 2, 1), -EINVAL);
    ASSERT_EQ(k_sem_init(&sem_, 0, 2), 0);
    EXPECT_EQ(k_sem_take(&sem_, K_NO_WAIT), -EBUSY);
    EXPECT_EQ(k_sem_take(&sem_, K_MSEC(10)), -EAGAIN);
    EXPECT_GE(k_uptime_get(), 10);
    k_timer giver;
    k_timer_init(
        &giver, [](k_timer *) { k_sem_give(&sem_); }, nullptr);
    k_timer_start(&giver, K_TICKS(40), K_NO_WAIT);
    int64_t start = k_uptime_ticks();
    EXPECT_EQ(k_sem_take(&sem_, K_FOREVER), 0);
    EXPECT_LE(k_uptime_ticks() - start, 41);
    for (int i = 0; i < 5; i++) k_sem_give(&sem_);
    EXPECT_EQ(k_sem_count_get(&sem_), 2u);  // held at its limit
    EXPECT_EQ(k_sem_take(&static_sem_, K_NO_WAIT), 0);
    // A handler may not wait: any time-out there is K_NO_WAIT.
    k_sem_reset(&sem_);
    static int in_handler[2];
    k_timer_init(
        &giver,
        [](k_timer *) {
            in_handler[0] = k_sem_take(&sem_, K_FOREVER);
            in_handler[1] = k_sem_take(&sem_, K_MSEC(5));
        },
        nullptr);
    k_timer_start(&giver, K_TICKS(1), K_NO_WAIT);
    k_busy_wait(100);
    EXPECT_EQ(in_handler[0], -EBUSY);
    EXPECT_EQ(in_handler[1], -EBUSY);
}

TEST_F(platformBoard, MutexNestsForItsOwnerAndRefusesStrangers) {
    k_mutex_init(&mutex_);
    EXPECT_EQ(k_mutex_unlock(&mutex_), -EINVAL);
    EXPECT_EQ(k_mutex_lock(&mutex_, K_NO_WAIT), 0);
    EXPECT_EQ(k_mutex_lock(&mutex_, K_NO_WAIT), 0);  // try-lock by the owner succeeds at once
    EXPECT_EQ(mutex_.lock_count, 2u);
    EXPECT_EQ(k_mutex_unlock(&mutex_), 0);
    EXPECT_EQ(mutex_.owner, k_current_get());
    EXPECT_EQ(k_mutex_unlock(&mutex_), 0);
    EXPECT_EQ(mutex_.owner, nullptr);
    EXPECT_EQ(k_mutex_unlock(&mutex_), -EINVAL);
    EXPECT_EQ(k_mutex_lock(&static_mutex_, K_FOREVER), 0);
    EXPECT_EQ(k_mutex_unlock(&static_mutex_), 0);
    // A mutex held by another thread: try-lock fails at once, a timed lock times out.
    k_thread other = {};
    mutex_.owner = &other;
    mutex_.lock_count = 1;
    EXPECT_EQ(k_mutex_lock(&mutex_, K_NO_WAIT), -EBUSY);
    EXPECT_EQ(k_mutex_lock(&mutex_, K_TICKS(5)), -EAGAIN);
    EXPECT_EQ(k_mutex_unlock(&mutex_), -EPERM);
    // Not from interrupt context.
    static int isr_result;
    k_timer t;
    k_timer_init(
        &t, [](k_timer *) { isr_result = k_mutex_lock(&static_mutex_, K_NO_WAIT); }, nullptr);
    k_timer_start(&t, K_TICKS(1), K_NO_WAIT);
    k_busy_wait(100);
    EXPECT_EQ(isr_result, -EPERM);
}

char q_buf_[4];
k_msgq q_;

TEST_F(platformBoard, MessageQueueOverflowsFromAnInterruptAndKeepsOrder) {
    k_msgq_init(&q_, q_buf_, 1, 4);
    static int results[6];
    k_timer burst;
    k_timer_init(
        &burst,
        [](k_timer *) {
            for (int i = 0; i < 6; i++) {
                char c = char('A' + i);
                results[i] = k_msgq_put(&q_, &c, K_FOREVER);  // may not wait in a handler
            }
        },
        nullptr);
    k_timer_start(&burst, K_TICKS(10), K_NO_WAIT);
    char c = 0;
    EXPECT_EQ(k_msgq_get(&q_, &c, K_FOREVER), 0);  // woken by the handler
    EXPECT_EQ(k_uptime_ticks(), 10);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(results[3], 0);
    EXPECT_EQ(results[4], -ENOMSG);
    EXPECT_EQ(results[5], -ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&q_), 3u);
    EXPECT_EQ(k_msgq_peek(&q_, &c), 0);
    EXPECT_EQ(c, 'B');
    std::string rest;
    while (k_msgq_get(&q_, &c, K_NO_WAIT) == 0) rest += c;
    EXPECT_EQ(rest, "BCD");
    EXPECT_EQ(k_msgq_get(&q_, &c, K_TICKS(3)), -EAGAIN);
    c = 'x';
    for (int i = 0; i < 4; i++) EXPECT_EQ(k_msgq_put(&q_, &c, K_NO_WAIT), 0);
    EXPECT_EQ(k_msgq_put(&q_, &c, K_NO_WAIT), -ENOMSG);
    k_msgq_purge(&q_);
    EXPECT_EQ(k_msgq_num_used_get(&q_), 0u);
    EXPECT_EQ(k_msgq_num_free_get(&q_), 4u);
}

TEST_F(platformBoard, PollSignalIsRaisedFromAnInterruptAndPolled) {
    static k_poll_signal sig;
    k_poll_signal_init(&sig);
    k_timer t;
    k_timer_init(
        &t, [](k_timer *) { k_poll_signal_raise(&sig, -5); }, nullptr);
    k_timer_start(&t, K_TICKS(20), K_NO_WAIT);
    unsigned signaled = 1;
    int result = 1;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
    k_poll_event events[1] = {K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &sig)};
    EXPECT_EQ(k_poll(events, 1, K_TICKS(10)), -EAGAIN);
    EXPECT_EQ(k_poll(events, 1, K_FOREVER), 0);
    EXPECT_EQ(events[0].state, uint32_t(K_POLL_STATE_SIGNALED));
    EXPECT_EQ(k_uptime_ticks(), 20);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
    k_poll_signal_reset(&sig);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

TEST_F(platformBoard, MainThreadRecordKnowsItsStackAndPriority) {
    k_tid_t self = k_current_get();
    int local = 0;
    uintptr_t here = uintptr_t(&local);
    EXPECT_GT(here, self->stack_info.start);
    EXPECT_LT(here, self->stack_info.start + self->stack_info.size - self->stack_info.delta);
    k_thread_priority_set(self, 14);
    EXPECT_EQ(k_thread_priority_get(self), 14);
    k_sched_lock();
    k_sched_unlock();
}

}  // namespace
