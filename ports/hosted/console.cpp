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

// The input is a text of lines: a line end (LF, CR or CR LF) is the Enter key, so each line is one
// input(). After the end, a line begun is ended first, and every later read is CTRL-D, which ends
// input() with EOFError.
int ko_hal_stdin_rx_chr(void) {
    static bool after_cr;   // across runs: the whole process; the last byte given was a CR
    static bool line_open;  // across runs: text was given since the last line end
    for (;;) {
        int c = std::getchar();
        if (c == EOF) {
            break;
        }
        c &= 0xff;
        bool lf_of_cr = c == '\n' && after_cr;
        after_cr = c == '\r';
        if (lf_of_cr) {
            continue;
        }
        if (c == '\n') {
            c = '\r';
        }
        if (c == '\r' || c == 0x03) {
            // CTRL-C drops the line as Enter ends it.
            line_open = false;
        } else if (c >= 0x20 && c != 0x7f) {
            line_open = true;
        }
        return c;
    }
    after_cr = false;
    if (line_open) {
        line_open = false;
        return '\r';
    }
    return 0x04;
}

uintptr_t ko_hal_stdio_poll(uintptr_t poll_flags) {
    (void)poll_flags;
    return 0;
}
