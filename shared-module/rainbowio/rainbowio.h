// The colour wheel: a position on a 256-step wheel to a 0xRRGGBB colour.
#pragma once

#include "py/obj.h"

int32_t colorwheel(ko_float_t pos);
