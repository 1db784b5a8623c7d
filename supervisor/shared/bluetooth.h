// The Bluetooth hooks around the supervisor's runs: its own places for a Bluetooth workflow, and
// what it asks of the Bluetooth subsystem (_bleio).
#pragma once

// The supervisor's places for a workflow over Bluetooth; this port has none.
void supervisor_bluetooth_init(void);
void supervisor_start_bluetooth(void);
void supervisor_stop_bluetooth(void);
void supervisor_bluetooth_background(void);

// The end-of-run reset, before the run's heap is released.
void bleio_user_reset(void);
// The reset after a run's clean-up (for a program run, after the wait for a key or a reload).
void bleio_reset(void);
// Marks the adapter's objects at every collection.
void common_hal_bleio_gc_collect(void);
