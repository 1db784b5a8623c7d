// Calendar arithmetic for FAT timestamps and the time module: days, months and seconds since 1970.
#include "shared/timeutils/timeutils.h"

// Days of a common year before each month, then the length of the year.
static const uint16_t days_since_jan1[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// A month field from a damaged or empty FAT entry must not index past the tables.
static ko_uint_t clamp_month(ko_uint_t month) {
    return month < 1 ? 1 : month > 12 ? 12 : month;
}

bool timeutils_is_leap_year(ko_uint_t year) {
    return year % 4 == 0;
}

ko_uint_t timeutils_days_in_month(ko_uint_t year, ko_uint_t month) {
    month = clamp_month(month);
    ko_uint_t mdays = days_since_jan1[month] - days_since_jan1[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        mdays++;
    }
    return mdays;
}

ko_uint_t timeutils_year_day(ko_uint_t year, ko_uint_t month, ko_uint_t date) {
    month = clamp_month(month);
    ko_uint_t yday = days_since_jan1[month - 1] + date;
    if (month > 2 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

void timeutils_seconds_since_1970_to_struct_time(timeutils_timestamp_t seconds, timeutils_struct_time_t *tm) {
    // Years counted from 1 March put each leap day at the very end of its year.
    static const uint8_t days_in_month[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

    ko_uint_t days = seconds / 86400;
    ko_uint_t s = seconds % 86400;
    tm->tm_hour = static_cast<uint8_t>(s / 3600);
    tm->tm_min = static_cast<uint8_t>(s / 60 % 60);
    tm->tm_sec = static_cast<uint8_t>(s % 60);
    tm->tm_wday = static_cast<uint8_t>((days + 3) % 7);  // 1970-01-01 was a Thursday

    days += 671;  // from 1968-03-01
    ko_uint_t qc_cycles = days / 1461;
    days -= 1461 * qc_cycles;
    ko_uint_t years = days / 365;
    if (years == 4) {
        years = 3;  // the leap day that ends the cycle
    }
    days -= 365 * years;
    ko_uint_t year = 1968 + years + 4 * qc_cycles;

    ko_uint_t month = 0;
    while (days >= days_in_month[month]) {
        days -= days_in_month[month];
        month++;
    }
    month += 2;
    if (month > 11) {
        month -= 12;
        year++;
    }
    tm->tm_year = static_cast<uint16_t>(year);
    tm->tm_mday = static_cast<uint8_t>(days + 1);
    tm->tm_mon = static_cast<uint8_t>(month + 1);
    tm->tm_yday = static_cast<uint16_t>(timeutils_year_day(tm->tm_year, tm->tm_mon, tm->tm_mday));
}

timeutils_timestamp_t timeutils_seconds_since_1970(ko_uint_t year, ko_uint_t month, ko_uint_t date, ko_uint_t hour,
                                                   ko_uint_t minute, ko_uint_t second) {
    // For years before 1969 the wrapped quotient is 2^30 too large, and 2^30 days of seconds vanish
    // modulo 2^32.
    ko_uint_t days = 365 * year - 719050 + ((year - 1969) >> 2) + timeutils_year_day(year, month, date) - 1;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Sums of the signed fields wrap modulo 2^32 instead of overflowing.
static ko_int_t wrap_add(ko_int_t a, ko_int_t b) {
    return static_cast<ko_int_t>(static_cast<ko_uint_t>(a) + static_cast<ko_uint_t>(b));
}

// Moves the remainder of value by unit into range, carrying the quotient (floor division) to next.
static void carry(ko_int_t *value, ko_int_t unit, ko_int_t *next) {
    *next = wrap_add(*next, *value / unit);
    *value %= unit;
    if (*value < 0) {
        *value += unit;
        *next = wrap_add(*next, -1);
    }
}

timeutils_timestamp_t timeutils_mktime_1970(ko_uint_t year, ko_int_t month, ko_int_t mday, ko_int_t hours,
                                            ko_int_t minutes, ko_int_t seconds) {
    carry(&seconds, 60, &minutes);
    carry(&minutes, 60, &hours);
    carry(&hours, 24, &mday);

    ko_int_t year_carry = 0;
    month = wrap_add(month, -1);
    carry(&month, 12, &year_carry);
    year += static_cast<ko_uint_t>(year_carry);
    month += 1;

    while (mday <= 0) {
        if (--month == 0) {
            month = 12;
            year--;
        }
        mday += static_cast<ko_int_t>(timeutils_days_in_month(year, static_cast<ko_uint_t>(month)));
    }
    for (;;) {
        ko_int_t mdays = static_cast<ko_int_t>(timeutils_days_in_month(year, static_cast<ko_uint_t>(month)));
        if (mday <= mdays) {
            break;
        }
        mday -= mdays;
        if (++month == 13) {
            month = 1;
            year++;
        }
    }
    return timeutils_seconds_since_1970(year, static_cast<ko_uint_t>(month), static_cast<ko_uint_t>(mday),
                                        static_cast<ko_uint_t>(hours), static_cast<ko_uint_t>(minutes),
                                        static_cast<ko_uint_t>(seconds));
}
