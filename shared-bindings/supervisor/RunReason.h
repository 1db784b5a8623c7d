// supervisor.RunReason: why the current run started.
#pragma once

#include "py/enum.h"

extern const ko_obj_type_t supervisor_run_reason_type;
