// Leaving the board: a power-off request syncs and flushes the drive from the background, then exits.
#include "supervisor/shared/power.h"

#include <posix_board_if.h>
#include <tw/power.h>

#include "supervisor/filesystem.h"
#include "supervisor/shared/background_callback.h"

static background_callback_t power_off_callback;  // across runs
static volatile bool power_off_requested;         // across runs: once set, the board is leaving

static void power_off(void *unused) {
    (void)unused;
    if (!filesystem_sync_open_files()) {
        // A card's transfer is under way, perhaps inside an operation on its volume: the board
        // leaves at the next background pass after it.
        background_callback_add(&power_off_callback, power_off, nullptr);
        return;
    }
    filesystem_flush();
    posix_exit(0);
}

static void power_off_interrupt(void) {
    power_off_requested = true;
    background_callback_add(&power_off_callback, power_off, nullptr);
}

void supervisor_power_init(void) {
    tw_power_off_connect(power_off_interrupt);
}

void supervisor_power_off_if_requested(void) {
    if (power_off_requested) {
        power_off(nullptr);
    }
}
