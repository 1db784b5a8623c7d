// Links between the kernel, the device models and the host entry; not for firmware code.
#pragma once

#include <stddef.h>
#include <stdint.h>

void tw_kernel_set_main_stack(uintptr_t start, size_t size, size_t delta);

void tw_entropy_model_reset();
// Sends SIGINT, SIGTERM and SIGHUP to the power switch (before any thread starts).
void tw_power_watch_signals();

// At exit: lets a pty client read the output still on its way.
void tw_uart_drain_host();
// The console has put the host terminal in raw mode (no output processing).
bool tw_uart_terminal_raw();

// Runs every model's TW_MODEL_RESET (called by tw_sim_reset).
void tw_board_reset_models();
