// Printers: the console printer, padded text, integers, floats and the printf-style format engine.
#include "py/print.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/korinport.h"
#include "py/malloc.h"
#include "py/objint.h"
#include "py/qstr.h"
#include "py/vstr.h"
#include "supervisor/shared/translate/translate.h"


// ---- Constant printers ----------------------------------------------------------------------

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    ko_hal_stdout_tx_strn_cooked(str, len);
}

const ko_print_t ko_plat_print = {nullptr, plat_print_strn};

// ---- Padding --------------------------------------------------------------------------------

// Sixteen blanks; sixteen zeros followed by the cyclic runs of grouped zero padding
// ('0000_' from 12, '000,' from 17). Only the bytes before the NUL are ever written.
static constexpr char pad_spaces[] = "                ";
static constexpr char pad_common[] = "0000000000000000_000,00";
static_assert(sizeof(pad_spaces) == 16 + 1 && sizeof(pad_common) == 23 + 1);

static void print_pad(const ko_print_t *print, const char *run, int period, int n) {
    while (n > 0) {
        int chunk = n < period ? n : period;
        print->print_strn(print->data, run, static_cast<size_t>(chunk));
        n -= chunk;
    }
}

// How much of a field's padding goes before its text.
static inline int pad_before(unsigned int flags, int pad) {
    if (flags & KO_PRINT_FLAG_CENTRE) {
        return pad / 2;
    }
    return (flags & KO_PRINT_FLAG_LEFT) ? 0 : pad;
}

int ko_print_strn(const ko_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width) {
    // No room for padding: only a zero fill with grouping can pad a text exactly as wide as the field.
    if (static_cast<int64_t>(width) < static_cast<int64_t>(len) ||
        (static_cast<int64_t>(width) == static_cast<int64_t>(len) && fill != '0')) {
        if (len != 0) {
            print->print_strn(print->data, str, len);
        }
        return static_cast<int>(len);
    }
    // Worked out in 64 bits: a text longer than any width leaves a negative pad, never a wrapped one.
    int64_t pad64 = static_cast<int64_t>(width) - static_cast<int64_t>(len);
    int pad = pad64 > 0 ? static_cast<int>(pad64) : 0;

    const char *run;
    int period;
    if (fill == '\0' || fill == ' ') {
        run = pad_spaces;
        period = 16;
    } else if (fill == '0') {
        char separator = static_cast<char>((flags >> KO_PRINT_SEPARATOR_SHIFT) & 0xff);
        if (separator == '\0') {
            run = pad_common;
            period = 16;
        } else {
            if (separator == '_') {
                run = pad_common + 12;
                period = 5;
            } else {
                run = pad_common + 17;
                period = 4;
            }
            if (width >= 0) {
                // The field never starts with a separator, and the padding continues the number's
                // grouping: a pad character at field position i is a separator when i = width mod P.
                if (width % period == 0) {
                    width += 1;
                    if (pad64 + 1 > 0) {
                        pad = static_cast<int>(pad64 + 1);
                    }
                }
                run += (period - 1) - (width % period);
            }
        }
    } else {
        run = &fill;
        period = 1;
    }

    int left_pad = pad_before(flags, pad);
    int right_pad = pad - left_pad;

    print_pad(print, run, period, left_pad);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    print_pad(print, run, period, right_pad);
    return static_cast<int>(static_cast<size_t>(pad) + len);
}

// ---- Numbers --------------------------------------------------------------------------------

struct decimal_pairs_t {
    char text[200];
};

constexpr decimal_pairs_t make_decimal_pairs(void) {
    decimal_pairs_t t = {};
    for (int i = 0; i < 100; ++i) {
        t.text[2 * i] = static_cast<char>('0' + i / 10);
        t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
// "00" to "99", back to back.
static constexpr decimal_pairs_t decimal_pairs = make_decimal_pairs();

// The digits of x in base, written backwards from end; returns where they start.
static inline __attribute__((always_inline)) char *word_digits(char *end, ko_uint_t x, int base, int base_char) {
    char *b = end;
    if (base == 10) {
        // Two digits a step from a table; a constant divisor becomes a multiply.
        for (; x >= 100; x /= 100) {
            b -= 2;
            std::memcpy(b, &decimal_pairs.text[2 * (x % 100)], 2);
        }
        if (x >= 10) {
            b -= 2;
            std::memcpy(b, &decimal_pairs.text[2 * x], 2);
        } else {
            *--b = static_cast<char>('0' + x);
        }
        return b;
    }
    if ((base & (base - 1)) == 0) {
        // Binary, octal and hexadecimal digits are bit fields.
        unsigned int shift = static_cast<unsigned int>(__builtin_ctz(static_cast<unsigned int>(base)));
        ko_uint_t mask = static_cast<ko_uint_t>(base) - 1;
        do {
            ko_uint_t c = x & mask;
            x >>= shift;
            *--b = static_cast<char>(c < 10 ? '0' + c : static_cast<ko_uint_t>(base_char) + (c - 10));
        } while (x != 0);
        return b;
    }
    ko_uint_t ubase = static_cast<ko_uint_t>(base);
    do {
        ko_uint_t c = x % ubase;
        x /= ubase;
        *--b = static_cast<char>(c < 10 ? '0' + c : static_cast<ko_uint_t>(base_char) + (c - 10));
    } while (x != 0);
    return b;
}

static inline __attribute__((always_inline)) char *decimal_text(char *end, ko_int_t v) {
    char *b = word_digits(end, v < 0 ? 0u - static_cast<ko_uint_t>(v) : static_cast<ko_uint_t>(v), 10, 'a');
    if (v < 0) {
        *--b = '-';
    }
    return b;
}

char *ko_print_decimal(char *end, ko_int_t v) {
    return decimal_text(end, v);
}

int ko_print_int(const ko_print_t *print, ko_uint_t x, int sgn, int base, int base_char, int flags, char fill,
                 int width) {
    if (base < 2 || base > 36) {
        ko_fatal_error("print assertion failed: 2 <= base <= 36");
    }
    char sign = 0;
    if (sgn && static_cast<ko_int_t>(x) < 0) {
        sign = '-';
        x = 0u - x;
    } else if (flags & KO_PRINT_FLAG_PLUS) {
        sign = '+';
    } else if (flags & KO_PRINT_FLAG_SPACE) {
        sign = ' ';
    }

    // Room for 32 binary digits and a sign, so every base prints whole.
    char buf[33];
    char *end = buf + sizeof(buf);
    char *b = word_digits(end, x, base, base_char);

    int chrs = 0;
    if (sign != 0) {
        if (flags & KO_PRINT_FLAG_SIGN_FIRST) {
            chrs += ko_print_strn(print, &sign, 1, static_cast<unsigned int>(flags), fill, 1);
            if (width > 0) {
                width -= 1;
            }
        } else {
            *--b = sign;
        }
    }
    chrs += ko_print_strn(print, b, static_cast<size_t>(end - b), static_cast<unsigned int>(flags), fill, width);
    return chrs;
}

// The base prefix that KO_PRINT_FLAG_PREFIX (and KO_PRINT_FLAG_OCTAL_O) ask for, at p; returns its end.
static char *base_prefix(char *p, unsigned int base, int base_char, int flags) {
    if (flags & KO_PRINT_FLAG_PREFIX) {
        if (base == 2) {
            *p++ = '0';
            *p++ = static_cast<char>(base_char + 1);
        } else if (base == 8) {
            *p++ = '0';
            if (flags & KO_PRINT_FLAG_OCTAL_O) {
                *p++ = static_cast<char>(base_char + 14);
            }
        } else if (base == 16) {
            *p++ = '0';
            *p++ = static_cast<char>(base_char + 23);
        }
    }
    return p;
}

char *ko_print_small_int_text(char *end, ko_int_t v, unsigned int base, int base_char, int flags) {
    char *p = word_digits(end, v < 0 ? 0u - static_cast<ko_uint_t>(v) : static_cast<ko_uint_t>(v),
                          static_cast<int>(base), base_char);
    char prefix[4];
    size_t prefix_len = static_cast<size_t>(base_prefix(prefix, base, base_char, flags) - prefix);
    p -= prefix_len;
    std::memcpy(p, prefix, prefix_len);
    if (v < 0) {
        *--p = '-';
    }
    return p;
}

// n copies of c at p, in words where n allows; nothing past p + n is written.
static inline void fill_run(char *p, char c, int n) {
    uint32_t w = 0x01010101u * static_cast<uint8_t>(c);
    for (; n >= 4; n -= 4, p += 4) {
        std::memcpy(p, &w, 4);
    }
    if (n >= 2) {
        std::memcpy(p, &w, 2);
        std::memcpy(p + n - 2, &w, 2);
    } else if (n == 1) {
        *p = c;
    }
}

const char *ko_print_small_decimal_field(char *buf, size_t room, ko_int_t v, unsigned int flags, char fill, int width,
                                         size_t *len) {
    if ((flags & ~static_cast<unsigned int>(KO_PRINT_FLAG_LEFT | KO_PRINT_FLAG_CENTRE | KO_PRINT_FLAG_SIGN_FIRST)) !=
            0 ||
        width > static_cast<int>(room) - 13) {
        return nullptr;
    }
    char *end = buf + room;
    char *d = decimal_text(end, v);
    int n = static_cast<int>(end - d);
    if (width <= n) {
        // No padding, with the sign first or not.
        *len = static_cast<size_t>(n);
        return d;
    }
    // The field is laid out from buf, which ends well before the digits at the end of the room.
    char *p = buf;
    if (v < 0 && (flags & KO_PRINT_FLAG_SIGN_FIRST)) {
        *p++ = *d++;
        --n;
        --width;
    }
    int pad = width - n;
    // A zero fill without grouping pads with zeros, as any other fill pads with itself.
    char c = fill == '\0' ? ' ' : fill;
    int before = pad_before(flags, pad);
    fill_run(p, c, before);
    p += before;
    ko_copy_bytes(p, d, static_cast<size_t>(n));
    fill_run(p + n, c, pad - before);
    *len = static_cast<size_t>(p + n + (pad - before) - buf);
    return buf;
}

int ko_print_ko_int(const ko_print_t *print, ko_obj_t x, unsigned int base, int base_char, int flags, char fill,
                    int width, int prec) {
    if (!(base == 2 || base == 8 || base == 10 || base == 16)) {
        ko_fatal_error("print assertion failed: base == 2 || base == 8 || base == 10 || base == 16");
    }

    // A bool, or anything else that converts, prints as the int of its value.
    if (!ko_obj_is_small_int(x) && !ko_obj_is_exact_type(x, &ko_type_int)) {
        ko_int_t v = ko_obj_get_int(x);
        x = KO_SMALL_INT_FITS(v) ? ko_obj_new_small_int(v) : ko_obj_new_int(v);
    }

    if ((flags & (KO_PRINT_FLAG_LEFT | KO_PRINT_FLAG_CENTRE)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    // A small int with no prefix, sign flag, grouping or digit count prints as the word printer
    // prints it: the same digits, sign and padding.
    if (ko_obj_is_small_int(x) && prec <= 1 &&
        (flags & (KO_PRINT_FLAG_PLUS | KO_PRINT_FLAG_SPACE | KO_PRINT_FLAG_PREFIX)) == 0 &&
        ((flags >> KO_PRINT_SEPARATOR_SHIFT) & 0xff) == 0) {
        return ko_print_int(print, static_cast<ko_uint_t>(ko_obj_small_int_value(x)), 1, static_cast<int>(base),
                            base_char, flags, fill, width);
    }

    char prefix_buf[4];
    char *pp = prefix_buf;
    if (ko_obj_int_sign(x) >= 0) {
        if (flags & KO_PRINT_FLAG_PLUS) {
            *pp++ = '+';
        } else if (flags & KO_PRINT_FLAG_SPACE) {
            *pp++ = ' ';
        }
    }
    pp = base_prefix(pp, base, base_char, flags);
    *pp = '\0';
    int prefix_len = static_cast<int>(pp - prefix_buf);

    char separator = static_cast<char>((flags >> KO_PRINT_SEPARATOR_SHIFT) & 0xff);
    if (ko_obj_is_small_int(x) && prec <= 1 && separator == '\0' && (flags & KO_PRINT_FLAG_SIGN_FIRST) == 0) {
        // Minus sign, prefix and digits padded as one text, as the general path below lays them out.
        char text[48];
        char *end = text + sizeof(text);
        ko_int_t v = ko_obj_small_int_value(x);
        char *p = ko_print_small_int_text(end, v, base, base_char, flags);
        if (v >= 0 && (flags & (KO_PRINT_FLAG_PLUS | KO_PRINT_FLAG_SPACE))) {
            *--p = prefix_buf[0];
        }
        return ko_print_strn(print, p, static_cast<size_t>(end - p), static_cast<unsigned int>(flags), fill, width);
    }
    if (prec > 1) {
        flags |= KO_PRINT_FLAG_SIGN_FIRST;
    }

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char sign = 0;
    char *str;
    if (flags & KO_PRINT_FLAG_SIGN_FIRST) {
        // Sign and prefix go before the padding, so the digits are formatted bare.
        str = ko_obj_int_formatted(&buf, &buf_size, &fmt_size, x, static_cast<int>(base), nullptr,
                                   static_cast<char>(base_char), separator);
        if (*str == '-') {
            sign = *str++;
            fmt_size -= 1;
        }
    } else {
        str = ko_obj_int_formatted(&buf, &buf_size, &fmt_size, x, static_cast<int>(base), prefix_buf,
                                   static_cast<char>(base_char), separator);
    }

    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        // A minimum digit count: zeros make up the digits, blanks the rest of the width.
        int64_t natural = static_cast<int64_t>(fmt_size) > prec ? static_cast<int64_t>(fmt_size) : prec;
        natural += (sign != 0 ? 1 : 0) + prefix_len;
        if (natural < width) {
            int spaces = static_cast<int>(width - natural);
            if (flags & KO_PRINT_FLAG_LEFT) {
                spaces_after = spaces;
            } else {
                spaces_before = spaces;
            }
        }
        fill = '0';
        flags &= ~KO_PRINT_FLAG_LEFT;
    }

    int chrs = 0;
    if (spaces_before) {
        chrs += ko_print_strn(print, "", 0, 0, ' ', spaces_before);
    }
    if (flags & KO_PRINT_FLAG_SIGN_FIRST) {
        if (sign) {
            chrs += ko_print_strn(print, &sign, 1, 0, ' ', 1);
            width -= 1;
        }
        if (prefix_len) {
            chrs += ko_print_strn(print, prefix_buf, static_cast<size_t>(prefix_len), 0, ' ', prefix_len);
            width -= prefix_len;
        }
    }
    if (prec > 1) {
        width = prec;
    }
    chrs += ko_print_strn(print, str, fmt_size, static_cast<unsigned int>(flags), fill, width);
    if (spaces_after) {
        chrs += ko_print_strn(print, "", 0, 0, ' ', spaces_after);
    }

    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

int ko_print_float(const ko_print_t *print, ko_float_t f, char fmt, unsigned int flags, char fill, int width,
                   int prec) {
    char sign = '\0';
    if (flags & KO_PRINT_FLAG_PLUS) {
        sign = '+';
    } else if (flags & KO_PRINT_FLAG_SPACE) {
        sign = ' ';
    }

    // The formatter may use 33 bytes; the rest takes ".0", "%" and the NUL.
    char buf[36];
    int len = ko_format_float(f, buf, 33, fmt, prec, sign);
    if (len < 0) {
        len = 0;
    } else if (len > 32) {
        len = 32;
    }
    buf[len] = '\0';

    if ((flags & KO_PRINT_FLAG_POINT) && std::strpbrk(buf, ".en") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & KO_PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
    }
    buf[len] = '\0';

    const char *s = buf;
    int chrs = 0;
    if ((flags & KO_PRINT_FLAG_SIGN_FIRST) && len > 0 && *s < '0') {
        chrs += ko_print_strn(print, s, 1, 0, ' ', 1);
        s++;
        len--;
        if (width > 0) {
            width -= 1;
        }
    }
    chrs += ko_print_strn(print, s, static_cast<size_t>(len), flags, fill, width);
    return chrs;
}

// ---- The format engine ----------------------------------------------------------------------

int ko_printf(const ko_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ko_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

// Message texts are at most 255 characters (and the NUL).
static constexpr size_t KO_MESSAGE_BUF_SIZE = 256;

static size_t expand_message(ko_rom_error_text_t msg, char *buf) {
    size_t n = decompress_length(msg);
    if (n > KO_MESSAGE_BUF_SIZE) {
        ko_fatal_error("print assertion failed: message length <= 256");
    }
    decompress(msg, buf);
    return n - 1;
}

int ko_vprintf(const ko_print_t *print, const char *fmt, va_list args) {
    // Counted unsigned, so a sum beyond INT_MAX wraps rather than being undefined.
    unsigned int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, static_cast<size_t>(f - fmt));
            chrs += static_cast<unsigned int>(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;

        unsigned int flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= KO_PRINT_FLAG_LEFT;
            } else if (*fmt == '+') {
                flags |= KO_PRINT_FLAG_PLUS;
            } else if (*fmt == ' ') {
                flags |= KO_PRINT_FLAG_SPACE;
            } else if (*fmt == '0') {
                flags |= KO_PRINT_FLAG_SIGN_FIRST;
                fill = '0';
            } else {
                break;
            }
        }
        // Left justification wins over zero fill: zeros after a number would change its value.
        if (flags & KO_PRINT_FLAG_LEFT) {
            flags &= ~KO_PRINT_FLAG_SIGN_FIRST;
            fill = ' ';
        }

        int width = 0;
        for (; *fmt >= '0' && *fmt <= '9'; ++fmt) {
            int d = *fmt - '0';
            width = width > (INT_MAX - d) / 10 ? INT_MAX : width * 10 + d;
        }

        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; *fmt >= '0' && *fmt <= '9'; ++fmt) {
                    int d = *fmt - '0';
                    prec = prec > (INT_MAX - d) / 10 ? INT_MAX : prec * 10 + d;
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }

        // Every integer argument is one machine word.
        if (*fmt == 'l') {
            ++fmt;
        }
        if (*fmt == '\0') {
            break;
        }

        switch (*fmt) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'b':
                if (va_arg(args, int)) {
                    chrs += ko_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += ko_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                chrs += ko_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = reinterpret_cast<const char *>(qstr_data(q, &len));
                if (prec >= 0 && static_cast<size_t>(prec) < len) {
                    len = static_cast<size_t>(prec);
                }
                chrs += ko_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                ko_rom_error_text_t msg = va_arg(args, ko_rom_error_text_t);
                char buf[KO_MESSAGE_BUF_SIZE];
                size_t len = expand_message(msg, buf);
                if (prec >= 0 && static_cast<size_t>(prec) < len) {
                    len = static_cast<size_t>(prec);
                }
                chrs += ko_print_strn(print, buf, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    // A NULL text prints whole; with a precision of 0 nothing of it is wanted.
                    if (prec == 0) {
                        chrs += ko_print_strn(print, "", 0, flags, fill, width);
                    } else {
                        chrs += ko_print_strn(print, "(null)", 6, flags, fill, width);
                    }
                    break;
                }
                // With a precision the text need not be NUL-terminated: read no further than it.
                size_t len = prec >= 0 ? strnlen(s, static_cast<size_t>(prec)) : std::strlen(s);
                chrs += ko_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'd':
                chrs += ko_print_int(print, static_cast<ko_uint_t>(va_arg(args, int)), 1, 10, 'a',
                                     static_cast<int>(flags), fill, width);
                break;
            case 'u':
                chrs +=
                    ko_print_int(print, va_arg(args, unsigned int), 0, 10, 'a', static_cast<int>(flags), fill, width);
                break;
            case 'x':
            case 'X': {
                int base_char = *fmt == 'x' ? 'a' : 'A';
                chrs += ko_print_int(print, va_arg(args, unsigned int), 0, 16, base_char, static_cast<int>(flags), fill,
                                     width);
                break;
            }
            case 'p':
            case 'P': {
                int base_char = *fmt == 'p' ? 'a' : 'A';
                uintptr_t p = reinterpret_cast<uintptr_t>(va_arg(args, void *));
                chrs += ko_print_strn(print, "0x", 2, flags, fill, width);
                chrs += ko_print_int(print, static_cast<ko_uint_t>(p), 0, 16, base_char, static_cast<int>(flags), fill,
                                     width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                double d = va_arg(args, double);
                chrs += ko_print_float(print, static_cast<ko_float_t>(d), *fmt, flags, fill, width, prec);
                break;
            }
            default: ko_fatal_error("print assertion failed: unsupported fmt char");
        }
        ++fmt;
    }
    return static_cast<int>(chrs);
}

int ko_cprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = ko_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}

int ko_vcprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, va_list args) {
    char fmt[KO_MESSAGE_BUF_SIZE];
    expand_message(compressed_fmt, fmt);
    return ko_vprintf(print, fmt, args);
}
