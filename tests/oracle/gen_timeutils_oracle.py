#!/usr/bin/env python3
"""CPython's calendar answers for the calendar tests, as an oracle table (oracle_table.py):
"count" rows give a count and its fields (year, month, day, hour, minute, second, weekday, day of
the year), "mktime" rows six fields and the count they normalise to.

Usage: gen_timeutils_oracle.py OUTPUT

Fields of counts come from time.gmtime. The firmware's calendar makes every fourth year a leap
year, so from 2100-03-01 on a count names the day before the Gregorian date: there the fields are
gmtime(count - 86400)'s, with the count's own weekday and, for the rest of 2100, one more day of
the year. mktime cases carry the fields by floor division and count days with datetime, plus the
leap days of century years that the Gregorian calendar skips. The seed is fixed.
"""
import datetime
import random
import sys
import time

import oracle_table

SEED = 0x7153
LAST_AGREED = 4107542399    # 2100-02-28 23:59:59
LEAP_DAY_2100 = 4107542400  # 2100-02-29 00:00:00
EPOCH = datetime.date(1970, 1, 1)


def fields(count):
    if count <= LAST_AGREED:
        t = time.gmtime(count)
        return t[:6] + (t.tm_wday, t.tm_yday)
    t = time.gmtime(count - 86400)
    yday = t.tm_yday + (1 if t.tm_year == 2100 else 0)
    return t[:6] + (time.gmtime(count).tm_wday, yday)


def skipped_leap_days(y, m):
    """Century leap days (Feb 29 of a year divisible by 100, not 400) between 1970-01-01 and the
    start of month m of year y, negative before 1970."""
    def before(year, month):  # skipped days from year 1 up to (year, month)
        n = 0
        for c in range(100, year + 1, 100):
            if c % 400 and (c < year or month > 2):
                n += 1
        return n
    return before(y, m) - before(1970, 1)


def mktime(year, month, mday, hours, minutes, seconds):
    minutes, seconds = minutes + seconds // 60, seconds % 60
    hours, minutes = hours + minutes // 60, minutes % 60
    mday, hours = mday + hours // 24, hours % 24
    year, month = year + (month - 1) // 12, (month - 1) % 12 + 1
    first = datetime.date(year, month, 1)
    days = (first - EPOCH).days + skipped_leap_days(year, month) + mday - 1
    return (days * 86400 + hours * 3600 + minutes * 60 + seconds) % 2**32


def main():
    rng = random.Random(SEED)
    counts = set(rng.randrange(2**32) for _ in range(4000))
    counts |= {0, 86399, 5097600, 946684799, 946684800, 951782400, 2147483647, 2147483648,
               LAST_AGREED, 4294967295}
    for year in range(1970, 2107):  # the days around every leap day and new year
        for month, day in ((2, 28), (3, 1), (12, 31)):
            c = (datetime.date(year, month, day) - EPOCH).days * 86400 + skipped_leap_days(year, month) * 86400
            for d in (-1, 0, 1, 86399, 86400):
                if 0 <= c + d < 2**32:
                    counts.add(c + d)
    counts = sorted(c for c in counts if not LEAP_DAY_2100 <= c < LEAP_DAY_2100 + 86400)
    rows = [('count', c) + tuple(fields(c)) for c in counts]
    for _ in range(4000):
        args = (rng.randrange(3700, 6001), rng.randrange(-10**4, 10**4 + 1)) + tuple(
            rng.randrange(-10**6, 10**6 + 1) for _ in range(4))
        rows.append(('mktime',) + args + (mktime(*args),))
    oracle_table.write(sys.argv[1], rows, 'tests/oracle/gen_timeutils_oracle.py')


if __name__ == '__main__':
    main()
