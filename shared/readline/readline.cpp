#include "shared/readline/readline.h"

#include <cstdio>
#include <cstring>

#include "py/korinport.h"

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
