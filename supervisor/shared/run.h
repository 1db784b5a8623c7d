// The state of the interpreter run.
#pragma once

// True from the end of an interpreter start until the run's clean-up begins.
bool vm_is_running(void);
