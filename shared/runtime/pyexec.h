// The one place where Python source meets the interpreter, and the REPL modes: the friendly REPL
// with line editing and paste mode, and the raw REPL with raw paste for host tools.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/parse.h"
#include "py/reader.h"

// Run exit flags.
#define PYEXEC_EXIT_EXCEPTION (0x001)
#define PYEXEC_EXIT_KEYBOARD_INTERRUPT (0x082)
#define PYEXEC_EXIT_SOFT_REBOOT (0x100)
#define PYEXEC_EXIT_RELOAD (0x800)

// Execution flags: exactly one source flag is given.
#define PYEXEC_FLAG_END_MARKERS (0x01)
#define PYEXEC_FLAG_REPL_MODE (0x04)
#define PYEXEC_FLAG_SOURCE_STRING (0x10)
#define PYEXEC_FLAG_SOURCE_FILE (0x20)
#define PYEXEC_FLAG_SOURCE_READER (0x40)

struct pyexec_result_t {
    int return_code;
    ko_obj_t exception;
    int exception_line;
    char exception_filename[33];
};

typedef enum : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

// Which REPL starts next; kept across runs and soft reboots, changed only by the REPLs.
extern pyexec_mode_kind_t pyexec_mode_kind;

// Lexes, parses, compiles and runs one source inside one exception handler; answers the run exit
// flags. result may be null.
int parse_compile_execute(const void *source, ko_parse_input_kind_t input_kind, ko_uint_t exec_flags,
                          pyexec_result_t *result);
int pyexec_file(const char *filename, pyexec_result_t *result);
// 0 after CTRL-A (the raw REPL follows), 0x100 after CTRL-D on an empty line, or the flags of a
// run with a bit of 0x900 set.
int pyexec_friendly_repl(void);
// 0 after CTRL-B (the friendly REPL follows), 0x100 after CTRL-D on an empty buffer, or the
// flags of a run that ends the raw REPL.
int pyexec_raw_repl(void);

// The raw-paste console reader: the source comes from the console under flow control.
struct ko_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};
void ko_reader_new_stdin(ko_reader_t *reader, ko_reader_stdin_t *reader_stdin, uint16_t buf_max);
ko_uint_t ko_reader_stdin_readbyte(void *data);
void ko_reader_stdin_close(void *data);
