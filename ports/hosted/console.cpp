// The console is the process's standard streams, with the bytes exactly as given: program output
// keeps its plain LF line ends.
#include <cstdio>

#include "py/korinport.h"
#include "supervisor/shared/ko_hal_console.h"

void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    std::fwrite(str, 1, len, stdout);
}

uint32_t ko_hal_stdout_tx_strn(const char *str, size_t len) {
    std::fwrite(str, 1, len, stdout);
    return static_cast<uint32_t>(len);
}

void ko_hal_stdout_tx_str(const char *str) {
    std::fputs(str, stdout);
    std::fflush(stdout);
}

// Once input has ended, CTRL-D and Enter take turns: CTRL-D ends an empty line, and a line with
// text on it (where the line editor ignores CTRL-D) is ended by the Enter after it.
int ko_hal_stdin_rx_chr(void) {
    static bool enter_next;  // across runs: the whole process
    int c = std::getchar();
    if (c != EOF) {
        return c & 0xff;
    }
    enter_next = !enter_next;
    return enter_next ? 0x04 : '\r';
}

uintptr_t ko_hal_stdio_poll(uintptr_t poll_flags) {
    (void)poll_flags;
    return 0;
}
