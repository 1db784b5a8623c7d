// The iterator of objects that offer __getitem__ but no __iter__.
#pragma once

#include "py/obj.h"

// An iterator, built in iter_buf, that calls the loaded __getitem__ pair in fun (fun[0] the
// method, fun[1] its self or null) with 0, 1, 2 and so on until the call raises StopIteration or
// IndexError.
ko_obj_t ko_obj_new_getitem_iter(const ko_obj_t *fun, ko_obj_iter_buf_t *iter_buf);
