// Printers: a data pointer and a write function. Everything the interpreter prints goes through
// one, whether the text ends on the console, in sys.stdout, in a growable string or in a counter.
// On top of them: padded text, machine and object integers, floats, and a printf-style engine with
// the interpreter's own conversions (%q interned names, %S fixed messages, %b truth values).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/obj.h"
#include "supervisor/shared/translate/compressed_string.h"

// Write function: any bytes, never called with a length of 0 by the formatting layer.
typedef void (*ko_print_strn_t)(void *data, const char *str, size_t len);

struct ko_print_t {
    void *data;
    ko_print_strn_t print_strn;
};

// The printer handed to print slots with PRINT_JSON: containers write these separators.
struct ko_print_ext_t {
    ko_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// ---- Formatting flags -----------------------------------------------------------------------
#define KO_PRINT_FLAG_LEFT (0x001)
#define KO_PRINT_FLAG_PLUS (0x002)
#define KO_PRINT_FLAG_SPACE (0x004)
#define KO_PRINT_FLAG_PREFIX (0x008)
#define KO_PRINT_FLAG_SIGN_FIRST (0x010)
#define KO_PRINT_FLAG_CENTRE (0x020)
#define KO_PRINT_FLAG_PERCENT (0x040)
#define KO_PRINT_FLAG_OCTAL_O (0x080)
#define KO_PRINT_FLAG_POINT (0x100)
// The grouping separator character ("," or "_", 0 for none) sits in the bits from here up.
#define KO_PRINT_SEPARATOR_SHIFT (9)

// ---- Constant printers ----------------------------------------------------------------------
// The console directly, each line feed sent as CR LF.
extern const ko_print_t ko_plat_print;
// The sys.stdout stream; defined with sys.stdout itself.
extern const ko_print_t ko_sys_stdout_print;

// ---- Formatting -----------------------------------------------------------------------------
// Each routine answers the number of characters written, padding included. A negative width means
// no padding; a precision of -1 means none. ko_print_strn without flags, fill and width writes the
// bytes as they are.
inline int ko_print_str(const ko_print_t *print, const char *str) {
    size_t len = __builtin_strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return static_cast<int>(len);
}
int ko_print_strn(const ko_print_t *print, const char *str, size_t len, unsigned int flags = 0, char fill = ' ',
                  int width = -1);
int ko_print_int(const ko_print_t *print, ko_uint_t x, int sgn, int base, int base_char, int flags, char fill,
                 int width);
// The decimal text of v, a minus sign first, written backwards to end (room for 11 bytes before
// it); returns where the text starts. It is what ko_print_int prints for v with no flags or width.
char *ko_print_decimal(char *end, ko_int_t v);
// The text of small int v in base (2, 8, 10 or 16): minus sign, the prefix the flags ask for and
// the digits, as ko_print_ko_int prints it with no sign flag or padding; written backwards to end
// (room for 36 bytes before it). Returns where the text starts.
char *ko_print_small_int_text(char *end, ko_int_t v, unsigned int base, int base_char, int flags);
// The field ko_print_ko_int prints for small int v in decimal with no precision, when the flags
// ask for no more than an alignment and a sign first: laid out in buf, room bytes, ending at its
// end; answers where it starts and its length. Answers null for other flags, or a width that room
// cannot hold.
const char *ko_print_small_decimal_field(char *buf, size_t room, ko_int_t v, unsigned int flags, char fill, int width,
                                         size_t *len);
int ko_print_ko_int(const ko_print_t *print, ko_obj_t x, unsigned int base, int base_char, int flags, char fill,
                    int width, int prec);
int ko_print_float(const ko_print_t *print, ko_float_t f, char fmt, unsigned int flags, char fill, int width, int prec);

int ko_printf(const ko_print_t *print, const char *fmt, ...);
int ko_vprintf(const ko_print_t *print, const char *fmt, va_list args);
int ko_cprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, ...);
int ko_vcprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, va_list args);

// ---- The number formatters behind ko_print_ko_int and ko_print_float -------------------------
int ko_obj_int_sign(ko_obj_t self_in);
char *ko_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ko_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
int ko_format_float(ko_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
