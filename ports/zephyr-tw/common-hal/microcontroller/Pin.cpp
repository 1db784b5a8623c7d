#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"

// Pins keep no state of their own on this port.
void reset_all_pins(void) {
}
