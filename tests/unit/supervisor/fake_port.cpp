/*
 * Implements the port, serial and interrupt functions the supervisor calls on top of one global
 * record, so tests can set inputs and read counters without hardware. Time moves only through
 * busy_step, direct changes to uptime, and idling, which jumps to the earliest wake-up requested.
 * Serial output is appended to a list of writes and serial input is taken from a queue. Reset and
 * power-off do not return: they longjmp through reset_to, so a test that reaches them must first
 * store a live jump buffer there.
 */
#include "fake_port.h"

#include <cstdlib>

#include "supervisor/port.h"
#include "supervisor/shared/power.h"
#include "py/korinport.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"

FakePort fake;
// Counted in the units of fake.uptime, with UINT64_MAX for no request. It lies outside FakePort,
// so fake_reset has to restore it separately.
static uint64_t wake_deadline = UINT64_MAX;

void fake_reset(void) {
    fake = FakePort();
    wake_deadline = UINT64_MAX;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    // The clock advances before it is read, so a loop that polls for a later tick ends once
    // busy_step is nonzero. The hook runs before either result is computed, so a change it makes
    // to uptime shows in both.
    fake.uptime += fake.busy_step;
    ++fake.tick_reads;
    if (fake.on_tick_read != nullptr) {
        fake.on_tick_read();
    }
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(fake.uptime % 32);
    }
    // One raw tick is 32 units of uptime: an uptime of 100 gives 3 ticks and 4 subticks.
    return fake.uptime / 32;
}

void port_enable_tick(void) {
    fake.tick_running = true;
    ++fake.tick_starts;
}

void port_disable_tick(void) {
    fake.tick_running = false;
}

void port_set_tick_background(bool background) {
    fake.tick_background = background;
}

void port_interrupt_after_ticks(uint32_t ticks) {
    fake.wake_requests.push_back(ticks);
    uint64_t deadline = fake.uptime + static_cast<uint64_t>(ticks) * 32;
    // Only the earliest request counts, so a later deadline never delays one already set.
    if (deadline < wake_deadline) {
        wake_deadline = deadline;
    }
}

void port_idle_until_interrupt(void) {
    ++fake.idles;
    // A deadline already reached leaves the clock alone, so time never runs backwards. The request
    // is used up either way, and the next idle needs a new one to move time.
    if (wake_deadline != UINT64_MAX && wake_deadline > fake.uptime) {
        fake.uptime = wake_deadline;
    }
    wake_deadline = UINT64_MAX;
}

void port_wake_main_task(void) {
    ++fake.wakes_posted;
}

void port_background_task(void) {
    ++fake.background_tasks;
}

void port_start_background_tick(void) {}

void port_background_tick(void) {}

void port_finish_background_tick(void) {}

void port_set_saved_word(uint32_t value) {
    fake.saved_word = value;
}

uint32_t port_get_saved_word(void) {
    return fake.saved_word;
}

void reset_cpu(void) {
    ++fake.resets;
    // The value tells the test's setjmp which exit was taken: 1 for a reset, 2 for the power-off
    // below.
    std::longjmp(*fake.reset_to, 1);
}

// The halt leaves through here in the tests.
void supervisor_power_off_if_requested(void) {
    std::longjmp(*fake.reset_to, 2);
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    return static_cast<mcu_reset_reason_t>(fake.reset_reason);
}

void port_serial_early_init(void) {
    ++fake.early_inits;
}

void port_serial_init(void) {}

bool port_serial_connected(void) {
    return fake.connected;
}

uint32_t port_serial_bytes_available(void) {
    return static_cast<uint32_t>(fake.input.size());
}

char port_serial_read(void) {
    if (fake.input.empty()) {
        return -1;
    }
    uint8_t c = fake.input.front();
    fake.input.pop_front();
    return static_cast<char>(c);
}

void port_serial_write_substring(const char *text, uint32_t length) {
    fake.writes.emplace_back(text, length);
}

void port_serial_interrupt_char_changed(void) {}

void supervisor_execution_status(void) {
    serial_write(fake.run_status.c_str());
}

void filesystem_tick(void) {
    ++fake.filesystem_ticks;
}

void filesystem_background(void) {
    ++fake.filesystem_backgrounds;
}

fs_user_mount_t *filesystem_tarnwick(void) {
    return fake.drive;
}

bool path_exists(const char *path) {
    // Only the empty path exists here.
    return path[0] == '\0';
}

void ko_hal_stdio_mode_raw(void) {}

void ko_hal_stdio_mode_orig(void) {}

// The critical section only counts, as no interrupt arrives in these tests.
static uint32_t nesting;

void common_hal_mcu_disable_interrupts(void) {
    ++nesting;
}

void common_hal_mcu_enable_interrupts(void) {
    // An enable without a matching disable is caught before the decrement, which would wrap the
    // unsigned count.
    if (nesting == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    --nesting;
}

void ko_interrupt_sem_give(void) {}
