// The board's power switch. The console's exit key (CTRL-], 0x1D, read only from the terminal the
// process was started from) and the signals SIGINT, SIGTERM and SIGHUP press it. With a handler
// connected, the first press raises the power-off interrupt, whose handler runs on the firmware's
// thread like any other; a second press, or a press with no handler, ends the process at once,
// with the terminal put back: by the signal that pressed it, or with status 0 for the exit key.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define TW_POWER_EXIT_KEY 0x1D

typedef void (*tw_power_off_handler_t)(void);
void tw_power_off_connect(tw_power_off_handler_t handler);
// Presses the switch; callable from any host thread.
void tw_power_press(void);

#ifdef __cplusplus
}
#endif
