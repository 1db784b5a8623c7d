// digitalio.Direction, Pull and DriveMode: two constant objects each, told apart by identity.
#pragma once

#include "py/obj.h"

extern const ko_obj_type_t digitalio_direction_type;
extern const ko_obj_type_t digitalio_pull_type;
extern const ko_obj_type_t digitalio_drive_mode_type;

extern const ko_obj_base_t digitalio_direction_input_obj;
extern const ko_obj_base_t digitalio_direction_output_obj;
extern const ko_obj_base_t digitalio_pull_up_obj;
extern const ko_obj_base_t digitalio_pull_down_obj;
extern const ko_obj_base_t digitalio_drive_mode_push_pull_obj;
extern const ko_obj_base_t digitalio_drive_mode_open_drain_obj;
