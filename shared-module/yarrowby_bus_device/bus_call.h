// Method calls on a bus object that the device has locked.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Calls bus.method(*args) with n_kw (name, value) pairs after the positionals; when the call
// raises, the bus's unlock() runs before the exception goes on, so no raise leaves it locked.
ko_obj_t bus_call_holding_lock(ko_obj_t bus, qstr method, size_t n_args, size_t n_kw, const ko_obj_t *args);
// bus.method() with no arguments.
ko_obj_t bus_call(ko_obj_t bus, qstr method);
