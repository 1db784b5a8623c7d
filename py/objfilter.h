// The filter iterator class.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t ko_type_filter;
