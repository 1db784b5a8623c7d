// The supervisor's own places for a Bluetooth workflow. What the Bluetooth subsystem (_bleio) does
// around runs it declares as its run hooks.
#pragma once

// The supervisor's places for a workflow over Bluetooth; this port has none.
void supervisor_bluetooth_init(void);
void supervisor_start_bluetooth(void);
void supervisor_stop_bluetooth(void);
void supervisor_bluetooth_background(void);
