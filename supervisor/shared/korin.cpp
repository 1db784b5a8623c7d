// The interpreter's console input and output, with boot.py's output gathered for boot_out.txt.
#include "supervisor/shared/korin.h"

#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/ko_hal_console.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/translate/translate.h"

#define BOOT_OUTPUT_CAP 512

vstr_t *boot_output;  // one run: set only while boot.py runs

// Waits without spinning: when no byte, no callback and no exception waits, the main thread
// sleeps until an interrupt or a wake request (each received byte posts one).
int ko_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        ko_handle_pending(true);
        if (serial_bytes_available() != 0) {
            toggle_rx_led();
            return static_cast<uint8_t>(serial_read());
        }
        if (!background_callback_pending() && !ko_hal_is_interrupted()) {
            port_idle_until_interrupt();
        }
    }
}

uint32_t ko_hal_stdout_tx_strn(const char *str, size_t len) {
    toggle_tx_led();
    if (boot_output != nullptr) {
        ko_rom_error_text_t note = KO_ERROR_TEXT("[truncated due to length]");
        size_t note_len = decompress_length(note);
        size_t room = BOOT_OUTPUT_CAP - note_len;
        size_t n = boot_output->len;
        if (n + len <= room) {
            vstr_add_strn(boot_output, str, len);
        } else {
            vstr_add_strn(boot_output, str, room - n);
            char buf[sizeof("[truncated due to length]")];
            vstr_add_strn(boot_output, decompress(note, buf), note_len - 1);
            vstr_add_byte(boot_output, '\n');
            boot_output = nullptr;
        }
    }
    return serial_write_substring(str, static_cast<uint32_t>(len));
}

uintptr_t ko_hal_stdio_poll(uintptr_t poll_flags) {
    return (poll_flags & 1) && serial_bytes_available() != 0 ? 1 : 0;
}
