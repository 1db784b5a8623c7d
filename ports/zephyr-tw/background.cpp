// The port's background task: lets simulated time and hardware move on at each pass.
#include <zephyr/kernel.h>

#include "supervisor/port.h"

static constexpr uint32_t kTaskWaitUs = 100;

// Every run of the callback queue lets simulated time and the simulated hardware move on, so a
// loop that only runs the queue while it waits makes progress.
void port_background_task(void) {
    k_busy_wait(kTaskWaitUs);
    // The runs after this one that would have nothing else to do are taken without a call.
    tw_sim_credit_busy_waits(tw_time_t(kTaskWaitUs) * TW_TIME_PER_US);
}

void port_start_background_tick(void) {}

void port_background_tick(void) {}

void port_finish_background_tick(void) {}
