#include "supervisor/port.h"

#include <cstdio>
#include <cstdlib>

// The simulated board restarts by ending the process with the reason in the exit status; the
// host entry starts the firmware again in safe mode when it sees it.
void port_reset_into_safe_mode(safe_mode_t reason) {
    std::fprintf(stderr, "tarnwick: restarting into safe mode, reason %d\n", static_cast<int>(reason));
    std::fflush(nullptr);
    std::_Exit(0x40 + static_cast<int>(reason));
}
