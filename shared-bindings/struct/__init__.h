// The struct module's record walker, called only by its bindings.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

// The record size of a format; raises ValueError "bad typecode" for a field it cannot lay out and
// OverflowError when the size does not fit 32 bits.
ko_uint_t shared_modules_struct_calcsize(ko_obj_t fmt_in);
// The record of the values as a new bytes object.
ko_obj_t shared_modules_struct_pack(ko_obj_t fmt_in, size_t n_args, const ko_obj_t *args);
// The values with each one a field converts as the number its conversion gives (see
// ko_binary_plain_val), so that packing them runs no Python code; args itself when none needs it,
// which is when no Python code ran.
const ko_obj_t *shared_modules_struct_plain_values(ko_obj_t fmt_in, size_t n_args, const ko_obj_t *args);
// Writes the record at p, end_p being the end of the usable bytes (p <= end_p).
void shared_modules_struct_pack_into(ko_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const ko_obj_t *args);
// Reads the record at p (p <= end_p); with exact_size it must end exactly at end_p.
ko_obj_tuple_t *shared_modules_struct_unpack_from(ko_obj_t fmt_in, byte *p, byte *end_p, bool exact_size);
