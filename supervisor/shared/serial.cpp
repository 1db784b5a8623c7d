#include <cstdio>
#include <cstring>

#include "py/builtin.h"
#include "py/print.h"
#include "py/vstr.h"
#include "supervisor/shared/ko_hal_stdin_rx_chr.h"

// Console output: a line feed that does not follow a carriage return in the same call is sent
// as CR LF.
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

// Until the console has its receive queue, input is the host's standard input. At its end the
// console types CTRL-D, so readers see an end of input instead of waiting for ever.
int ko_hal_stdin_rx_chr(void) {
    int c = std::getchar();
    return c == EOF ? 0x04 : (c & 0xff);
}

// The least line reader until the line editor exists: no editing and no echo, CR or LF ends
// the line, CTRL-C answers 3, a control code from CTRL-A to CTRL-E on an empty line answers itself,
// and CTRL-D after some text is ignored, unless the host's input has ended: then the text read so
// far is the line, so a reader never waits for input that cannot come.
int readline(vstr_t *line, const char *prompt) {
    ko_hal_stdout_tx_strn_cooked(prompt, std::strlen(prompt));
    size_t start = line->len;
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == 0x03) {
            return 3;
        }
        if (c == '\r' || c == '\n') {
            ko_hal_stdout_tx_strn_cooked("\r\n", 2);
            return 0;
        }
        if (c >= 0x01 && c <= 0x05) {
            if (line->len == start) {
                return c;
            }
            if (c == 0x04 && std::feof(stdin)) {
                return 0;
            }
            continue;
        }
        vstr_add_byte(line, static_cast<byte>(c));
    }
}
