// The character that raises KeyboardInterrupt, and the check for a pending interrupt.
#include "shared/runtime/interrupt_char.h"

#include "py/state.h"
#include "supervisor/shared/serial.h"

int ko_interrupt_char = -1;  // one run: CTRL-C while compiled code runs, -1 between

void ko_hal_set_interrupt_char(int c) {
    ko_interrupt_char = c;
    port_serial_interrupt_char_changed();
}

bool ko_hal_is_interrupted(void) {
    return KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL;
}
