// The runs of the port's background task taken without a call. Every jump of the interpreter runs
// the callback queue, whose every run starts with the task, a busy wait of 100 microseconds. After
// a called run, the runs that would only let simulated time pass are granted as busy waits on
// credit, which the simulator turns into time before anything can look; taking one is inline.
#pragma once

#include <tw/sim.h>

// Takes one run of the background task without calling it; false when it must be called.
static inline bool port_background_task_skip(void) {
    return tw_sim_take_busy_wait();
}

// Every run calls the task again until a called one grants more: for when work is queued.
static inline void port_background_task_end_skips(void) {
    tw_sim_end_credit();
}
