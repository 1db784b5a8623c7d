#include "py/korinport.h"

// Nothing is queued yet: the board has no background work of its own.
void background_callback_run_all(void) {}
