// Every test starts on a freshly powered board at simulated time 0, paced as fast as possible.
#pragma once

#include <gtest/gtest.h>

#include <tw/sim.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

// The board is reset again after each test, while the test's own timers and models still exist.
class platformBoard : public ::testing::Test {
protected:
    void SetUp() override {
        tw_sim_reset();
        tw_sim_set_realtime(false);
    }
    void TearDown() override { tw_sim_reset(); }
};

// Runs body in a child process: its exit status, or -1 when it did not exit (99 when body returned).
inline int exit_status_of(void (*body)()) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline uint64_t ticks_now() {
    return tw_sim_now() / TW_TIME_PER_TICK;
}
inline uint64_t us_now() {
    return tw_sim_now() / TW_TIME_PER_US;
}
