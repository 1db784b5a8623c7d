// The time module: the struct_time type and its converters, and the clocks other subsystems call.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objnamedtuple.h"
#include "shared/timeutils/timeutils.h"

extern const ko_obj_namedtuple_type_t struct_time_type_obj;

// A new struct_time of the record's date fields; tm_wday and tm_yday are recomputed from them and
// written back into the record.
ko_obj_t struct_time_from_tm(timeutils_struct_time_t *tm);
// Fills the record from a nine-item tuple or struct_time, each field cut to its width.
void struct_time_to_tm(ko_obj_t t, timeutils_struct_time_t *tm);
// The wall-clock time as a struct_time; a board with a real-time clock supplies its own at link time.
ko_obj_t rtc_get_time_source_time(void);

uint64_t common_hal_time_monotonic_ms(void);
uint64_t common_hal_time_monotonic_ns(void);
// Returns early, without raising, when an exception becomes pending.
void common_hal_time_delay_ms(uint32_t delay);
