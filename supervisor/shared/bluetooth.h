// What the supervisor asks of the Bluetooth subsystem.
#pragma once

void supervisor_bluetooth_init(void);
void supervisor_start_bluetooth(void);
void bleio_reset(void);
void bleio_user_reset(void);
void common_hal_bleio_gc_collect(void);
