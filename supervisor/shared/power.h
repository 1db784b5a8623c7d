// Leaving the board: the power switch (exit key, signals) ends the process after the drive has
// been written back.
#pragma once

// Connects the power-off interrupt; the first press queues the drive flush and the exit.
void supervisor_power_init(void);
// Where no background callback can run any more (the halt), a press ends the process here.
void supervisor_power_off_if_requested(void);
