// The supervisor's start-up and run loop. Until the supervisor exists the board starts, says so
// and stops.
#include <cstdio>

int tarnwick_main(void) {
    std::printf("Tarnwick: the supervisor is not built yet.\n");
    return 0;
}
