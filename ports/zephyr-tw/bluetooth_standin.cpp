// The Bluetooth subsystem's hooks for executables that link the supervisor but no _bleio (the
// unit tests and benchmarks): there is no adapter to reset.
#include "supervisor/shared/bluetooth.h"

void bleio_reset(void) {
}

void bleio_user_reset(void) {
}

void common_hal_bleio_gc_collect(void) {
}
