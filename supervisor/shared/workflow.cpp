// Starting the console and Bluetooth workflows at boot and around each run.
#include "supervisor/shared/workflow.h"

#include "supervisor/shared/bluetooth.h"
#include "supervisor/shared/run_hooks.h"
#include "supervisor/shared/serial.h"

void supervisor_workflow_start(void) {
    serial_init();
    run_hooks_reset_after_run();
    supervisor_start_bluetooth();
}

void supervisor_workflow_reset(void) {
    supervisor_start_bluetooth();
}
