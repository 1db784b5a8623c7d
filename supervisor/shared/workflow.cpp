#include "supervisor/shared/workflow.h"

#include "supervisor/shared/bluetooth.h"
#include "supervisor/shared/serial.h"

void supervisor_workflow_start(void) {
    serial_init();
    bleio_reset();
    supervisor_start_bluetooth();
}

void supervisor_workflow_reset(void) {
    supervisor_start_bluetooth();
}
