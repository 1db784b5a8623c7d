// The collection and the stack test of a hosted run; the outer heap is the board's own
// (ports/zephyr-tw/supervisor/port_heap.cpp), so runs meet the same limits as on the board.
#include "py/gc.h"
#include "py/korinport.h"

void gc_collect(void) {
    gc_collect_start();
    gc_collect_machine_roots();
    gc_collect_end();
}

bool stack_ok(void) {
    return true;
}
