// The supervisor's ways of reaching the user: the serial console and the Bluetooth workflow.
#pragma once

void supervisor_workflow_start(void);
void supervisor_workflow_reset(void);
