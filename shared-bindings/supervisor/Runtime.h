// supervisor.runtime: the state of the console, autoreload and the run as properties.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t supervisor_runtime_type;
extern const ko_obj_base_t common_hal_supervisor_runtime_obj;
