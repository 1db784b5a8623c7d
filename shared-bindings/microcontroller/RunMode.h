// microcontroller.RunMode: its member objects turned back into the run mode they stand for.
#pragma once

#include "shared-bindings/microcontroller/__init__.h"

// The run mode an object of RunMode stands for; false for any other object.
bool mcu_runmode_from_obj(ko_obj_t obj, mcu_runmode_t *runmode);
