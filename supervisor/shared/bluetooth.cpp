// This port offers no workflow over Bluetooth: each place the supervisor keeps for one returns at
// once.
#include "supervisor/shared/bluetooth.h"

void supervisor_bluetooth_init(void) {}

void supervisor_start_bluetooth(void) {}

void supervisor_stop_bluetooth(void) {}

void supervisor_bluetooth_background(void) {}
