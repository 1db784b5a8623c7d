// The firmware's entry on the simulated board: the platform's host entry runs it on the firmware's
// thread, and the supervisor's start-up and run loop (main.cpp) take over.
#include <tw/board.h>

int tarnwick_main(void);

extern "C" int tw_firmware_main(void) {
    return tarnwick_main();
}
