// The calendar: the documented vectors, round trips, CPython's fields and normalisation.
#include <gtest/gtest.h>

#include <random>

#include "oracle_table.h"
#include "shared/timeutils/timeutils.h"

namespace {

// Checks the conversions between seconds since 1970 and calendar fields in both directions.
// CalendarCase pairs a count with its expected fields, taken from literals or, through
// calendar_case, from the oracle table; expect_fields checks the forward conversion and round_trip
// feeds its result to the inverse. Weekdays count from Monday as 0 and year days from 1. Every
// fourth year is a leap year here, 1900 and 2100 included, so 2100 has a 29 February.
struct CalendarCase {
    uint32_t count;
    int year, mon, mday, hour, min, sec, wday, yday;
};

// A count row of the oracle table as a case.
CalendarCase calendar_case(const OracleCase &c) {
    // Column 1 is the count and 2 to 9 are the fields in the struct's order. The count is parsed
    // as unsigned because it can exceed a 32-bit long.
    auto f = [&](size_t i) { return static_cast<int>(std::stol(c[i])); };
    return {static_cast<uint32_t>(std::stoul(c[1])), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9)};
}

void expect_fields(uint32_t count, const CalendarCase &want) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(count, &tm);
    EXPECT_EQ(tm.tm_year, want.year) << count;
    EXPECT_EQ(tm.tm_mon, want.mon) << count;
    EXPECT_EQ(tm.tm_mday, want.mday) << count;
    EXPECT_EQ(tm.tm_hour, want.hour) << count;
    EXPECT_EQ(tm.tm_min, want.min) << count;
    EXPECT_EQ(tm.tm_sec, want.sec) << count;
    EXPECT_EQ(tm.tm_wday, want.wday) << count;
    EXPECT_EQ(tm.tm_yday, want.yday) << count;
}

uint32_t round_trip(uint32_t count) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(count, &tm);
    // Weekday and year day are not passed on, as the other six fields determine the count.
    return timeutils_seconds_since_1970(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

TEST(Timeutils, DocumentedCounts) {
    const CalendarCase cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 3, 1},
        {86399, 1970, 1, 1, 23, 59, 59, 3, 1},
        {5097600, 1970, 3, 1, 0, 0, 0, 6, 60},
        {946684799, 1999, 12, 31, 23, 59, 59, 4, 365},
        {946684800, 2000, 1, 1, 0, 0, 0, 5, 1},
        {951782400, 2000, 2, 29, 0, 0, 0, 1, 60},
        {2147483647, 2038, 1, 19, 3, 14, 7, 1, 19},
        {4107542400u, 2100, 2, 29, 0, 0, 0, 0, 60},
        {4294967295u, 2106, 2, 6, 6, 28, 15, 6, 37},
    };
    for (const CalendarCase &c : cases) {
        expect_fields(c.count, c);
    }
}

TEST(Timeutils, MonthsAndDays) {
    EXPECT_EQ(timeutils_days_in_month(2000, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2100, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(1900, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2001, 2), 28u);
    EXPECT_EQ(timeutils_days_in_month(2001, 12), 31u);
    EXPECT_EQ(timeutils_year_day(2000, 3, 1), 61u);
    EXPECT_EQ(timeutils_year_day(2001, 3, 1), 60u);
    EXPECT_EQ(timeutils_year_day(2000, 12, 31), 366u);
    EXPECT_EQ(timeutils_year_day(2001, 12, 31), 365u);
    EXPECT_EQ(timeutils_seconds_since_1970(2000, 1, 1, 0, 0, 0), 946684800u);
    // Excess days run on into the next month: 31 February 2000 is two days after the 29th, so 2
    // March.
    EXPECT_EQ(timeutils_seconds_since_1970(2000, 2, 31, 0, 0, 0), 951955200u);
    // One second before the epoch is -1, which wraps to the largest 32-bit count.
    EXPECT_EQ(timeutils_seconds_since_1970(1969, 12, 31, 23, 59, 59), 4294967295u);
    EXPECT_EQ(timeutils_seconds_since_1970(2000, 1, 1, 25, 0, 0), 946684800u + 86400 + 3600);
}

// The FAT layer passes month 0 for an entry without a date and 13 to 15 from a damaged one.
TEST(Timeutils, MonthOutOfRangeIsClamped) {
    // A leap and a common year, because December starts on day 336 in one and 335 in the other.
    for (ko_uint_t year : {2000u, 2001u}) {
        EXPECT_EQ(timeutils_days_in_month(year, 0), 31u);
        EXPECT_EQ(timeutils_year_day(year, 0, 5), 5u);
        for (ko_uint_t month = 13; month <= 15; ++month) {
            EXPECT_EQ(timeutils_days_in_month(year, month), 31u);
            EXPECT_EQ(timeutils_year_day(year, month, 1), timeutils_year_day(year, 12, 1));
            EXPECT_EQ(timeutils_seconds_since_1970(year, month, 3, 0, 0, 0),
                      timeutils_seconds_since_1970(year, 12, 3, 0, 0, 0));
        }
        EXPECT_EQ(timeutils_seconds_since_1970(year, 0, 3, 4, 5, 6), timeutils_seconds_since_1970(year, 1, 3, 4, 5, 6));
    }
}

TEST(Timeutils, EveryMidnightAndSeededCountsRoundTrip) {
    // The bound is 49710, the last day whose midnight fits 32 bits, so day * 86400 does not wrap.
    for (uint32_t day = 0; day <= 0xffffffffu / 86400; ++day) {
        ASSERT_EQ(round_trip(day * 86400), day * 86400);
    }
    // The fixed seed repeats the same counts on every run, so a failure can be reproduced.
    std::mt19937 rng(0x71);
    for (int i = 0; i < 1000000; ++i) {
        uint32_t c = static_cast<uint32_t>(rng());
        ASSERT_EQ(round_trip(c), c);
    }
}

TEST(Timeutils, FieldsMatchCPython) {
    OracleTable table(CALENDAR_TABLE);
    for (const OracleCase *row : table.cases_of("count")) {
        CalendarCase c = calendar_case(*row);
        expect_fields(c.count, c);
        ASSERT_EQ(round_trip(c.count), c.count) << row->text();
    }
}

// Fields outside their range carry into the next larger one. Month 13 of 2000 is January 2001,
// month 0 is December 1999, and day 0 of March is 29 February. Months carry too, whereas
// timeutils_seconds_since_1970 clamps them to 1 to 12.
TEST(Timeutils, MktimeDocumentedCases) {
    struct Case {
        ko_uint_t year;
        ko_int_t month, mday, hours, minutes, seconds;
        uint32_t expected;
    };
    const Case cases[] = {
        {2000, 13, 1, 0, 0, 0, 978307200},    {2000, 0, 1, 0, 0, 0, 944006400},
        {2000, -11, 1, 0, 0, 0, 915148800},   {2000, 3, 0, 0, 0, 0, 951782400},
        {2001, 2, 29, 0, 0, 0, 983404800},    {2000, 1, -365, 0, 0, 0, 915062400},
        {2000, 1, 1, 0, 0, -1, 946684799},    {2000, 1, 1, 0, 0, -60, 946684740},
        {2000, 1, 1, 0, 0, -61, 946684739},   {2000, 1, 1, -1, 0, 0, 946681200},
        {2000, 1, 1, 24, 0, 0, 946771200},    {2000, 1, 1, 0, 0, 31622400, 978307200},
        {2038, 1, 19, 3, 14, 8, 2147483648u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(timeutils_mktime_1970(c.year, c.month, c.mday, c.hours, c.minutes, c.seconds), c.expected);
    }
}

TEST(Timeutils, MktimeMatchesDatetime) {
    OracleTable table(CALENDAR_TABLE);
    for (const OracleCase *c : table.cases_of("mktime")) {
        // Columns 1 to 6 are the arguments, year first, and 7 is the expected count. All but the
        // year are read as signed, since they may be negative.
        auto f = [&](size_t i) { return static_cast<ko_int_t>(std::stol((*c)[i])); };
        ASSERT_EQ(timeutils_mktime_1970(static_cast<ko_uint_t>(std::stoul((*c)[1])), f(2), f(3), f(4), f(5), f(6)),
                  static_cast<uint32_t>(std::stoul((*c)[7])))
            << c->text();
    }
}

// Sums past the 32-bit range wrap instead of overflowing (checked under the sanitizers).
TEST(Timeutils, MktimeExtremeFieldsWrap) {
    // The results of these two calls are not compared; they are run so that a sanitizer can report
    // signed overflow.
    timeutils_mktime_1970(2000, INT32_MIN, 1, INT32_MAX, INT32_MAX, INT32_MAX);
    timeutils_mktime_1970(2000, INT32_MAX, 1, INT32_MIN, INT32_MIN, INT32_MIN);
    // The name without the suffix also counts from 1970: the value is the one for 1 January 2000
    // above.
    EXPECT_EQ(timeutils_mktime(2000, 1, 1, 0, 0, 0), 946684800u);
}

}  // namespace
