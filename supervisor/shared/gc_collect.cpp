// The full collection of the collected heap: the interpreter's roots, then the machine's.
#include "py/gc.h"

void gc_collect(void) {
    gc_collect_start();
    gc_collect_machine_roots();
    gc_collect_end();
}
