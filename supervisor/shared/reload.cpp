// Reload requests, the reason for the current run, and the autoreload switch.
#include "supervisor/shared/reload.h"

#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

#define AUTORELOAD_DELAY_MS 750

static supervisor_run_reason_t run_reason_now;  // across runs: set before each run starts
static bool autoreload_enabled;                 // across runs
static uint32_t autoreload_suspended;           // across runs: a bit is set while the REPL runs
// No part of this system triggers an automatic reload; the tests are made all the same.
static volatile uint32_t last_autoreload_trigger;  // across runs: cleared by autoreload_reset once a reload is taken

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return run_reason_now;
}

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) {
    run_reason_now = run_reason;
}

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception));
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) {
    autoreload_enabled = false;
}

bool autoreload_is_enabled(void) {
    return autoreload_enabled;
}

void autoreload_suspend(uint32_t suspend_reason_mask) {
    autoreload_suspended |= suspend_reason_mask;
}

void autoreload_resume(uint32_t suspend_reason_mask) {
    autoreload_suspended &= ~suspend_reason_mask;
}

void autoreload_reset(void) {
    last_autoreload_trigger = 0;
}

bool autoreload_pending(void) {
    return last_autoreload_trigger != 0;
}

bool autoreload_ready(void) {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    return supervisor_ticks_ms32() - last_autoreload_trigger > AUTORELOAD_DELAY_MS;
}
