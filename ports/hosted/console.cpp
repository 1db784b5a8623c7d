// The console is the process's standard streams, with the bytes exactly as given: program output
// keeps its plain LF line ends.
#include <cstdio>

#include "py/korinport.h"
#include "supervisor/shared/ko_hal_console.h"

void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    std::fwrite(str, 1, len, stdout);
}

void ko_hal_stdout_tx_str(const char *str) {
    std::fputs(str, stdout);
}

int ko_hal_stdin_rx_chr(void) {
    int c = std::getchar();
    return c == EOF ? 0x04 : (c & 0xff);
}
