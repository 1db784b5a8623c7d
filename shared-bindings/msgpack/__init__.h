// The msgpack module: MessagePack on any stream object.
#pragma once

#include "py/obj.h"

// Writes obj; default_handler is None or a function for objects no form takes.
void common_hal_msgpack_pack(ko_obj_t obj, ko_obj_t stream_obj, ko_obj_t default_handler);
// Reads exactly one object; ext_hook is None or a function of (code, data).
ko_obj_t common_hal_msgpack_unpack(ko_obj_t stream_obj, ko_obj_t ext_hook, bool use_list);
