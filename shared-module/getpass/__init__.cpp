// getpass: a line read from the console without echo.
#include "shared-bindings/getpass/__init__.h"

#include "py/korinport.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "supervisor/shared/ko_hal_console.h"

// Nothing typed is echoed: the only output is the prompt and the final line end.
ko_obj_t shared_module_getpass_getpass(const char *prompt, ko_print_t *print) {
    vstr_t line;
    vstr_init(&line, 16);
    if (print == nullptr) {
        ko_hal_stdout_tx_str(prompt);
    } else {
        ko_print_str(print, prompt);
    }
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == 0x03) {
            ko_raise_msg(&ko_type_KeyboardInterrupt, nullptr);
        } else if (c == 0x04 && line.len == 0) {
            ko_raise_msg(&ko_type_EOFError, nullptr);
        } else if (c == 0x08 || c == 0x7f) {
            vstr_cut_tail_bytes(&line, 1);
        } else if ((c >= 0x20 && c <= 0x7e) || c >= 0x80) {
            vstr_add_byte(&line, static_cast<byte>(c));
        } else if (c == '\r') {
            ko_hal_stdout_tx_str("\r\n");
            return ko_obj_new_str_from_vstr(&line);
        }
    }
}
