// Stand-in for the e-paper driver until it exists: there is never an e-paper display.
#include "supervisor/shared/display.h"

size_t maybe_refresh_epaperdisplay(void) {
    return 0;
}
