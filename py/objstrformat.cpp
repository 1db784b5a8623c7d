// Formatting of str and bytes: the % operator and the str.format engine. Both leave padding,
// signs and number text to the printers; they parse, pick the value and choose the printer.
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/objstr_internal.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

#include <climits>
#include <cstring>

// Subtracting first and comparing as an unsigned byte covers both bounds in one test: a character
// below '0', such as '/', wraps to 255 and fails like one above '9'.
static inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Reads decimal digits and answers the first position after them. With no digit at str neither str
// nor *num changes, so a caller presets *num to the value it wants for an absent number, such as
// -1 for no width.
static inline __attribute__((always_inline)) const char *read_int(const char *str, const char *top, int *num) {
    if (str < top && is_digit(*str)) {
        // Saturates rather than wrapping: an absurd index still ends in IndexError.
        int n = 0;
        for (; str < top && is_digit(*str); ++str) {
            int d = *str - '0';
            // The test comes before the multiplication so that n never overflows. With a 32-bit
            // int, 2147483648 arrives here with n at 214748364 and d at 8; 8 exceeds 7, so n
            // becomes INT_MAX and stays there for further digits.
            n = n > INT_MAX / 10 || (n == INT_MAX / 10 && d > INT_MAX % 10) ? INT_MAX : n * 10 + d;
        }
        *num = n;
    }
    return str;
}

const char *str_to_int(const char *str, const char *top, int *num) {
    return read_int(str, top, num);
}

// True and False are objects of their own here, neither small ints nor of the exact int type, so
// they are compared by identity; they then format as numbers.
bool arg_looks_integer(ko_obj_t arg) {
    return arg == ko_const_false || arg == ko_const_true || ko_obj_is_small_int(arg) ||
           ko_obj_is_exact_type(arg, &ko_type_int);
}

bool arg_looks_numeric(ko_obj_t arg) {
    return arg_looks_integer(arg) || ko_obj_is_float(arg);
}

// Lets %d, %i and %u take a float by turning it into an int first. Any other argument comes back
// unchanged.
ko_obj_t arg_as_int(ko_obj_t arg) {
    if (ko_obj_is_float(arg)) {
        return ko_obj_new_int_from_float(ko_obj_float_get(arg));
    }
    return arg;
}

static inline bool isalignment(char ch) {
    return ch == '<' || ch == '>' || ch == '=' || ch == '^';
}

// One entry for each 7-bit character, so a lookup replaces a search through the letters. The NUL
// entry stays false, which lets the end of a spec be tested like any other character.
struct type_letters_t {
    bool is[128];
};

static constexpr type_letters_t make_type_letters(void) {
    type_letters_t t = {};
    for (const char *p = "bcdeEfFgGnosxX%"; *p != '\0'; ++p) {
        t.is[static_cast<unsigned char>(*p)] = true;
    }
    return t;
}
// The conversion letters a format spec may end with.
static constexpr type_letters_t type_letters = make_type_letters();

static inline bool istype(char ch) {
    // The unsigned cast and the bound keep bytes of 128 and above, as in UTF-8 sequences, from
    // indexing outside the table.
    unsigned char c = static_cast<unsigned char>(ch);
    return c < 128 && type_letters.is[c];
}

// In str text the low 8 bits of an int name a code point, written as its UTF-8 bytes; in bytes
// text they are one raw byte. Answers the length written to buf.
// The bytes %c and :c write for an int, in buf (room for 4): in a bytes pattern its low 8 bits as
// one byte; in text the character of that code point.
static size_t char_code_bytes(ko_int_t code, bool text, char *buf) {
    // Bytes patterns mask without a range check: 300 is written as 300 & 0xff, the byte 44.
    if (!text) {
        buf[0] = static_cast<char>(code & 0xff);
        return 1;
    }
    // Text patterns use the whole code point and refuse what Unicode cannot number: 0x20AC gives
    // the three bytes E2 82 AC, while -1 and 0x110000 raise.
    if (code < 0 || code >= 0x110000) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("%%c arg not in range(0x110000)"));
    }
    vstr_t vstr;
    // The vstr writes straight into the caller's buf. Four bytes is the longest UTF-8 form of a
    // code point in the range checked above.
    vstr_init_fixed_buf(&vstr, 4, buf);
    vstr_add_char(&vstr, static_cast<unichar>(code));
    return vstr.len;
}

// A precision cut of text kept at a character boundary: a cut inside a character keeps less.
static size_t text_cut(const char *data, size_t len, size_t keep, bool text) {
    // Returning early here also keeps data[keep] below inside the text.
    if (keep >= len) {
        return len;
    }
    if (text) {
        // data[keep] is the first byte dropped; when it is a continuation byte, its character
        // started earlier and has to go whole. For 61 C3 A9 with keep at 2, data[2] is A9, so keep
        // falls to 1 and only the first letter remains. The precision thus counts bytes, not
        // characters.
        while (keep > 0 && utf8_is_cont(static_cast<byte>(data[keep]))) {
            --keep;
        }
    }
    return keep;
}

[[noreturn]] static void raise_unknown_code(char type, ko_obj_t arg) {
    ko_raise_ValueError_varg(KO_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             static_cast<qstr>(ko_obj_get_type(arg)->name));
}

// Small int arg in decimal with its sign and padding, as the general path prints it, straight into
// the result; false, adding nothing, when its flags or width need the general path.
static bool add_small_decimal_field(vstr_t *vstr, ko_obj_t arg, unsigned int flags, char fill, int width) {
    char field[64];
    size_t n;
    const char *f =
        ko_print_small_decimal_field(field, sizeof(field), ko_obj_small_int_value(arg), flags, fill, width, &n);
    if (f == nullptr) {
        return false;
    }
    // A false answer from the in-place add sends the same bytes through the ordinary add, so the
    // field is written once either way.
    if (!vstr_add_in_place(vstr, f, n)) {
        vstr_add_strn(vstr, f, n);
    }
    return true;
}

// ---- str.format ------------------------------------------------------------------------------------------

vstr_t ko_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const ko_obj_t *args,
                                ko_map_t *kwargs) {
    // *arg_i records how fields are numbered: 0 is undecided, a positive count means automatic, -1
    // means manual. It is a pointer so that fields nested in a spec continue the same numbering.
    // args[0] is self, so the values start at args[1] and n_args must be at least 1.
    bool text = ko_obj_is_str(args[0]);
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);

    // Each pass handles one literal byte, one doubled brace or one whole field, and leaves str on
    // its last byte for the loop to step over. Every continue below relies on that.
    for (; str < top; ++str) {
        if (*str == '}') {
            ++str;
            if (str < top && *str == '}') {
                vstr_add_byte(&vstr, '}');
                continue;
            }
            ko_raise_ValueError_varg(KO_ERROR_TEXT("unmatched '%c' in format"), '}');
        }
        if (*str != '{') {
            vstr_add_byte(&vstr, static_cast<byte>(*str));
            continue;
        }
        ++str;
        if (str < top && *str == '{') {
            vstr_add_byte(&vstr, '{');
            continue;
        }

        // The field's syntax, checked whole before its value is looked up.
        const char *field_name = nullptr;
        const char *field_name_top = nullptr;
        char conversion = '\0';
        const char *format_spec = nullptr;
        // The name runs up to the first '}', '!' or ':'. An empty one leaves field_name null,
        // which selects automatic numbering.
        if (str < top && *str != '}' && *str != '!' && *str != ':') {
            field_name = str;
            while (str < top && *str != '}' && *str != '!' && *str != ':') {
                ++str;
            }
            field_name_top = str;
        }
        if (str < top && *str == '!') {
            ++str;
            if (str < top && (*str == 'r' || *str == 's')) {
                conversion = *str++;
            } else {
                ko_raise_ValueError(KO_ERROR_TEXT("bad conversion specifier"));
            }
        }
        if (str < top && *str == ':') {
            ++str;
            // An empty spec, as in {:}, leaves format_spec null, so the field is treated as if it
            // had no colon.
            if (str < top && *str != '}') {
                format_spec = str;
                // nest starts at 1 for the field's own opening brace, so the scan stops at the
                // brace that closes the field. In {:{}} the inner pair takes nest to 2 and back to
                // 1, and the last brace brings it to 0.
                for (int nest = 1; str < top; ++str) {
                    if (*str == '{') {
                        ++nest;
                    } else if (*str == '}' && --nest == 0) {
                        break;
                    }
                }
            }
        }
        if (str >= top) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("unmatched '%c' in format"), '{');
        }
        // Reached when something other than ':' or '}' follows a conversion, as in {!rx}.
        if (*str != '}') {
            ko_raise_ValueError(KO_ERROR_TEXT("expected ':' after format specifier"));
        }

        ko_obj_t arg = ko_const_none;
        if (field_name != nullptr) {
            if (unichar_isdigit(static_cast<byte>(*field_name))) {
                // Only a positive count is refused, so a first numbered field passes and later
                // ones find -1.
                if (*arg_i > 0) {
                    ko_raise_ValueError(
                        KO_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
                }
                int index = 0;
                field_name = str_to_int(field_name, field_name_top, &index);
                // One argument is self, hence n_args - 1. A saturated index is still INT_MAX at
                // this comparison and is refused before index + 1 is computed.
                if (static_cast<unsigned int>(index) >= n_args - 1) {
                    ko_raise_IndexError_varg(KO_ERROR_TEXT("%q index out of range"), static_cast<qstr>(KO_QSTR_tuple));
                }
                arg = args[index + 1];
                *arg_i = -1;
            } else {
                // A named field leaves *arg_i alone, so names mix with either kind of numbering.
                const char *key_top = field_name;
                while (key_top < field_name_top && *key_top != '.' && *key_top != '[') {
                    ++key_top;
                }
                ko_obj_t key = ko_obj_new_str_via_qstr(field_name, static_cast<size_t>(key_top - field_name));
                ko_map_elem_t *elem = kwargs == nullptr ? nullptr : ko_map_lookup(kwargs, key, KO_MAP_LOOKUP);
                if (elem == nullptr) {
                    ko_raise_type_arg(&ko_type_KeyError, key);
                }
                arg = elem->value;
                field_name = key_top;
            }
            // Whatever follows the number or key, such as the .x of {0.x}, ends here. The value
            // was looked up first, so a missing key or index is reported before this.
            if (field_name < field_name_top) {
                ko_raise_NotImplementedError(KO_ERROR_TEXT("attributes not supported"));
            }
        } else {
            if (*arg_i < 0) {
                ko_raise_ValueError(
                    KO_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
            }
            if (static_cast<unsigned int>(*arg_i) >= n_args - 1) {
                ko_raise_IndexError_varg(KO_ERROR_TEXT("%q index out of range"), static_cast<qstr>(KO_QSTR_tuple));
            }
            // Skips self: with *arg_i at 0 the first automatic field takes args[1].
            arg = args[*arg_i + 1];
            *arg_i += 1;
        }

        if (format_spec == nullptr) {
            // With no spec the converted text is written as it stands, so it is printed in place
            // rather than made into a str first.
            ko_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        // With both a conversion and a spec the converted text becomes a str, and the spec then
        // applies to text even if the value was a number: {!r:5} pads 42 on the right. The new str
        // takes over the vstr's buffer, so nothing is cleared here.
        if (conversion != '\0') {
            vstr_t arg_vstr;
            ko_print_t arg_print;
            vstr_init_print(&arg_vstr, 16, &arg_print);
            ko_obj_print_helper(&arg_print, arg, conversion == 's' ? PRINT_STR : PRINT_REPR);
            arg = ko_obj_new_str_type_from_vstr(&ko_type_str, &arg_vstr);
        } else {
            // An instance of a class derived from int or float formats as its number.
            ko_obj_t native = ko_obj_instance_native(arg);
            if (native != KO_OBJ_NULL && arg_looks_numeric(native)) {
                arg = native;
            }
        }

        // NUL and -1 mean "not given"; the defaults are filled in after parsing, because they
        // depend on the kind of argument.
        char fill = '\0';
        char align = '\0';
        int width = -1;
        int precision = -1;
        char type = '\0';
        unsigned int flags = 0;
        if (format_spec != nullptr) {
            // Nested specs recurse through this function, so pattern text controls the depth.
            ko_cstack_check();
            // A short spec with no fields inside is read from a copy on the stack.
            char spec_buf[32];
            size_t spec_len = static_cast<size_t>(str - format_spec);
            // Strictly less than the buffer size, which leaves a byte for the terminating NUL.
            bool spec_on_stack = spec_len < sizeof(spec_buf);
            // Specs are a few bytes: copied and searched for a nested field in one pass.
            for (size_t k = 0; spec_on_stack && k < spec_len; ++k) {
                spec_buf[k] = format_spec[k];
                // A '{' ends the copy and turns to the recursive path, where the nested fields are
                // replaced by their values.
                spec_on_stack = format_spec[k] != '{';
            }
            vstr_t spec_vstr;
            const char *s;
            if (spec_on_stack) {
                spec_buf[spec_len] = '\0';
                s = spec_buf;
            } else {
                // Formatting (42, 5) with {:{}} shows the shared numbering: the outer field has
                // already taken 42, the nested one takes 5, and the spec becomes "5", a width.
                spec_vstr = ko_obj_str_format_helper(format_spec, str, arg_i, n_args, args, kwargs);
                s = vstr_null_terminated_str(&spec_vstr);
                spec_len = spec_vstr.len;
            }
            const char *stop = s + spec_len;
            // The parser relies on the terminating NUL rather than on a length: s[1] is read only
            // when *s is not NUL. For *>8 the second branch sets fill to '*' and align to '>',
            // leaving 8 for the width.
            if (isalignment(*s)) {
                align = *s++;
            } else if (*s != '\0' && isalignment(s[1])) {
                fill = *s++;
                align = *s++;
            }
            // '-' is accepted but sets no flag, since showing only a minus is the default.
            if (*s == '+' || *s == '-' || *s == ' ') {
                if (*s == '+') {
                    flags |= KO_PRINT_FLAG_PLUS;
                } else if (*s == ' ') {
                    flags |= KO_PRINT_FLAG_SPACE;
                }
                ++s;
            }
            if (*s == '#') {
                flags |= KO_PRINT_FLAG_PREFIX;
                ++s;
            }
            // The zero is looked at but not consumed; read_int takes it as a leading digit, so 05
            // still gives width 5. For a number it also selects '=', which puts the padding after
            // the sign. Text keeps its own default alignment and takes only the fill, so "ab"
            // becomes ab000.
            if (*s == '0') {
                if (align == '\0' && arg_looks_numeric(arg)) {
                    align = '=';
                }
                if (fill == '\0') {
                    fill = '0';
                }
            }
            s = read_int(s, stop, &width);
            if (*s == ',' || *s == '_') {
                // The separator character itself travels in the upper bits of flags.
                flags |= static_cast<unsigned int>(static_cast<byte>(*s)) << KO_PRINT_SEPARATOR_SHIFT;
                ++s;
            }
            if (*s == '.') {
                ++s;
                s = read_int(s, stop, &precision);
            }
            if (istype(*s)) {
                type = *s++;
            }
            // The parts are read in a fixed order, so anything unknown, repeated or out of place
            // is still unread here and is refused.
            if (*s != '\0') {
                ko_raise_ValueError(KO_ERROR_TEXT("invalid format specifier"));
            }
            // Only the recursive path filled spec_vstr. By now everything needed from the spec is
            // in local variables, so its text can go.
            if (!spec_on_stack) {
                vstr_clear(&spec_vstr);
            }
        }

        if (align == '\0') {
            align = arg_looks_numeric(arg) ? '>' : '<';
        }
        if (fill == '\0') {
            fill = ' ';
        }
        if (flags & (KO_PRINT_FLAG_PLUS | KO_PRINT_FLAG_SPACE)) {
            if (type == 's') {
                ko_raise_ValueError(KO_ERROR_TEXT("sign not allowed in string format specifier"));
            }
            if (type == 'c') {
                ko_raise_ValueError(KO_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
            }
        }
        // '>' has no branch because right alignment is what the printers do when none of these
        // flags is set.
        if (align == '<') {
            flags |= KO_PRINT_FLAG_LEFT;
        } else if (align == '=') {
            flags |= KO_PRINT_FLAG_SIGN_FIRST;
        } else if (align == '^') {
            flags |= KO_PRINT_FLAG_CENTRE;
        }

        if (arg_looks_integer(arg)) {
            // A base still 0 after the switch means the letter was not an integer one, and the
            // value falls through to the float code below.
            unsigned int base = 0;
            int base_char = 'a';
            switch (type) {
                case '\0':
                case 'd':
                case 'n': base = 10; break;
                case 'b': base = 2; break;
                case 'o':
                    base = 8;
                    if (flags & KO_PRINT_FLAG_PREFIX) {
                        flags |= KO_PRINT_FLAG_OCTAL_O;
                    }
                    break;
                case 'x': base = 16; break;
                case 'X':
                    base = 16;
                    base_char = 'A';
                    break;
                // The character goes through the same padding as text, and continue moves on to
                // the next field, not just out of the switch.
                case 'c': {
                    char buf[4];
                    size_t n = char_code_bytes(ko_obj_get_int(arg), text, buf);
                    ko_print_strn(&print, buf, n, flags, fill, width);
                    continue;
                }
                case 's': raise_unknown_code(type, arg);
                default: break;  // a float letter: rendered as a number below
            }
            if (base != 0) {
                // When the quick path answers false it has added nothing, so the general printer
                // can write the whole field without repeating any of it.
                if (base == 10 && ko_obj_is_small_int(arg) && add_small_decimal_field(&vstr, arg, flags, fill, width)) {
                    continue;
                }
                ko_print_ko_int(&print, arg, base, base_char, static_cast<int>(flags), fill, width, 0);
                continue;
            }
        }

        // Floats arrive here, and also integers with a float letter or '%': 3 with .2f is
        // converted and printed as 3.00.
        if (arg_looks_numeric(arg)) {
            // Integers with no letter or with 'n' were printed above, so this default applies to
            // floats only.
            if (type == '\0' || type == 'n') {
                type = 'g';
            }
            switch (type) {
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G': ko_print_float(&print, ko_obj_get_float(arg), type, flags, fill, width, precision); break;
                case '%':
                    // The value is scaled and printed in 'f' form, and the flag asks for the
                    // percent sign: 0.25 with .1% prints 25.0%.
                    flags |= KO_PRINT_FLAG_PERCENT;
                    ko_print_float(&print, ko_obj_get_float(arg) * 100.0f, 'f', flags, fill, width, precision);
                    break;
                default: raise_unknown_code(type, arg);
            }
            continue;
        }

        // A leading zero chooses '=' only for numbers, so for text this alignment was always
        // written out in the spec.
        if (align == '=') {
            ko_raise_ValueError(KO_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
        }
        if (type != '\0' && type != 's') {
            raise_unknown_code(type, arg);
        }
        size_t slen;
        // Raises TypeError for an argument that is not str-like. A list therefore works in {} or
        // {!s:10}, where it is printed to text first, but not in {:10}.
        const char *s = ko_obj_str_get_data(arg, &slen);
        if (precision >= 0) {
            slen = text_cut(s, slen, static_cast<size_t>(precision), text);
        }
        ko_print_strn(&print, s, slen, flags, fill, width);
    }
    // The caller takes ownership of the buffer: the recursive call above clears it, and
    // ko_obj_str_format hands it to the result object.
    return vstr;
}

ko_obj_t ko_obj_str_format(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    // An instance of a class derived from str or bytes is read through its native part, whose type
    // also decides the type of the result.
    ko_obj_t self = str_self(args[0]);
    size_t len;
    const char *str = reinterpret_cast<const char *>(str_data_no_check(self, &len));
    vstr_t copy;
    if (ko_obj_is_exact_type(self, &ko_type_bytearray)) {
        // The fields' conversions run Python code, which may resize the bytearray: the walk reads
        // a copy of its bytes.
        vstr_init_len(&copy, len);
        std::memcpy(copy.buf, str, len);
        str = copy.buf;
    }
    int arg_i = 0;
    vstr_t vstr = ko_obj_str_format_helper(str, str + len, &arg_i, n_args, args, kwargs);
    return ko_obj_new_str_type_from_vstr(ko_obj_get_type(self), &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, ko_obj_str_format);

// ---- % ------------------------------------------------------------------------------------------------------

[[noreturn]] static void raise_needs_more(void) {
    ko_raise_TypeError(KO_ERROR_TEXT("format string needs more arguments"));
}

[[noreturn]] static void raise_incomplete(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("incomplete format"));
}

// Literal text between fields, most often a single separator.
static inline void add_literal(vstr_t *vstr, const char *run, size_t len) {
    if (len == 1) {
        vstr_add_byte(vstr, static_cast<byte>(*run));
    } else {
        vstr_add_strn(vstr, run, len);
    }
}

// A short str pattern with one bare integer conversion (%d, %i, %u, %o, %x or %X, with or without
// "#") and a small int: the text is built on the stack and made once, with no growing buffer.
// Null when the pattern is any other.
static ko_obj_t modulo_one_small_int(const char *start, size_t plen, ko_obj_t arg) {
    // Bounds the stack buffers below; a longer pattern goes to the general path.
    constexpr size_t max_pattern = 40;
    if (plen > max_pattern) {
        return KO_OBJ_NULL;
    }
    // Copied byte by byte: the texts are a few bytes long, too short to repay a library call.
    char buf[max_pattern + 16];
    size_t n = 0;
    const char *p = start;
    const char *top = start + plen;
    while (p < top && *p != '%') {
        buf[n++] = *p++;
    }
    // Covers both a pattern without '%' and one ending in '%'. Null leaves the error to the
    // general path, and since nothing has been created yet, giving up costs only the copying.
    if (p + 1 >= top) {
        return KO_OBJ_NULL;
    }
    ++p;
    int flags = 0;
    if (*p == '#') {
        flags = KO_PRINT_FLAG_PREFIX | KO_PRINT_FLAG_OCTAL_O;
        if (++p >= top) {
            return KO_OBJ_NULL;
        }
    }
    unsigned int base = 16;
    int base_char = 'a';
    switch (*p) {
        case 'd':
        case 'i':
        case 'u': base = 10; break;
        case 'o': base = 8; break;
        case 'X': base_char = 'A'; break;
        case 'x': break;
        // Flags, widths, precisions, keys and %% all end up here, so this path never has to pad.
        default: return KO_OBJ_NULL;
    }
    // The digits are written backwards from dend, and d is where the text starts.
    char digits[36];
    char *dend = digits + sizeof(digits);
    ko_int_t v = ko_obj_small_int_value(arg);
    const char *d = base == 10 ? ko_print_decimal(dend, v) : ko_print_small_int_text(dend, v, base, base_char, flags);
    for (; d < dend; ++d) {
        buf[n++] = *d;
    }
    for (++p; p < top; ++p) {
        // A second '%' of any kind, even a doubled one, abandons the attempt.
        if (*p == '%') {
            return KO_OBJ_NULL;
        }
        buf[n++] = *p;
    }
    // The unchecked maker fits because the bytes come from a str pattern, which is UTF-8 already,
    // plus ASCII digits.
    return ko_obj_new_str_from_utf8(buf, n);
}

ko_obj_t str_modulo_format(ko_obj_t pattern, size_t n_args, const ko_obj_t *args, ko_obj_t dict) {
    size_t plen;
    const char *start = reinterpret_cast<const char *>(str_data_no_check(pattern, &plen));
    const char *top = start + plen;
    bool is_bytes = ko_obj_is_exact_type(pattern, &ko_type_bytes);
    // Limited to str patterns because the quick path makes a str. It also needs exactly one
    // argument, so no count check is left to do.
    if (n_args == 1 && ko_obj_is_small_int(args[0]) && ko_obj_is_str(pattern)) {
        ko_obj_t quick = modulo_one_small_int(start, plen, args[0]);
        if (quick != KO_OBJ_NULL) {
            return quick;
        }
    }
    size_t arg_i = 0;
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);

    for (const char *str = start; str < top; ++str) {
        if (*str != '%') {
            // Takes the whole run up to the next '%' in one add and leaves str on the run's last
            // byte.
            const char *run = str;
            while (str + 1 < top && str[1] != '%') {
                ++str;
            }
            add_literal(&vstr, run, static_cast<size_t>(str + 1 - run));
            continue;
        }
        if (++str >= top) {
            raise_incomplete();
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        // These are declared ahead of the goto because C++ does not allow a jump forward past an
        // initialised variable into its scope.
        ko_obj_t arg = KO_OBJ_NULL;
        unsigned int flags = 0;
        char fill = ' ';
        bool alt = false;
        int width = 0;
        int prec = -1;
        // Setting bit 0x20 folds capitals onto small letters, and the unsigned comparison rejects
        // everything outside a to z: 'X' becomes 'x' and gives 23, while '(' wraps to a huge
        // number. Letters that are no conversion also jump and are refused by the switch.
        if (static_cast<unsigned>((static_cast<unsigned char>(*str) | 0x20) - 'a') < 26u) {
            // A bare conversion letter: no key, flags, width or precision to read.
            goto take_arg;
        }
        if (*str == '(') {
            if (dict == KO_OBJ_NULL) {
                ko_raise_TypeError(KO_ERROR_TEXT("format needs a dict"));
            }
            // The dict counts as the single positional argument and is now used up, so with n_args
            // at 1 a later field without a key raises for want of arguments.
            arg_i = 1;
            const char *key = ++str;
            while (str < top && *str != ')') {
                ++str;
            }
            if (str >= top) {
                ko_raise_ValueError(KO_ERROR_TEXT("incomplete format key"));
            }
            arg = ko_obj_dict_get(dict, ko_obj_new_str_via_qstr(key, static_cast<size_t>(str - key)));
            ++str;
        }

        // Flags may come in any order and may repeat. '#' is only noted, because it matters to the
        // octal and hex conversions alone.
        for (; str < top; ++str) {
            if (*str == '-') {
                flags |= KO_PRINT_FLAG_LEFT;
            } else if (*str == '+') {
                flags |= KO_PRINT_FLAG_PLUS;
            } else if (*str == ' ') {
                flags |= KO_PRINT_FLAG_SPACE;
            } else if (*str == '#') {
                alt = true;
            } else if (*str == '0') {
                flags |= KO_PRINT_FLAG_SIGN_FIRST;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & KO_PRINT_FLAG_LEFT) {
            // Left-justified, the field is padded after the text: zeros there would change the number.
            flags &= ~KO_PRINT_FLAG_SIGN_FIRST;
            fill = ' ';
        }

        if (str < top) {
            if (*str == '*') {
                if (arg_i >= n_args) {
                    raise_needs_more();
                }
                // A '*' takes its number from the arguments before the value is taken: for %*d
                // with (5, 42) the width is 5 and the value 42.
                width = ko_obj_get_int(args[arg_i++]);
                ++str;
            } else {
                str = str_to_int(str, top, &width);
            }
        }
        if (str < top && *str == '.') {
            ++str;
            // A dot with no digits means precision 0, which differs from the -1 of no dot at all.
            prec = 0;
            if (str < top) {
                if (*str == '*') {
                    if (arg_i >= n_args) {
                        raise_needs_more();
                    }
                    // A negative number given through '*' reads as no precision in the tests on
                    // prec below.
                    prec = ko_obj_get_int(args[arg_i++]);
                    ++str;
                } else {
                    str = str_to_int(str, top, &prec);
                }
            }
        }
        if (str >= top) {
            raise_incomplete();
        }
    take_arg:
        // A keyed field already has its value. The others take the next argument here, before the
        // letter is checked, so a missing argument is reported ahead of an unsupported letter.
        if (arg == KO_OBJ_NULL) {
            if (arg_i >= n_args) {
                raise_needs_more();
            }
            arg = args[arg_i++];
        }

        switch (*str) {
            case 'c': {
                char buf[4];
                size_t n;
                if (ko_obj_is_str(arg)) {
                    // One character, however many bytes it takes.
                    size_t len;
                    const char *s = ko_obj_str_get_data_no_check(arg, &len);
                    // At most four bytes can be one character, so longer strs are refused before
                    // counting.
                    if (len == 0 || len > 4 || utf8_charlen(reinterpret_cast<const byte *>(s), len) != 1) {
                        ko_raise_TypeError(KO_ERROR_TEXT("%%c needs int or char"));
                    }
                    std::memcpy(buf, s, len);
                    n = len;
                } else if (arg_looks_integer(arg)) {
                    n = char_code_bytes(ko_obj_get_int(arg), !is_bytes, buf);
                } else {
                    ko_raise_TypeError(KO_ERROR_TEXT("%%c needs int or char"));
                }
                // Pads with spaces even when the '0' flag set fill, as %s does below.
                ko_print_strn(&print, buf, n, flags, ' ', width);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // The quick path has no precision parameter, so a field with one goes to the
                // general printer.
                if (ko_obj_is_small_int(arg) && prec < 0 && add_small_decimal_field(&vstr, arg, flags, fill, width)) {
                    break;
                }
                ko_print_ko_int(&print, arg_as_int(arg), 10, 'a', static_cast<int>(flags), fill, width, prec);
                break;
            case 'o':
                if (alt) {
                    flags |= KO_PRINT_FLAG_PREFIX | KO_PRINT_FLAG_OCTAL_O;
                }
                // Octal and hex pass the argument on as it is; only the decimal conversions turn a
                // float into an int.
                ko_print_ko_int(&print, arg, 8, 'a', static_cast<int>(flags), fill, width, prec);
                break;
            case 'x':
            case 'X':
                if (alt) {
                    flags |= KO_PRINT_FLAG_PREFIX;
                }
                ko_print_ko_int(&print, arg, 16, *str == 'x' ? 'a' : 'A', static_cast<int>(flags), fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': ko_print_float(&print, ko_obj_get_float(arg), *str, flags, fill, width, prec); break;
            case 'r':
            case 's': {
                ko_print_kind_t kind = *str == 'r' ? PRINT_REPR : PRINT_STR;
                if (*str == 's' && is_bytes && ko_obj_is_exact_type(arg, &ko_type_bytes)) {
                    // Bytes put into a bytes pattern go in as their own content rather than in the
                    // quoted form.
                    kind = PRINT_RAW;
                }
                if (prec < 0 && width <= 0) {
                    // No cut and no padding: the text goes straight into the result.
                    ko_obj_print_helper(&print, arg, kind);
                    break;
                }
                // Cutting and padding need the finished length, so the text is printed to a buffer
                // of its own first.
                vstr_t arg_vstr;
                ko_print_t arg_print;
                vstr_init_print(&arg_vstr, 16, &arg_print);
                ko_obj_print_helper(&arg_print, arg, kind);
                size_t len = arg_vstr.len;
                if (prec >= 0) {
                    len = text_cut(arg_vstr.buf, len, static_cast<size_t>(prec), !is_bytes);
                }
                ko_print_strn(&print, arg_vstr.buf, len, flags, ' ', width);
                vstr_clear(&arg_vstr);
                break;
            }
            default:
                // The index is that of the offending character, not of its '%': ab%y reports 'y'
                // (0x79) at index 3.
                ko_raise_ValueError_varg(KO_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), *str,
                                         static_cast<unsigned int>(static_cast<byte>(*str)),
                                         static_cast<int>(str - start));
        }
    }

    // Leftover arguments are an error only without a dict, whose unused keys are normal: %d with
    // (1, 2) ends with arg_i at 1 and n_args at 2, and raises.
    if (dict == KO_OBJ_NULL && arg_i != n_args) {
        ko_raise_TypeError(KO_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return ko_obj_new_str_type_from_vstr(is_bytes ? &ko_type_bytes : &ko_type_str, &vstr);
}
