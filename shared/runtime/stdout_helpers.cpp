// Console output helpers: plain strings and text with line ends turned into CR LF.
#include <cstring>

#include "supervisor/shared/ko_hal_console.h"

void ko_hal_stdout_tx_str(const char *str) {
    ko_hal_stdout_tx_strn(str, std::strlen(str));
}

// An LF not preceded by a CR earlier in the same text goes out as CR LF. The text is written in
// runs, split only where a CR goes in.
void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    bool last_cr = false;
    size_t i = 0;
    while (i < len) {
        size_t start = i;
        if (str[i] == '\n' && !last_cr) {
            ko_hal_stdout_tx_strn("\r", 1);
        }
        do {
            last_cr = str[i] == '\r';
            ++i;
        } while (i < len && !(str[i] == '\n' && !last_cr));
        ko_hal_stdout_tx_strn(str + start, i - start);
    }
}
