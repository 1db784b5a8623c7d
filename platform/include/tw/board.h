// The simulated board native_viv5340ired as a host process: the firmware's entry, its thread, and
// the host entry that sets the board up from the command line.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stack of the firmware's thread.
#define TW_MAIN_STACK_SIZE (256 * 1024)

// The firmware's entry, run on the firmware's thread; when it returns, the process ends with its
// result. Every executable that links the host entry (tw_platform_main) defines it.
int tw_firmware_main(void);

// The host entry: registers the board's options, runs the PRE_BOOT_1 tasks, parses the command
// line, sets up the models (flash file, console), starts the firmware's thread and never returns.
int tw_board_main(int argc, char **argv);

// The board's own options (flash, rt, no-rt, uart-pty, seed, device-id, stop-at): registering
// them, and putting what the command line gave into effect (0, or -1 after a message for a value
// out of range).
void tw_board_register_options(void);
int tw_board_apply_options(void);
bool tw_board_uart_pty(void);

// Settings taken from the command line.
extern const char *tw_board_flash_path;
extern uint32_t tw_board_seed;
extern uint32_t tw_board_device_id;

#ifdef __cplusplus
}
#endif
