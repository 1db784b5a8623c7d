// The board's console on the host's standard streams, until the console UART serves it.
#include <cstdio>

#include "py/korinport.h"
#include "supervisor/shared/ko_hal_console.h"

// A line feed that does not follow a carriage return in the same call is sent as CR LF.
void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            std::fwrite(str + start, 1, i - start, stdout);
            std::fwrite("\r\n", 1, 2, stdout);
            start = i + 1;
        }
    }
    std::fwrite(str + start, 1, len - start, stdout);
    std::fflush(stdout);
}

void ko_hal_stdout_tx_str(const char *str) {
    std::fputs(str, stdout);
    std::fflush(stdout);
}

// At the end of the host's input the console types CTRL-D, so readers see an end of input
// instead of waiting for ever.
int ko_hal_stdin_rx_chr(void) {
    int c = std::getchar();
    return c == EOF ? 0x04 : (c & 0xff);
}
