// Number literals: integer text in any base, and decimal text into float and complex objects.
#include "py/parsenum.h"

#include <cmath>
#include <cstring>

#include "py/compile_support.h"
#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

constexpr uint32_t kMantissaCap = 429496727;  // cap * 10 + 9 still fits 32 bits
// One more digit after this cap gives at most 1073741809, which leaves room in 32 bits for the
// digit counts added to the exponent later.
constexpr int32_t kExponentCap = 107374180;

enum parse_dec_in_t { PARSE_DEC_IN_INTG, PARSE_DEC_IN_FRAC, PARSE_DEC_IN_EXP };

// Bits that are or-ed together as the parts of a complex literal are read, so a real and an
// imaginary part together give 3.
enum : unsigned {
    REAL_IMAG_STATE_START = 0,
    REAL_IMAG_STATE_HAVE_REAL = 1,
    REAL_IMAG_STATE_HAVE_IMAG = 2,
};

bool is_space(char c) {
    return unichar_isspace(static_cast<uint8_t>(c));
}

}  // namespace

// Changes the type of the already built exception in place, so the message stays the same for both
// callers: with a lexer it becomes a SyntaxError carrying a traceback entry for the token's line,
// without one it is raised as it came.
[[noreturn]] static void raise_exc(ko_obj_t exc, ko_lexer_t *lex) {
    if (lex != nullptr) {
        static_cast<ko_obj_base_t *>(KO_OBJ_TO_PTR(exc))->type = &ko_type_SyntaxError;
        ko_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KO_QSTRnull);
    }
    nlr_jump(exc);
}

// A prefix counts only if it agrees with the base asked for. In base 16, "0b1" is therefore no
// binary prefix: the result is 0 and all three characters are read as hex digits, giving 177.
size_t ko_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = static_cast<char>(str[1] | 0x20);
        if (c == 'x' && (*base == 0 || *base == 16)) {
            *base = 16;
            return 2;
        }
        if (c == 'o' && (*base == 0 || *base == 8)) {
            *base = 8;
            return 2;
        }
        if (c == 'b' && (*base == 0 || *base == 2)) {
            *base = 2;
            return 2;
        }
        // Without a prefix a leading zero admits only zeros.
        if (*base == 0) {
            *base = 1;
        }
        return 0;
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

// Skips spaces and a sign, settles the base, then accumulates digits until one doesn't fit the
// base. Whatever remains after trailing spaces makes the literal malformed, so the digit loop
// itself never has to raise.
ko_obj_t ko_parse_num_integer(const char *str, size_t len, int base, ko_lexer_t *lex) {
    const char *top = str + len;
    bool neg = false;

    if (base != 0 && (base < 2 || base > 36)) {
        ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("%q must be %d-%d"), KO_QSTR_base, 2, 36);
    }

    for (; str < top && is_space(*str); ++str) {}
    if (str < top) {
        if (*str == '+') {
            ++str;
        } else if (*str == '-') {
            ++str;
            neg = true;
        }
    }

    // This comes after the sign so that "-0x1f" is recognised. From here on base is between 1 and
    // 36, where 1 means that only zeros are digits.
    str += ko_parse_num_base(str, top - str, &base);

    const char *str_val_start = str;
    ko_int_t int_val = 0;
    ko_obj_t ret;
    for (; str < top; ++str) {
        int dig = static_cast<uint8_t>(*str);
        if (dig >= '0' && dig <= '9') {
            dig -= '0';
        } else if (dig == '_') {
            continue;
        } else {
            dig |= 0x20;
            if (dig >= 'a' && dig <= 'z') {
                dig -= 'a' - 10;
            } else {
                break;
            }
        }
        // With base 1, "00" passes and gives 0, while "007" stops at the 7 and ends as an error.
        if (dig >= base) {
            break;
        }
        // Accumulate only while the next value is still a small int, so that no step can overflow.
        if (int_val > (KO_SMALL_INT_MAX - dig) / base) {
            // Beyond a small int: the big-int maker parses the same digits again.
            ret = ko_obj_new_int_from_str_len(&str_val_start, top - str_val_start, neg, base);
            // The big-int maker has moved str_val_start to where it stopped. The jump must skip
            // the empty test below, which would now find the two pointers equal and raise.
            str = str_val_start;
            goto have_ret;
        }
        int_val = int_val * base + dig;
    }

    if (str == str_val_start) {
        goto value_error;
    }
    ret = ko_obj_new_small_int(neg ? -int_val : int_val);

have_ret:
    for (; str < top && is_space(*str); ++str) {}
    if (str != top) {
        goto value_error;
    }
    return ret;

value_error:
    // Base 1 exists only inside the parser, so the message reports the 0 that the caller passed.
    raise_exc(ko_obj_new_exception_msg_varg(
                  &ko_type_ValueError, KO_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base),
              lex);
}

// Once the mantissa is full, a dropped integer digit still multiplies the value by ten, so it
// raises the exponent. A dropped fraction digit changes nothing but precision.
static uint32_t accept_digit(uint32_t mantissa, unsigned dig, int32_t *exp_extra, parse_dec_in_t in) {
    if (mantissa <= kMantissaCap) {
        if (in == PARSE_DEC_IN_FRAC) {
            *exp_extra -= 1;
        }
        return mantissa * 10 + dig;
    }
    if (in == PARSE_DEC_IN_INTG) {
        *exp_extra += 1;
    }
    return mantissa;
}

ko_float_t ko_decimal_exp(ko_float_t num, int dec_exp) {
    // A zero must leave early: with a large exponent the power of five becomes infinite, and zero
    // times infinity is NaN.
    if (dec_exp == 0 || num == 0.0f) {
        return num;
    }
    // The power of two is exact; the power of five rounds once (5^1 to 5^10 are exact).
    num = scalbnf(num, dec_exp);
    // Dividing by an exact power avoids rounding an inexact reciprocal first. For 25 and -1, the
    // scaling gives 12.5 and the division 2.5.
    if (dec_exp >= -10 && dec_exp <= -1) {
        num /= powf(5.0f, static_cast<ko_float_t>(-dec_exp));
    } else {
        num *= powf(5.0f, static_cast<ko_float_t>(dec_exp));
    }
    return num;
}

// Collects digits in a 32-bit integer and a separate decimal exponent, and converts to float only
// once at the end. Text that starts with no number leaves str unmoved and *res at 0, which the
// caller uses to detect it.
const char *ko_parse_float_internal(const char *str, size_t len, ko_float_t *res) {
    const char *top = str + len;
    parse_dec_in_t in = PARSE_DEC_IN_INTG;
    uint32_t mantissa = 0;
    int32_t exp_val = 0;
    bool exp_neg = false;
    int32_t exp_extra = 0;
    int32_t zeros_intg = 0;
    int32_t zeros_frac = 0;

    for (; str < top; ++str) {
        unsigned dig = static_cast<uint8_t>(*str);
        if (dig >= '0' && dig <= '9') {
            dig -= '0';
            if (in == PARSE_DEC_IN_EXP) {
                if (exp_val <= kExponentCap) {
                    exp_val = 10 * exp_val + static_cast<int32_t>(dig);
                }
            } else if (dig == 0 || mantissa > kMantissaCap) {
                if (in == PARSE_DEC_IN_FRAC) {
                    zeros_frac += 1;
                } else {
                    zeros_intg += 1;
                }
            } else {
                // Held zeros go in before the new digit, integer ones first. In "1.05" the zero
                // makes the mantissa 10 and the 5 makes it 105, with exp_extra at -2.
                for (; zeros_intg > 0; --zeros_intg) {
                    mantissa = accept_digit(mantissa, 0, &exp_extra, PARSE_DEC_IN_INTG);
                }
                for (; zeros_frac > 0; --zeros_frac) {
                    mantissa = accept_digit(mantissa, 0, &exp_extra, PARSE_DEC_IN_FRAC);
                }
                mantissa = accept_digit(mantissa, dig, &exp_extra, in);
            }
        } else if (in == PARSE_DEC_IN_INTG && dig == '.') {
            in = PARSE_DEC_IN_FRAC;
        } else if (in != PARSE_DEC_IN_EXP && (dig | 0x20) == 'e') {
            in = PARSE_DEC_IN_EXP;
            if (str + 1 < top) {
                if (str[1] == '+') {
                    ++str;
                } else if (str[1] == '-') {
                    ++str;
                    exp_neg = true;
                }
            }
            // str is on the marker or its sign here, so this catches "1e" and "1e-" at the end of
            // the text.
            if (str + 1 == top) {
                return nullptr;
            }
        } else if (dig == '_') {
            continue;
        } else {
            break;
        }
    }

    // Pending integer zeros still scale the value; pending fraction zeros don't and are left out.
    int32_t exp = (exp_neg ? -exp_val : exp_val) + exp_extra + zeros_intg;
    *res = ko_decimal_exp(static_cast<ko_float_t>(mantissa), exp);
    return str;
}

// Toggles only the top bit, so zero, infinity and NaN change sign too.
static ko_float_t flip_sign(ko_float_t f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    u ^= 0x80000000u;
    std::memcpy(&f, &u, 4);
    return f;
}

static bool has_text_nocase(const char *str, const char *top, const char *word, size_t n) {
    // The length is tested first because the text is bounded by top and needs no terminator.
    if (static_cast<size_t>(top - str) < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if ((str[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

// Each pass reads one signed part, and a second pass happens only for force_complex after a plain
// real part. "3+4j" stores 3 in dec_real, then reads 4 as the imaginary part; "4j+3" is refused
// because the imaginary part must come last.
ko_obj_t ko_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ko_lexer_t *lex) {
    const char *top = str + len;
    ko_float_t dec_val = 0;
    ko_float_t dec_real = 0;
    unsigned state = REAL_IMAG_STATE_START;

    for (;;) {
        bool dec_neg = false;
        for (; str < top && is_space(*str); ++str) {}
        if (str < top) {
            if (*str == '+') {
                ++str;
            } else if (*str == '-') {
                ++str;
                dec_neg = true;
            }
        }
        const char *str_val_start = str;

        if (has_text_nocase(str, top, "inf", 3)) {
            str += 3;
            dec_val = INFINITY;
            if (has_text_nocase(str, top, "inity", 5)) {
                str += 5;
            }
        } else if (has_text_nocase(str, top, "nan", 3)) {
            str += 3;
            uint32_t nan_bits = 0x7fc00000u;
            std::memcpy(&dec_val, &nan_bits, 4);
        } else {
            const char *end = ko_parse_float_internal(str, top - str, &dec_val);
            if (end == nullptr) {
                goto value_error;
            }
            str = end;
        }

        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            // A bare "j" counts as 1. The sign is applied afterwards, so "-j" gives -1.
            if (str == str_val_start) {
                dec_val = 1;
            }
            ++str;
            state |= REAL_IMAG_STATE_HAVE_IMAG;
        }

        if (dec_neg) {
            dec_val = flip_sign(dec_val);
        }
        if (str == str_val_start) {
            goto value_error;
        }

        for (; str < top && is_space(*str); ++str) {}
        if (str == top) {
            break;
        }
        if (force_complex && state == REAL_IMAG_STATE_START) {
            dec_real = dec_val;
            dec_val = 0;
            state |= REAL_IMAG_STATE_HAVE_REAL;
            continue;
        }
        goto value_error;
    }

    // Two parts were read but the second had no "j", as in "1+2".
    if (state == REAL_IMAG_STATE_HAVE_REAL) {
        goto value_error;
    }
    if (state != REAL_IMAG_STATE_START) {
        return ko_obj_new_complex(dec_real, dec_val);
    }
    if (force_complex) {
        return ko_obj_new_complex(dec_val, 0);
    }
    return ko_obj_new_float(dec_val);

value_error:
    raise_exc(ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("invalid syntax for number")), lex);
}
