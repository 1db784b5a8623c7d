// The calendar: seconds since 1970 to broken-down time and back, and normalisation of readings
// whose fields are out of range. Every year divisible by 4 is a leap year; there are no time zones.
#pragma once

#include "py/obj.h"

typedef ko_uint_t timeutils_timestamp_t;
typedef ko_uint_t ko_timestamp_t;

typedef struct _timeutils_struct_time_t {
    uint16_t tm_year;  // 1970 to 2106
    uint8_t tm_mon;    // 1 to 12
    uint8_t tm_mday;   // 1 to 31
    uint8_t tm_hour;   // 0 to 23
    uint8_t tm_min;    // 0 to 59
    uint8_t tm_sec;    // 0 to 59
    uint8_t tm_wday;   // Monday = 0 ... Sunday = 6
    uint16_t tm_yday;  // 1 January = 1
} timeutils_struct_time_t;

bool timeutils_is_leap_year(ko_uint_t year);
// A month outside 1 to 12 is taken as the nearest of the two (the FAT layer's month 0, 13 to 15).
ko_uint_t timeutils_days_in_month(ko_uint_t year, ko_uint_t month);
ko_uint_t timeutils_year_day(ko_uint_t year, ko_uint_t month, ko_uint_t date);

void timeutils_seconds_since_1970_to_struct_time(timeutils_timestamp_t seconds, timeutils_struct_time_t *tm);
// The fields are not normalised: each adds its weight, modulo 2^32.
timeutils_timestamp_t timeutils_seconds_since_1970(ko_uint_t year, ko_uint_t month, ko_uint_t date, ko_uint_t hour,
                                                   ko_uint_t minute, ko_uint_t second);
// Brings every field into range first; fields may be negative or far too large.
timeutils_timestamp_t timeutils_mktime_1970(ko_uint_t year, ko_int_t month, ko_int_t mday, ko_int_t hours,
                                            ko_int_t minutes, ko_int_t seconds);

inline void timeutils_seconds_since_epoch_to_struct_time(ko_timestamp_t t, timeutils_struct_time_t *tm) {
    timeutils_seconds_since_1970_to_struct_time(t, tm);
}
inline ko_timestamp_t timeutils_seconds_since_epoch(ko_uint_t year, ko_uint_t month, ko_uint_t date, ko_uint_t hour,
                                                    ko_uint_t minute, ko_uint_t second) {
    return timeutils_seconds_since_1970(year, month, date, hour, minute, second);
}
inline ko_timestamp_t timeutils_mktime(ko_uint_t year, ko_int_t month, ko_int_t mday, ko_int_t hours, ko_int_t minutes,
                                       ko_int_t seconds) {
    return timeutils_mktime_1970(year, month, mday, hours, minutes, seconds);
}
