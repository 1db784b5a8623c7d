// Safe mode: the reason kept across a reset, the wait at start-up and the message printed for it.
#include "supervisor/shared/safe_mode.h"

#include <zephyr/kernel.h>

#include "py/korinport.h"
#include "py/print.h"
#include "py/version.h"
#include "supervisor/port.h"
#include "supervisor/shared/power.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

// The saved word carries a request when its bits under the guard mask read 0xAD0000AF; the
// reason sits in bits 8-15.
#define SAFE_MODE_DATA_GUARD 0xad0000af
// Leaves the reason bits out of the comparison, so the guard matches whatever reason is stored:
// 0xAD0003AF masks to 0xAD0000AF and yields reason 3.
#define SAFE_MODE_DATA_GUARD_MASK 0xff0000ff

static safe_mode_t _safe_mode;  // across runs: chosen at start-up, kept until power-off

safe_mode_t get_safe_mode(void) {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t safe_mode) {
    _safe_mode = safe_mode;
}

// Takes up a reason stored before the reset if there is one; otherwise it opens a one-second
// window in which a further reset, or the boot button, asks for safe mode.
safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t reason = SAFE_MODE_NONE;
    if ((reset_state & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD) {
        reason = static_cast<safe_mode_t>((reset_state >> 8) & 0xff);
    }
    if (reason != SAFE_MODE_NONE) {
        // Uses the request up: the guard stays but the reason becomes zero, so the next start does
        // not enter safe mode again for the same cause.
        port_set_saved_word(SAFE_MODE_DATA_GUARD);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    mcu_reset_reason_t reset_reason = common_hal_mcu_processor_get_reset_reason();
    // The window is offered only after these four kinds of reset; after any other, start-up goes
    // on without the delay and the saved word stays as it was.
    if (reset_reason != RESET_REASON_POWER_ON && reset_reason != RESET_REASON_SOFTWARE &&
        reset_reason != RESET_REASON_RESET_PIN && reset_reason != RESET_REASON_UNKNOWN) {
        return SAFE_MODE_NONE;
    }
    // Stored before the wait begins, because a reset during the loop gives this code no chance to
    // act. The next start finds the word and returns SAFE_MODE_USER from the branch above.
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (static_cast<uint32_t>(SAFE_MODE_USER) << 8));
    uint64_t start_ticks = supervisor_ticks_ms64();
    do {
        if (port_boot_button_pressed()) {
            return SAFE_MODE_USER;
        }
    } while (supervisor_ticks_ms64() - start_ticks < 1000);
    // The window has closed, so the earlier word goes back; left armed, a reset much later would
    // count as a user request.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

// Only stores the reason and returns; wait_for_safe_mode_reset picks it up at the next start.
void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (static_cast<uint32_t>(reason) << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    // A second failure while already in safe mode halts here, since another reset could repeat
    // without end. The test relies on the numeric order of the reasons: one up to
    // SAFE_MODE_BROWNOUT, on either side, still leads to a reset.
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        printk("Already in safe mode\n");
        printk("Reason: %d\n", static_cast<int>(reason));
        printk("Current safe mode: %d\n", static_cast<int>(_safe_mode));
        // The halt costs no host time; the power switch still ends it.
        for (;;) {
            k_cpu_idle();
            supervisor_power_off_if_requested();
        }
    }
    // The reason must be stored before the reset, as the saved word is what carries it to the next
    // start.
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

// The reasons with a text of their own; every other reason is told as a crash.
static ko_rom_error_text_t own_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT: return KO_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
        case SAFE_MODE_NO_TARNWICK: return KO_ERROR_TEXT("TARNWICK drive could not be found or created.");
        case SAFE_MODE_PROGRAMMATIC:
            return KO_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
        case SAFE_MODE_STACK_OVERFLOW: return KO_ERROR_TEXT("Stack overflow. Increase stack size.");
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            return KO_ERROR_TEXT("Boot device must be first (interface #0).");
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            return KO_ERROR_TEXT("USB devices need more endpoints than are available.");
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            return KO_ERROR_TEXT("USB devices specify too many interface names.");
        case SAFE_MODE_USER: return KO_ERROR_TEXT("You pressed the reset button during boot.");
        case SAFE_MODE_WATCHDOG: return KO_ERROR_TEXT("Internal watchdog timer expired.");
        // Null tells print_safe_mode_message to use the crash wording and crash_text instead.
        default: return nullptr;
    }
}

// Asked only for reasons that own_text leaves out. The default keeps the result non-null, so the
// caller prints it without a test.
static ko_rom_error_text_t crash_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL: return KO_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM: return KO_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT: return KO_ERROR_TEXT("Hard fault: memory access or instruction error.");
        case SAFE_MODE_INTERRUPT_ERROR: return KO_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_NLR_JUMP_FAIL: return KO_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_HEAP: return KO_ERROR_TEXT("Unable to allocate to the heap.");
        case SAFE_MODE_SDK_FATAL_ERROR: return KO_ERROR_TEXT("Third-party firmware fatal error.");
        default: return KO_ERROR_TEXT("Unknown reason.");
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(KO_ERROR_TEXT("\nYou are in safe mode because:\n"));
    // SAFE_MODE_USER prints just its own sentence, while SAFE_MODE_HARD_FAULT gets null here and
    // prints the crash line, its crash_text and the request to file an issue.
    ko_rom_error_text_t text = own_text(reason);
    if (text != nullptr) {
        serial_write_compressed(text);
    } else {
        serial_write_compressed(KO_ERROR_TEXT("Tarnwick core code crashed hard. Whoops!\n"));
        serial_write_compressed(crash_text(reason));
        serial_write_compressed(KO_ERROR_TEXT("\nPlease file an issue with your program at "));
        ko_printf(&ko_sys_stdout_print, "%s.", TW_ISSUES_URL);
    }
    serial_write_compressed(KO_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}

// The report goes out through printk before the reset, because only the reason code is stored for
// the next start, not the text.
void ko_fatal_error(const char *report) {
    printk("%s\n", report);
    reset_into_safe_mode(SAFE_MODE_HARD_FAULT);
}
