// Running Python for the supervisor: files, the friendly REPL and the raw REPL, with their results.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/version.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/ko_hal_console.h"

// Each route to running Python ends in parse_compile_execute, which catches whatever the source
// raises and turns it into exit flags through handle_uncaught_exception. The two REPL loops gather
// input into a vstr while the console is in raw mode. They return to their caller when the input
// asks for it or when a run's flags call for a reboot or reload. Raw paste skips the buffer: the
// lexer pulls bytes from the console through ko_reader_stdin_readbyte. Reading and printing can
// raise too, so they have handlers of their own, and pyexec_mode_kind carries the choice of REPL
// from one call to the next.
void gc_collect(void);

// Across runs: the raw REPL stays chosen across soft reboots.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

static void send_end_marker(void) {
    ko_hal_stdout_tx_strn("\x04", 1);
}

// Prints an exception with its traceback, or an object in its str form. Printing runs user code
// (__str__, __repr__) and can raise in turn: that exception is shown instead, and one raised
// while showing it is dropped.
static void print_guarded(ko_obj_t obj, bool as_exception) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (as_exception) {
            ko_obj_print_exception(&ko_plat_print, obj);
        } else {
            ko_obj_print_helper(&ko_plat_print, obj, PRINT_STR);
            ko_print_str(&ko_plat_print, "\n");
        }
        nlr_pop();
        return;
    }
    // With false nothing is raised here, where this function's first handler is already gone.
    ko_handle_pending(false);
    nlr_buf_t nlr2;
    if (nlr_push(&nlr2) == 0) {
        ko_print_str(&ko_plat_print, "\n");
        ko_obj_print_exception(&ko_plat_print, KO_OBJ_FROM_PTR(nlr.ret_val));
        nlr_pop();
    } else {
        ko_handle_pending(false);
    }
}

// The run exit flags of an uncaught exception, after printing what the run leaves on the console.
static int handle_uncaught_exception(ko_obj_t exc) {
    // The subclass test lets user classes derived from SystemExit end the run in the same way.
    if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_SystemExit))) {
        ko_obj_t value = ko_const_none;
        nlr_buf_t nlr;
        // If fetching the value raises, value stays None and the exit counts as a plain soft
        // reboot.
        if (nlr_push(&nlr) == 0) {
            value = ko_obj_exception_get_value(exc);
            nlr_pop();
        } else {
            ko_handle_pending(false);
        }
        if (value == ko_const_none) {
            return PYEXEC_EXIT_SOFT_REBOOT;
        }
        // An integer is merged into the flags: SystemExit(3) gives 0x100 | 3 = 0x103.
        if (ko_obj_is_small_int(value) || ko_obj_get_type(value) == &ko_type_int) {
            return PYEXEC_EXIT_SOFT_REBOOT | static_cast<int>(ko_obj_int_get_truncated(value));
        }
        // Another value, such as a message text, is printed, and the run answers 0x101.
        print_guarded(value, false);
        return PYEXEC_EXIT_SOFT_REBOOT | 1;
    }
    // The reload exception is one object in the VM state, so comparing addresses is enough. The
    // test stands before the print, so a reload shows no traceback.
    if (exc == KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_reload_exception))) {
        return PYEXEC_EXIT_RELOAD;
    }
    print_guarded(exc, true);
    // 0x082 shares no bit with 0x100 or 0x800, so an interrupted run does not end a REPL.
    if (ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_KeyboardInterrupt))) {
        return PYEXEC_EXIT_KEYBOARD_INTERRUPT;
    }
    return PYEXEC_EXIT_EXCEPTION;
}

// After a successful run only return_code is written; the other fields keep their old contents, so
// callers must look at return_code first.
static void fill_result(pyexec_result_t *result, int ret, ko_obj_t exc) {
    result->return_code = ret;
    if (ret == 0) {
        return;
    }
    result->exception = exc;
    // The line stays -1 when exc is no exception instance or carries no full traceback entry; the
    // file name is then left unwritten.
    result->exception_line = -1;
    if (!ko_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    ko_obj_exception_get_traceback(exc, &n, &values);
    if (values == nullptr || n < 3) {
        return;
    }
    result->exception_line = static_cast<int>(values[1]);
    // The field holds 32 characters and a terminator. strncpy adds no terminator when it cuts a
    // longer name, so the last byte is set here.
    result->exception_filename[sizeof(result->exception_filename) - 1] = '\0';
    std::strncpy(result->exception_filename, qstr_str(static_cast<qstr>(values[0])),
                 sizeof(result->exception_filename) - 1);
}

// The flags decide what source points to: a vstr_t for a string, a ko_reader_t for a reader,
// otherwise a file name as a C string.
int parse_compile_execute(const void *source, ko_parse_input_kind_t input_kind, ko_uint_t exec_flags,
                          pyexec_result_t *result) {
    int ret;
    ko_obj_t exc;
    nlr_buf_t nlr;
    nlr.ret_val = nullptr;
    if (nlr_push(&nlr) == 0) {
        ko_lexer_t *lex;
        if (exec_flags & PYEXEC_FLAG_SOURCE_STRING) {
            const vstr_t *text = static_cast<const vstr_t *>(source);
            lex = ko_lexer_new_from_str_len(KO_QSTR__lt_stdin_gt_, text->buf, text->len, 0);
        } else if (exec_flags & PYEXEC_FLAG_SOURCE_READER) {
            lex = ko_lexer_new(KO_QSTR__lt_stdin_gt_, *static_cast<const ko_reader_t *>(source));
        } else {
            lex = ko_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
        }
        qstr source_name = lex->source_name;
        // Text from the console gets a __file__ as well, named after its stdin source; single REPL
        // inputs leave the global alone.
        if (input_kind == KO_PARSE_FILE_INPUT) {
            ko_store_global(KO_QSTR___file__, ko_obj_new_qstr(source_name));
        }
        // Pasted text is file input in REPL mode and gets a parse kind of its own; raw REPL text
        // comes without the flag and is parsed as an ordinary file.
        bool repl_mode = (exec_flags & PYEXEC_FLAG_REPL_MODE) != 0;
        ko_parse_tree_t parse_tree =
            ko_parse(lex, repl_mode && input_kind == KO_PARSE_FILE_INPUT ? KO_PARSE_REPL_FILE_INPUT : input_kind);
        ko_obj_t module_fun = ko_compile(&parse_tree, source_name, repl_mode);
        // What parsing and compiling left on the heap can be reclaimed before the code starts to
        // allocate.
        if (input_kind == KO_PARSE_FILE_INPUT) {
            gc_collect();
        }
        // Set only now because a reader source takes its bytes from the console during the parse,
        // where byte 3 must arrive as data for ko_reader_stdin_readbyte.
        ko_hal_set_interrupt_char(3);
        ko_call_function_0(module_fun);
        ko_hal_set_interrupt_char(-1);
        // An interrupt that came in as the code finished is raised here, while the handler is
        // still in place, and so ends the run like any other exception.
        ko_handle_pending(true);
        nlr_pop();
        ret = 0;
        exc = KO_OBJ_NULL;
        // Two markers go out on either path: this one closes the program's output, the last one
        // closes the error text, which is empty after a success.
        if (exec_flags & PYEXEC_FLAG_END_MARKERS) {
            send_end_marker();
        }
    } else {
        // The jump may have come from inside the call, past the line that resets the character. It
        // is reset first so that CTRL-C cannot interrupt the clean-up and the printing below.
        ko_hal_set_interrupt_char(-1);
        ko_handle_pending(false);
        exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        // A syntax error can stop the parse in the middle of a paste. Closing the reader swallows
        // the rest, which the raw REPL would otherwise take for new input.
        if (exec_flags & PYEXEC_FLAG_SOURCE_READER) {
            const ko_reader_t *reader = static_cast<const ko_reader_t *>(source);
            reader->close(reader->data);
        }
        if (exec_flags & PYEXEC_FLAG_END_MARKERS) {
            send_end_marker();
        }
        ret = handle_uncaught_exception(exc);
    }
    if (result != nullptr) {
        fill_result(result, ret, exc);
    }
    if (exec_flags & PYEXEC_FLAG_END_MARKERS) {
        send_end_marker();
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, KO_PARSE_FILE_INPUT, PYEXEC_FLAG_SOURCE_FILE, result);
}

// ---- The friendly REPL ------------------------------------------------------------------------

// How the gathering of one input ended.
enum repl_outcome_t {
    REPL_NEW_INPUT,
    REPL_BANNER,
    REPL_RAW,
    REPL_SOFT_REBOOT,
    REPL_RUN_SINGLE,
    REPL_RUN_FILE,
};

static repl_outcome_t paste_mode(vstr_t *line) {
    ko_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    // An exception during a paste leads back here through repl_gather with the code still CTRL-E,
    // so the paste starts again from nothing.
    vstr_reset(line);
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            ko_hal_stdout_tx_str("\r\n");
            return REPL_NEW_INPUT;
        }
        if (c == CHAR_CTRL_D) {
            ko_hal_stdout_tx_str("\r\n");
            return REPL_RUN_FILE;
        }
        vstr_add_byte(line, static_cast<byte>(c));
        if (c == '\r') {
            ko_hal_stdout_tx_str("\r\n=== ");
        } else {
            // The line editor is not at work here, so each byte is echoed by hand.
            char ch = static_cast<char>(c);
            ko_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

// Acts on the last code the line editor gave, reading continuation lines or a paste as asked.
static repl_outcome_t repl_act(vstr_t *line, volatile int *last_code) {
    switch (*last_code) {
        case CHAR_CTRL_A: ko_hal_stdout_tx_str("\r\n"); return REPL_RAW;
        case CHAR_CTRL_B: ko_hal_stdout_tx_str("\r\n"); return REPL_BANNER;
        case CHAR_CTRL_C: ko_hal_stdout_tx_str("\r\n"); return REPL_NEW_INPUT;
        case CHAR_CTRL_D: ko_hal_stdout_tx_str("\r\n"); return REPL_SOFT_REBOOT;
        case CHAR_CTRL_E: return paste_mode(line);
        default: break;
    }
    if (line->len == 0) {
        return REPL_NEW_INPUT;
    }
    // The whole text so far is judged on each round. After "if x:" a newline is added and readline
    // appends the next line to the same buffer.
    while (ko_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        *last_code = readline(line, ko_repl_get_ps2());
        if (*last_code == CHAR_CTRL_C) {
            ko_hal_stdout_tx_str("\r\n");
            return REPL_NEW_INPUT;
        }
        // CTRL-D on an empty continuation line ends the gathering and runs what is there, instead
        // of rebooting as it does on an empty first line.
        if (*last_code == CHAR_CTRL_D) {
            break;
        }
    }
    return REPL_RUN_SINGLE;
}

// One input under the REPL's own handler: an exception while reading is shown, and the input goes
// on from the last code with what the buffer holds.
static repl_outcome_t repl_gather(vstr_t *line) {
    // Both locals change after nlr_push and are read after a jump back to it; without volatile
    // their values could be lost.
    volatile int last_code = 0;
    volatile bool first_line_read = false;
    for (;;) {
        repl_outcome_t outcome;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            if (!first_line_read) {
                // Set before the read, so if readline raises, the next round does not prompt
                // again: last_code is still 0 and repl_act goes on with the bytes already in the
                // buffer.
                first_line_read = true;
                last_code = readline(line, ko_repl_get_ps1());
            }
            outcome = repl_act(line, &last_code);
            nlr_pop();
            return outcome;
        }
        ko_handle_pending(false);
        ko_hal_stdout_tx_str("\r\n");
        print_guarded(KO_OBJ_FROM_PTR(nlr.ret_val), true);
    }
}

static void print_banner(void) {
    ko_hal_stdout_tx_str("\r\n");
    ko_hal_stdout_tx_str(TW_BANNER);
    ko_hal_stdout_tx_str("\r\n");
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    ko_hal_stdio_mode_raw();
    print_banner();
    for (;;) {
        // Code from the previous input may have left the collector locked, and then the next input
        // could not allocate.
        if (KO_STATE_THREAD(gc_lock_depth) != 0) {
            KO_STATE_THREAD(gc_lock_depth) = 0;
        }
        vstr_reset(&line);
        repl_outcome_t outcome = repl_gather(&line);
        switch (outcome) {
            case REPL_NEW_INPUT: continue;
            case REPL_BANNER: print_banner(); continue;
            case REPL_RAW:
                vstr_clear(&line);
                // The return value 0 only says that this REPL ended; the mode says which one comes
                // next.
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                ko_hal_stdio_mode_orig();
                return 0;
            case REPL_SOFT_REBOOT:
                vstr_clear(&line);
                ko_hal_stdio_mode_orig();
                return PYEXEC_EXIT_SOFT_REBOOT;
            case REPL_RUN_SINGLE:
            case REPL_RUN_FILE: {
                ko_hal_stdio_mode_orig();
                ko_parse_input_kind_t kind = outcome == REPL_RUN_SINGLE ? KO_PARSE_SINGLE_INPUT : KO_PARSE_FILE_INPUT;
                int ret =
                    parse_compile_execute(&line, kind, PYEXEC_FLAG_SOURCE_STRING | PYEXEC_FLAG_REPL_MODE, nullptr);
                // Exit flags 0x001 and 0x082 miss this mask, so after an error or an interrupt the
                // REPL asks for the next input.
                if (ret & (PYEXEC_EXIT_SOFT_REBOOT | PYEXEC_EXIT_RELOAD)) {
                    return ret;
                }
                ko_hal_stdio_mode_raw();
                continue;
            }
        }
    }
}

// ---- The raw REPL -----------------------------------------------------------------------------

void ko_reader_new_stdin(ko_reader_t *reader, ko_reader_stdin_t *reader_stdin, uint16_t buf_max) {
    // The host may have two windows in flight, the announced one and the one granted by the
    // trailing 0x01, so each is half the buffer. For 256 the window is 128 and the header is 0x80
    // 0x00 0x01, low byte first.
    uint16_t window = buf_max / 2;
    char header[3] = {static_cast<char>(window & 0xff), static_cast<char>(window >> 8), 0x01};
    ko_hal_stdout_tx_strn(header, 3);
    reader_stdin->eof = false;
    reader_stdin->window_max = window;
    reader_stdin->window_remain = window;
    reader->data = reader_stdin;
    reader->readbyte = ko_reader_stdin_readbyte;
    reader->close = ko_reader_stdin_close;
}

ko_uint_t ko_reader_stdin_readbyte(void *data) {
    ko_reader_stdin_t *reader = static_cast<ko_reader_stdin_t *>(data);
    // Once the text has ended, further reads answer EOF without taking bytes meant for the REPL.
    if (reader->eof) {
        return KO_READER_EOF;
    }
    int c = ko_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        reader->eof = true;
        // The marker tells the host that the end of its text was seen.
        send_end_marker();
        if (c == CHAR_CTRL_D) {
            return KO_READER_EOF;
        }
        // This exception object is shared by all interrupts, so the traceback of an earlier one is
        // dropped. The jump lands in parse_compile_execute, whose close call then finds eof set
        // and does nothing.
        KO_STATE_VM(ko_kbd_exception).traceback = const_cast<ko_obj_traceback_t *>(&ko_const_empty_traceback_obj);
        nlr_jump(&KO_STATE_VM(ko_kbd_exception));
    }
    // With a window of 128, the 128th byte taken sends 0x01, which lets the host send 128 more.
    if (--reader->window_remain == 0) {
        ko_hal_stdout_tx_strn("\x01", 1);
        reader->window_remain = reader->window_max;
    }
    return static_cast<ko_uint_t>(c);
}

void ko_reader_stdin_close(void *data) {
    ko_reader_stdin_t *reader = static_cast<ko_reader_stdin_t *>(data);
    if (reader->eof) {
        return;
    }
    // The parser stopped before the end of the text. The marker asks the host to stop sending, and
    // the loop discards bytes until the host's own CTRL-D or CTRL-C.
    reader->eof = true;
    send_end_marker();
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            break;
        }
    }
}

static int do_reader_stdin(int c) {
    if (c != 'A') {
        // The length is given explicitly because the reply ends in a zero byte, which a string
        // function would drop.
        ko_hal_stdout_tx_strn("R\x00", 2);
        return 0;
    }
    ko_hal_stdout_tx_strn("R\x01", 2);
    ko_reader_t reader;
    ko_reader_stdin_t reader_stdin;
    ko_reader_new_stdin(&reader, &reader_stdin, 256);
    return parse_compile_execute(&reader, KO_PARSE_FILE_INPUT, PYEXEC_FLAG_SOURCE_READER | PYEXEC_FLAG_END_MARKERS,
                                 nullptr);
}

// What one pass of the raw REPL ended with.
enum raw_outcome_t {
    // RAW_PROMPT asks for another pass, RAW_RESTART shows the greeting again first, and RAW_LEAVE
    // means that the result has been set.
    RAW_PROMPT,
    RAW_RESTART,
    RAW_LEAVE,
};

// Reads one text and runs it. The reads, the growth of the buffer and a raw paste's draining run
// under the raw REPL's own handler, so an exception there is shown and the prompt comes again.
static raw_outcome_t raw_repl_pass(vstr_t *line, volatile int *result) {
    nlr_buf_t nlr;
    // A jump from the reads below arrives here with the handler already removed, so this branch
    // needs no nlr_pop, while each other way out of the loop does.
    if (nlr_push(&nlr) != 0) {
        ko_handle_pending(false);
        ko_hal_stdout_tx_str("\r\n");
        print_guarded(KO_OBJ_FROM_PTR(nlr.ret_val), true);
        return RAW_PROMPT;
    }
    vstr_reset(line);
    ko_hal_stdout_tx_str(">");
    for (;;) {
        int c = ko_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_A) {
            // Raw paste is requested by CTRL-E, a letter and CTRL-A. CTRL-E has no case in this
            // loop and is stored like text, so the bytes 5, 'A', 1 arrive here with two bytes in
            // the buffer.
            if (line->len == 2 && line->buf[0] == CHAR_CTRL_E) {
                int ret = do_reader_stdin(static_cast<uint8_t>(line->buf[1]));
                if (ret & PYEXEC_EXIT_SOFT_REBOOT) {
                    nlr_pop();
                    ko_hal_stdio_mode_orig();
                    *result = ret;
                    return RAW_LEAVE;
                }
                vstr_reset(line);
                ko_hal_stdout_tx_str(">");
                continue;
            }
            nlr_pop();
            return RAW_RESTART;
        }
        if (c == CHAR_CTRL_B) {
            nlr_pop();
            ko_hal_stdout_tx_str("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            ko_hal_stdio_mode_orig();
            *result = 0;
            return RAW_LEAVE;
        }
        if (c == CHAR_CTRL_C) {
            // CTRL-C throws away the text typed so far without a new prompt.
            vstr_reset(line);
            continue;
        }
        if (c == CHAR_CTRL_D) {
            break;
        }
        vstr_add_byte(line, static_cast<byte>(c));
    }
    // The handler goes before the run, since parse_compile_execute brings its own.
    nlr_pop();
    // The host reads OK as the sign that its text was taken; the program's output follows up to
    // the first end marker.
    ko_hal_stdout_tx_str("OK");
    if (line->len == 0) {
        ko_hal_stdout_tx_str("\r\n");
        ko_hal_stdio_mode_orig();
        *result = PYEXEC_EXIT_SOFT_REBOOT;
        return RAW_LEAVE;
    }
    ko_hal_stdio_mode_orig();
    int ret =
        parse_compile_execute(line, KO_PARSE_FILE_INPUT, PYEXEC_FLAG_SOURCE_STRING | PYEXEC_FLAG_END_MARKERS, nullptr);
    if (ret & (PYEXEC_EXIT_SOFT_REBOOT | PYEXEC_EXIT_RELOAD)) {
        *result = ret;
        return RAW_LEAVE;
    }
    ko_hal_stdio_mode_raw();
    return RAW_PROMPT;
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    ko_hal_stdio_mode_raw();
    for (;;) {
        ko_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
        raw_outcome_t outcome;
        volatile int result = 0;
        // Passes repeat without the greeting; only RAW_RESTART goes round the outer loop and
        // prints it again.
        do {
            outcome = raw_repl_pass(&line, &result);
        } while (outcome == RAW_PROMPT);
        if (outcome == RAW_LEAVE) {
            if (result == 0 || result == PYEXEC_EXIT_SOFT_REBOOT) {
                vstr_clear(&line);
            }
            return result;
        }
    }
}
