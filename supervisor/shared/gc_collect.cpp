// The full collection of the collected heap: the interpreter's roots, the machine's, then those
// that the port, the background queue, the displays and Bluetooth keep.
#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth.h"
#include "supervisor/shared/display.h"

void gc_collect(void) {
    gc_collect_start();
    gc_collect_machine_roots();
    port_gc_collect();
    background_callback_gc_collect();
    displayio_gc_collect();
    common_hal_bleio_gc_collect();
    gc_collect_end();
}
