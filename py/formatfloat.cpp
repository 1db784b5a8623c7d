// Float to text.
#include <cmath>
#include <cstdio>

#include "py/print.h"

// Interim formatter over the host's conversion; the exact shortest-text algorithm replaces it.
int ko_format_float(ko_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (prec < 0) {
        prec = 6;
    }
    char spec[8] = {'%', 0};
    size_t n = 1;
    if (sign != 0 && !std::signbit(f)) {
        spec[n++] = sign == '+' ? '+' : ' ';
    }
    spec[n++] = '.';
    spec[n++] = '*';
    spec[n++] = fmt;
    spec[n] = 0;
    int len = std::snprintf(buf, buf_size, spec, prec, static_cast<double>(f));
    if (len < 0) {
        buf[0] = 0;
        return 0;
    }
    return len < static_cast<int>(buf_size) ? len : static_cast<int>(buf_size) - 1;
}
