// The supervisor's millisecond clock over the port's 1/1024 s ticks, tick-driven background work
// and the delay that keeps the background running.
#include "supervisor/shared/tick.h"

#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/run_hooks.h"
#include "supervisor/shared/stack.h"

// Turns the port's tick counter into milliseconds, queues background work on each tick and
// provides a delay that keeps that work running. supervisor_tick does little itself and leaves the
// rest to supervisor_background_tick through the callback queue. Separately, two counters record
// who needs the tick, and the port is told after each change whether to stop it or treat it as
// background only.
bool ko_hal_is_interrupted(void);

static volatile size_t tick_enable_count;    // across runs: the holds on the tick
static volatile size_t background_tick_count;  // across runs: those of them that are background holds
static background_callback_t tick_callback;  // across runs: static, so background_callback_reset keeps it queued

// Counts in 1/32768 s: 2 ticks and 5 subticks give 69.
static uint64_t _get_raw_subticks(void) {
    uint8_t subticks;
    uint64_t raw = port_get_raw_ticks(&subticks);
    return raw * 32 + subticks;
}

// The shift divides by 1024, so 512 ticks are 500 ms; fractions are dropped.
uint64_t supervisor_ticks_ms64(void) {
    return (port_get_raw_ticks(nullptr) * 1000) >> 10;
}

uint32_t supervisor_ticks_ms32(void) {
    return static_cast<uint32_t>(supervisor_ticks_ms64());
}

static void supervisor_background_tick(void *unused) {
    (void)unused;
    port_start_background_tick();
    assert_heap_ok();
    run_hooks_background();
    filesystem_background();
    port_background_tick();
    assert_heap_ok();
    port_finish_background_tick();
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void ko_hal_delay_ms(ko_uint_t delay_ms) {
    uint64_t start = _get_raw_subticks();
    // 10 ms become 327 subticks: 10 whole ticks to sleep through and 7 subticks that the loop
    // spends polling.
    uint64_t length = static_cast<uint64_t>(delay_ms) * 32768 / 1000;
    uint64_t end = start + length;
    int64_t remaining = static_cast<int64_t>(length);
    while (remaining > 0 && !ko_hal_is_interrupted()) {
        background_callback_run_all();
        // A callback may have made an exception pending; without this second test the delay would
        // go to sleep first.
        if (ko_hal_is_interrupted()) {
            break;
        }
        remaining = static_cast<int64_t>(end - _get_raw_subticks());
        int64_t ticks = remaining / 32;
        if (ticks > 0) {
            port_interrupt_after_ticks(static_cast<uint32_t>(ticks));
            port_idle_until_interrupt();
        }
        remaining = static_cast<int64_t>(end - _get_raw_subticks());
    }
}

// The port learns, at every change, whether only background holds keep the tick.
static void tick_holds_changed(void) {
    // Tested first, because with no holds the comparison below would be 0 == 0 and report
    // background holds.
    if (tick_enable_count == 0) {
        port_disable_tick();
        return;
    }
    port_set_tick_background(background_tick_count == tick_enable_count);
}

static void enable_tick(bool background) {
    // Interrupts stay off so that both counts and the port's tick state change as one step.
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count = tick_enable_count + 1;
    if (background) {
        background_tick_count = background_tick_count + 1;
    }
    tick_holds_changed();
    common_hal_mcu_enable_interrupts();
}

static void disable_tick(bool background) {
    common_hal_mcu_disable_interrupts();
    // A surplus disable is ignored; the unsigned count would otherwise wrap.
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
        if (background && background_tick_count > 0) {
            background_tick_count = background_tick_count - 1;
        }
    }
    tick_holds_changed();
    common_hal_mcu_enable_interrupts();
}

void supervisor_enable_tick(void) {
    enable_tick(false);
}

// Release the same kind that was taken: a background hold released here would leave its background
// count behind.
void supervisor_disable_tick(void) {
    disable_tick(false);
}

void supervisor_enable_background_tick(void) {
    enable_tick(true);
}

void supervisor_disable_background_tick(void) {
    disable_tick(true);
}
