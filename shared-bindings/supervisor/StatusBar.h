// supervisor.status_bar's type, Status_Bar: the console and display properties; no constructor.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t supervisor_status_bar_type;
