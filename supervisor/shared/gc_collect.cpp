// The full collection of the collected heap: the interpreter's roots, the machine's, then those
// that the port, the background queue and the modules (their run hooks) keep.
#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/run_hooks.h"

void gc_collect(void) {
    gc_collect_start();
    gc_collect_machine_roots();
    port_gc_collect();
    background_callback_gc_collect();
    run_hooks_collect_roots();
    gc_collect_end();
}
