// The supervisor's main routine: start-up, the boot run, and the run loop of program runs and REPL
// runs, each with a fresh interpreter that is torn down after it.
#include <cstring>

#include "common-hal/microcontroller/Pin.h"
#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/version.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/supervisor/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth.h"
#include "supervisor/shared/board.h"
#include "supervisor/shared/ko_hal_console.h"
#include "supervisor/shared/korin.h"
#include "supervisor/shared/power.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_hooks.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/stack.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"
#include "supervisor/shared/workflow.h"

int tarnwick_main(void);

// ESC [ 2 K, ESC [ 0 G: erase the line, cursor to its start.
static const char line_clear[] = "\x1b[2K\x1b[0G";

// The interpreter's memory of the current run, from the outer heap.
static uint8_t *_pystack;             // one run: taken in start_ko, freed in stop_ko
static uint8_t *_heap;                // one run: taken in start_ko, freed in stop_ko
static volatile bool _vm_is_running;  // one run: true from start_ko until the run's clean-up

static pyexec_result_t _exec_result;  // one run: cleared as each file starts; read by the status line after it
static const char *_current_executing_filename;  // one run: set only while a file or the REPL runs

// Frame stack and first heap area get at least this much, whatever the settings say.
#define MIN_RUN_MEMORY (1024)

// The machine stack kept below the interpreter's limit. A check that finds the limit passed raises
// RuntimeError from there: the raise (the message decompressed and formatted, the traceback, a
// collection with its finalisers) takes about 900 bytes below the check, and the check may come a
// whole frame chain after the limit was passed (a generator's resume and its frame, 370 bytes; a
// native routine with a buffer on the stack, up to 2 KiB). 8 KiB holds those with room for a
// finaliser that meets the limit again.
#define STACK_MARGIN (8192)

bool vm_is_running(void) {
    return _vm_is_running;
}

// Board-level devices, at start-up and after each run; this board has none. The modules reset
// what they keep through their run hooks.
void reset_devices(void) {}

// ---- Interpreter start and stop ----------------------------------------------------------------

static uint8_t *_allocate_memory(safe_mode_t safe_mode, const char *env_key, size_t default_size, size_t *final_size) {
    size_t size = default_size;
    if (safe_mode == SAFE_MODE_NONE) {
        ko_int_t value;
        if (settings_get_int(env_key, &value) == SETTINGS_OK && value > 0) {
            size = static_cast<size_t>(value) < MIN_RUN_MEMORY ? MIN_RUN_MEMORY : static_cast<size_t>(value);
        }
    }
    uint8_t *block = static_cast<uint8_t *>(port_malloc(size, false));
    if (block == nullptr) {
        block = static_cast<uint8_t *>(port_malloc(default_size, false));
        size = default_size;
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *final_size = size;
    return block;
}

static void start_ko(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    ko_stack_ctrl_init();
    char *top = reinterpret_cast<char *>(port_stack_get_top());
    char *limit = reinterpret_cast<char *>(port_stack_get_limit());
    ko_stack_set_top(top);
    ko_stack_set_limit(static_cast<size_t>(top - limit) - STACK_MARGIN);
    filesystem_flush();
    readline_init0();

    size_t pystack_size;
    _pystack = _allocate_memory(safe_mode, "TARNWICK_PYSTACK_SIZE", 2048, &pystack_size);
    ko_pystack_init(_pystack, _pystack + pystack_size);
    size_t heap_size;
    _heap = _allocate_memory(safe_mode, "TARNWICK_HEAP_START_SIZE", 8192, &heap_size);
    gc_init(_heap, _heap + heap_size);

    ko_init();
    ko_obj_t path = KO_STATE_VM(sys_mutable)[0];
    ko_obj_list_init(static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(path)), 0);
    ko_obj_list_append(path, ko_obj_new_qstr(KO_QSTR_));
    ko_obj_list_append(path, ko_obj_new_qstr(KO_QSTR__slash_));
    ko_obj_list_append(path, ko_obj_new_qstr(KO_QSTR__slash_lib));
    ko_obj_list_init(&KO_STATE_VM(ko_sys_argv_obj), 0);
    // With no drive mounted there is no "/" to change to: changing would raise with no handler.
    if (KO_STATE_VM(vfs_mount_table) != nullptr) {
        common_hal_os_chdir("/");
    }
    _vm_is_running = true;
}

static void stop_ko(void) {
    _vm_is_running = false;
    ko_vfs_mount_t *vfs = KO_STATE_VM(vfs_mount_table);
    while (vfs != nullptr) {
        if (gc_ptr_on_heap(vfs)) {
            ko_vfs_umount(vfs->obj);
            vfs = KO_STATE_VM(vfs_mount_table);
        } else {
            vfs = vfs->next;
        }
    }
    ko_vfs_mount_t *last = KO_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    KO_STATE_VM(vfs_cur) = last;
    background_callback_reset();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
}

static void count_strn(void *data, const char *str, size_t len) {
    (void)str;
    *static_cast<size_t *>(data) += len;
}

// A printer into a block that never grows: text past its end is not written, only noted.
struct bounded_text_t {
    char *buf;
    size_t cap;
    size_t len;
    bool overflow;
};

static void bounded_strn(void *data, const char *str, size_t len) {
    bounded_text_t *t = static_cast<bounded_text_t *>(data);
    if (len > t->cap - t->len) {
        t->overflow = true;
        len = t->cap - t->len;
    }
    std::memcpy(t->buf + t->len, str, len);
    t->len += len;
}

// The exception's traceback text in an outer-heap block of its length plus one. The exception is
// printed twice, once to measure; user code in its arguments may raise or print differently the
// second time, and then no text is kept.
static char *traceback_text(ko_obj_t exception) {
    size_t traceback_len = 0;
    ko_print_t counter = {&traceback_len, count_strn};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        ko_handle_pending(false);
        return nullptr;
    }
    ko_obj_print_exception(&counter, exception);
    nlr_pop();

    char *block = static_cast<char *>(port_malloc(traceback_len + 1, false));
    if (block == nullptr) {
        return nullptr;
    }
    bounded_text_t text = {block, traceback_len, 0, false};
    ko_print_t printer = {&text, bounded_strn};
    if (nlr_push(&nlr) != 0) {
        ko_handle_pending(false);
        port_free(block);
        return nullptr;
    }
    ko_obj_print_exception(&printer, exception);
    nlr_pop();
    if (text.overflow) {
        port_free(block);
        return nullptr;
    }
    block[text.len] = '\0';
    return block;
}

static void cleanup_after_vm(ko_obj_t exception) {
    // First, while the run's heap and its devices still stand: its files closed, its mounts gone.
    // Only then does an SD card refuse the bus, as it does between runs.
    filesystem_end_run();
    _vm_is_running = false;
    if (exception != KO_OBJ_SENTINEL) {
        // The new text is made before the old block goes: a str of this run may still share it.
        char *old = prev_traceback_string;
        char *text = nullptr;
        if (exception != KO_OBJ_NULL && exception != KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception))) {
            text = traceback_text(exception);
        }
        prev_traceback_string = text;
        port_free(old);
    }
    reset_devices();
    run_hooks_reset_at_end_of_run();
    reset_port();
    reset_board();
    filesystem_flush();
    stop_ko();
    reset_all_pins();
    supervisor_workflow_reset();
}

// ---- Program runs ------------------------------------------------------------------------------

static const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
static const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
static const char *const double_extension_filenames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                         "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};

static const char *first_existing_file_in_list(const char *const *filenames, size_t n_filenames) {
    for (size_t i = 0; i < n_filenames; ++i) {
        if (ko_import_stat(filenames[i]) == KO_IMPORT_STAT_FILE) {
            return filenames[i];
        }
    }
    return nullptr;
}

static bool maybe_run_list(const char *const *filenames, size_t n_filenames) {
    _exec_result.return_code = 0;
    _exec_result.exception = KO_OBJ_NULL;
    _exec_result.exception_line = 0;
    _current_executing_filename = first_existing_file_in_list(filenames, n_filenames);
    if (_current_executing_filename == nullptr) {
        return false;
    }
    serial_write(line_clear);
    ko_hal_stdout_tx_str(_current_executing_filename);
    serial_write_compressed(KO_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code & 0x200) != 0 && _exec_result.exception_line > 0 &&
               _exec_result.exception != KO_OBJ_NULL) {
        ko_printf(&ko_plat_print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  ko_obj_get_type(_exec_result.exception)->name);
    } else {
        serial_write_compressed(KO_ERROR_TEXT("Done"));
    }
}

static void print_code_py_status_message(safe_mode_t safe_mode) {
    ko_hal_stdout_tx_str(line_clear);
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            KO_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        serial_write_compressed(KO_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(KO_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

// Runs the next-code record's file. Its name is copied first: the program may replace the record,
// and the status line reads the name while the file runs.
static bool run_next_code_file(void) {
    const char *name = next_code_configuration->filename;
    if (next_code_configuration->working_directory != nullptr) {
        common_hal_os_chdir(next_code_configuration->working_directory);
    }
    size_t len = std::strlen(name);
    char *running_name = static_cast<char *>(port_malloc(len + 1, false));
    bool found = false;
    if (running_name != nullptr) {
        std::memcpy(running_name, name, len + 1);
        const char *list[] = {running_name};
        found = maybe_run_list(list, 1);
    }
    if (!found) {
        serial_write(running_name != nullptr ? running_name : name);
        serial_write_compressed(KO_ERROR_TEXT(" not found.\n"));
    }
    port_free(running_name);
    return found;
}

static bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;
    bool found_main = false;
    uint8_t next_code_options = 0;
    uint8_t next_code_stickiness_situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;

    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_ko(safe_mode);
        if (next_code_configuration != nullptr) {
            next_code_configuration->options &= ~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            next_code_options = next_code_configuration->options;
            if (next_code_configuration->filename[0] != '\0') {
                found_main = run_next_code_file();
            }
        }
        if (!found_main) {
            found_main = maybe_run_list(supported_filenames, 4);
            if (!found_main) {
                found_main = maybe_run_list(double_extension_filenames, 8);
                if (found_main) {
                    serial_write_compressed(KO_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
                }
            }
        }
        int return_code = _exec_result.return_code;
        if ((return_code & PYEXEC_EXIT_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(KO_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(KO_ERROR_TEXT("\nCode done running.\n"));
        }
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = KO_OBJ_NULL;

        if (return_code & PYEXEC_EXIT_RELOAD) {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            if (supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD) {
                skip_repl = true;
                skip_wait = true;
            }
        } else if (return_code == 0) {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            if (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) {
                skip_repl = true;
                skip_wait = true;
            }
        } else {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            if (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) {
                skip_repl = true;
                skip_wait = true;
            }
        }
        if (return_code & PYEXEC_EXIT_SOFT_REBOOT) {
            skip_repl = false;
            skip_wait = true;
        }
    }

    if (!skip_wait) {
        bool printed_press_any_key = false;
        size_t time_to_epaper_refresh = 1;
        for (;;) {
            background_callback_run_all();
            if (autoreload_ready()) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                skip_repl = true;
                autoreload_reset();
                break;
            }
            if (serial_connected() && serial_bytes_available() != 0 && !autoreload_pending()) {
                skip_repl = serial_read() == CHAR_CTRL_D;
                if (skip_repl) {
                    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                }
                break;
            }
            if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
                print_code_py_status_message(safe_mode);
                print_safe_mode_message(safe_mode);
                serial_write("\r\n");
                serial_write_compressed(KO_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
                printed_press_any_key = true;
            }
            if (!serial_connected()) {
                printed_press_any_key = false;
            }
            if (time_to_epaper_refresh != 0 && !autoreload_pending()) {
                time_to_epaper_refresh = maybe_refresh_epaperdisplay();
            }
            // With no refresh due the wait sleeps until a byte or a callback wakes it.
            if (time_to_epaper_refresh != 0) {
                port_interrupt_after_ticks(static_cast<uint32_t>(time_to_epaper_refresh));
            }
            if (!background_callback_pending() && serial_bytes_available() == 0) {
                port_idle_until_interrupt();
            }
        }
    }

    run_hooks_reset_after_run();
    if (next_code_configuration != nullptr &&
        (next_code_configuration->options & next_code_stickiness_situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    return skip_repl;
}

static int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_ko(safe_mode);
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        static const char *const repl_py_filenames[] = {"repl.py"};
        maybe_run_list(repl_py_filenames, 1);
    }
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(KO_OBJ_SENTINEL);
    run_hooks_reset_after_run();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    return exit_code;
}

// The boot report: banner, board, UID and boot.py's output, written to "/boot_out.txt" only when
// it differs from what the file holds.
static void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE && KO_STATE_VM(vfs_mount_table) != nullptr;
    start_ko(safe_mode);
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t boot_text;
        vstr_init(&boot_text, 512);
        boot_output = &boot_text;
        fs_user_mount_t *vfs = filesystem_tarnwick();
        filesystem_set_ignore_write_protection(vfs, true);

        ko_printf(&ko_plat_print, "%s\nBoard ID:%s\n", TW_BANNER, port_board_id);
        uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
        common_hal_mcu_processor_get_uid(raw_id);
        ko_cprintf(&ko_plat_print, KO_ERROR_TEXT("UID:"));
        for (size_t i = 0; i < sizeof(raw_id); ++i) {
            ko_cprintf(&ko_plat_print, KO_ERROR_TEXT("%02X"), raw_id[i]);
        }
        ko_printf(&ko_plat_print, "\n");
        port_boot_info();

        maybe_run_list(boot_py_filenames, 2);
        boot_output = nullptr;
        supervisor_status_bar_resume();

        bool write_boot_output = true;
        FIL file;
        if (f_open(&vfs->fatfs, &file, "/boot_out.txt", FA_READ) == FR_OK) {
            char *contents = static_cast<char *>(m_malloc(boot_text.len + 1));
            UINT chars_read = 0;
            if (f_read(&file, contents, boot_text.len + 1, &chars_read) == FR_OK && chars_read == boot_text.len &&
                std::memcmp(contents, boot_text.buf, boot_text.len) == 0) {
                write_boot_output = false;
            }
            f_close(&file);
        }
        if (write_boot_output) {
            ko_hal_delay_ms(1000);
            if (f_open(&vfs->fatfs, &file, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
                UINT written;
                f_write(&file, boot_text.buf, boot_text.len, &written);
                f_close(&file);
            }
            filesystem_flush();
        }
        filesystem_set_ignore_write_protection(vfs, false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KO_OBJ_NULL;
}

// ---- The main routine ---------------------------------------------------------------------------

int tarnwick_main(void) {
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    // Messages name interned words: the constant pool serves them before the first run.
    qstr_init();
    init_rxtx_leds();
    serial_early_init();
    supervisor_power_init();
    ko_hal_stdout_tx_str(line_clear);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    stack_init();
    supervisor_status_bar_init();
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_TARNWICK);
    }
    supervisor_bluetooth_init();
    reset_port();
    reset_devices();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    ko_hal_stdout_tx_str(line_clear);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);
    run_boot_py(get_safe_mode());
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    int exit_code = PYEXEC_EXIT_SOFT_REBOOT;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        if (!skip_repl) {
            exit_code = run_repl(get_safe_mode());
            supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
        }
        if (exit_code & (PYEXEC_EXIT_SOFT_REBOOT | PYEXEC_EXIT_RELOAD)) {
            if (!simulate_reset) {
                serial_write_compressed(KO_ERROR_TEXT("soft reboot\n"));
            }
            simulate_reset = false;
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                skip_repl = false;
            } else {
                skip_repl = run_code_py(get_safe_mode());
            }
        }
    }
}
