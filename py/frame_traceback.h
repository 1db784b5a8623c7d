// The traceback entry a frame adds to an exception that leaves it.
#pragma once

#include "py/bc_state.h"
#include "py/obj.h"

// Appends (file, line of the frame's current opcode, block name) to exc's traceback.
void ko_code_state_add_traceback(const ko_code_state_t *code_state, ko_obj_t exc);
