// Every test starts on a freshly powered board at simulated time 0, paced as fast as possible.
#pragma once

#include <gtest/gtest.h>

#include <tw/sim.h>

class platformBoard : public ::testing::Test {
protected:
  void SetUp() override {
    tw_sim_reset();
    tw_sim_set_realtime(false);
  }
};

inline uint64_t ticks_now() { return tw_sim_now() / TW_TIME_PER_TICK; }
inline uint64_t us_now() { return tw_sim_now() / TW_TIME_PER_US; }
