// The firmware's entry on the simulated board: the platform's host entry runs it on the firmware's
// thread, and the supervisor's start-up and run loop (main.cpp) take over.
#include <psa/crypto.h>
#include <tw/board.h>

int tarnwick_main(void);

extern "C" int tw_firmware_main(void) {
    // The RTOS's start-up readies the crypto library once, before any program runs; if it fails,
    // hashlib.new raises.
    psa_crypto_init();
    return tarnwick_main();
}
