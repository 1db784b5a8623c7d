// A freshly powered board in virtual time, paced as fast as possible, with the outer heap set up
// (once per process: it keeps its blocks across tests).
#pragma once

#include <tw/sim.h>

#include "supervisor/port_heap.h"

inline void fresh_board() {
    static bool heap_ready = false;
    if (!heap_ready) {
        port_heap_init();
        heap_ready = true;
    }
    tw_sim_reset();
    tw_sim_set_realtime(false);
}
