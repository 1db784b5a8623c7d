// A hosted run has no safe mode to restart into: it ends, with the reason in the exit status as
// the board's restart does, or by abort for a broken internal condition.
#include <cstdio>
#include <cstdlib>

#include "py/korinport.h"

void reset_into_safe_mode(safe_mode_t reason) {
    std::fprintf(stderr, "korin: would restart into safe mode, reason %d\n", static_cast<int>(reason));
    std::fflush(nullptr);
    std::_Exit(0x40 + static_cast<int>(reason));
}

void ko_fatal_error(const char *report) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", report);
    std::abort();
}
