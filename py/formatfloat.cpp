// Float to text in the e, f and g styles, and the shortest text that reads back (precision 99).
//
// At most nine significant digits are gathered in one 32-bit integer. Each candidate text is read
// back with the number parser and the last digits are nudged until it gives the value again, where
// "the same value" means equal once the two lowest mantissa bits, which the object word does not
// keep, are cleared on both sides.
#include <cstdint>
#include <cstring>

#include "py/parsenum.h"
#include "py/print.h"

namespace {

// Turns a float into text by trial. ko_format_float strips the sign, handles NaN and infinity,
// finds the decimal exponent and works out how many digits the style and buffer allow. Its loop
// then scales the value to an integer mantissa, has ko_format_mantissa write it, and parses the
// result; the sign of the difference steers a halving search over the last digits. The loop starts
// at six digits or fewer and adds one whenever no exact match was found, until the limit, where
// the closest candidate is kept.
enum : unsigned {
    FMT_MODE_E = 1,
    FMT_MODE_G = 2,
    FMT_MODE_F = 4,
    FMT_E_CASE = 0x20,
};

inline uint32_t fp_bits(ko_float_t x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}

inline ko_float_t fp_from_bits(uint32_t u) {
    ko_float_t x;
    std::memcpy(&x, &u, 4);
    return x;
}

inline int fp_expval(ko_float_t x) {
    return static_cast<int>((fp_bits(x) >> 23) & 0xff) - 127;
}

// Compares bit patterns as unsigned integers, which orders floats correctly only when the sign bit
// is clear; the caller strips the sign first.
inline bool fp_isless1(ko_float_t x) {
    return fp_bits(x) <= 0x3f7fffffu;
}

// True for +0.0 only, since -0.0 has its sign bit set.
inline bool fp_iszero(ko_float_t x) {
    return fp_bits(x) == 0;
}

inline bool fp_signbit(ko_float_t x) {
    return (fp_bits(x) & 0x80000000u) != 0;
}

// A negative result means x is the smaller, which tells the search to raise the mantissa.
inline ko_float_t fp_diff(ko_float_t x, ko_float_t y) {
    return fp_from_bits(fp_bits(x) & ~3u) - fp_from_bits(fp_bits(y) & ~3u);
}

inline ko_float_t fp_abs(ko_float_t x) {
    return fp_from_bits(fp_bits(x) & 0x7fffffffu);
}

// Writes "0." and cnt zeros and returns the new end; a count of zero or less leaves just "0.".
char *ko_prepend_zeros(char *s, int cnt) {
    *s++ = '0';
    *s++ = '.';
    while (cnt-- > 0) {
        *s++ = '0';
    }
    return s;
}

int ko_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int num_digits, int max_exp_zeros,
                       int trailing_zeros, int dec, int e, unsigned fmt_flags) {
    unsigned mode = fmt_flags & (FMT_MODE_E | FMT_MODE_G | FMT_MODE_F);

    // Rounding up may have produced one digit more than asked for.
    if (mantissa != 0 && mantissa >= mantissa_cap) {
        // The f style keeps the extra digit and moves the point: 1000 against a cap of 1000 prints
        // as 10.00 instead of three digits. The other styles drop the final zero and raise the
        // exponent.
        if (mode == FMT_MODE_F) {
            num_digits += 1;
            dec += 1;
        } else {
            mantissa /= 10;
            e += 1;
        }
    }

    if (mode == FMT_MODE_G && e != 0) {
        if (e > 0 && e < max_exp_zeros) {
            dec += e;
            // The point lies past the last digit, so zeros fill the gap: 1e7 with six digits has
            // dec 7 and needs 7 - 5 = 2 zeros after 100000.
            if (dec >= num_digits) {
                trailing_zeros = dec - (num_digits - 1);
            }
            e = 0;
        } else if (e >= -4 && e < 0) {
            int dropped = 0;
            // Trailing zeros make way for the leading ones. For 0.00025, 250000 with e = -4
            // shrinks to 25 with e = 0 and dropped = 4, so 4 - 0 - 1 = 3 zeros follow "0." and the
            // digits end it.
            while (e < 0 && mantissa % 10 == 0) {
                mantissa /= 10;
                e += 1;
                dropped += 1;
            }
            num_digits -= dropped;
            s = ko_prepend_zeros(s, dropped - e - 1);
            // 255 lies beyond any digit index, so no second point is written; it also marks the
            // point as present.
            dec = 255;
            e = 0;
        }
    }

    bool has_point = dec >= 255;
    // Nine digits at most, plus the one that rounding can add in the f style.
    char digits[10];
    uint32_t m = mantissa;
    for (int i = num_digits; i-- > 0;) {
        digits[i] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    for (int i = 0; i < num_digits; ++i) {
        *s++ = digits[i];
        // The point is written only if another digit follows; otherwise the trailing zeros below
        // place it, or there is none.
        if (i == dec && dec + 1 < num_digits) {
            *s++ = '.';
            has_point = true;
        }
    }

    if (trailing_zeros > 0) {
        // From here dec counts the zeros still due before the point. For 100000 with two decimals
        // it is 5 - 5 = 0, so the point comes first and then "00".
        dec -= num_digits - 1;
        while (trailing_zeros-- > 0) {
            if (dec == 0) {
                *s++ = '.';
                has_point = true;
            }
            *s++ = '0';
            dec -= 1;
        }
    }

    // Without a point the zeros are part of the integer, and trimming would turn 100 into 1.
    if (mode == FMT_MODE_G && has_point) {
        while (s[-1] == '0') {
            --s;
        }
        if (s[-1] == '.') {
            --s;
        }
    }

    if ((e != 0 || mode == FMT_MODE_E) && mode != FMT_MODE_F) {
        *s++ = static_cast<char>('E' | (fmt_flags & FMT_E_CASE));
        if (e >= 0) {
            *s++ = '+';
        } else {
            *s++ = '-';
            e = -e;
        }
        if (e > 99) {
            *s++ = static_cast<char>('0' + e / 100);
        }
        *s++ = static_cast<char>('0' + (e / 10) % 10);
        *s++ = static_cast<char>('0' + e % 10);
    }
    *s = '\0';
    return static_cast<int>(s - buf);
}

}  // namespace

// Returns the length including any sign but not the terminator. A nonzero sign is the character
// put before a value that is not negative; a negative value replaces it with a minus.
int ko_format_float(ko_float_t f_entry, char *buf_entry, size_t buf_size_entry, char fmt, int prec, char sign) {
    char *buf = buf_entry;
    int buf_size = static_cast<int>(buf_size_entry);
    ko_float_t f = f_entry;

    // With the sign bit masked off, infinity is exactly 0x7f800000 and NaNs lie above it. A NaN's
    // own sign bit is ignored.
    bool is_nan = (fp_bits(f) & 0x7fffffffu) > 0x7f800000u;
    if (fp_signbit(f) && !is_nan) {
        f = fp_abs(f);
        sign = '-';
    }
    if (sign != 0) {
        *buf++ = sign;
        buf_size -= 1;
    }

    char lower = static_cast<char>(fmt & 0x20);
    if ((fp_bits(f) & 0x7fffffffu) > 0x7f7fffffu) {
        const char *word = is_nan ? "NAN" : "INF";
        for (int i = 0; i < 3; ++i) {
            buf[i] = static_cast<char>(word[i] ^ lower);
        }
        buf[3] = '\0';
        return static_cast<int>(buf + 3 - buf_entry);
    }

    unsigned mode;
    switch (fmt | 0x20) {
        case 'f': mode = FMT_MODE_F; break;
        case 'g': mode = FMT_MODE_G; break;
        default: mode = FMT_MODE_E; break;
    }
    unsigned fmt_flags = mode | static_cast<unsigned>(lower);

    if (prec < 0) {
        prec = 6;
    }
    // In the g style, exponents below this limit are written as plain digits. Precision 99 sets it
    // to 16, so 1e15 is written out and 1e16 gets an exponent.
    int max_exp_zeros = prec < buf_size - 3 ? prec : buf_size - 3;
    if (prec == 99) {
        prec = 9;
        max_exp_zeros = 16;
    }
    // No more digits than the buffer holds are ever written, and the arithmetic below must not
    // overflow on a precision near INT_MAX.
    if (prec > buf_size) {
        prec = buf_size;
    }

    // The decimal exponent e, with 10^e <= f < 10^(e+1).
    int e = 0;
    // Zero has no leading digit to search for, so e stays 0.
    if (!fp_iszero(f)) {
        const ko_float_t log10_2 = fp_from_bits(0x3e9a209bu);
        // Truncation toward zero makes this estimate fall short or hit, so the loop only has to
        // step outward. For 1000 the binary exponent 9 gives 2.7, hence 2, and one step reaches 3.
        e = static_cast<int>(static_cast<ko_float_t>(fp_expval(f)) * log10_2);
        bool positive_exp = !fp_isless1(f);
        ko_float_t u_base = ko_decimal_exp(1.0f, e + positive_exp);
        while ((f >= u_base) == positive_exp) {
            e += positive_exp ? 1 : -1;
            u_base = ko_decimal_exp(1.0f, e + positive_exp);
        }
    }

    // The f style needs all integer digits; when they do not fit, the g style says the same value.
    if (mode == FMT_MODE_F && e > 0 && (e + prec + 2 > buf_size || e + 1 > buf_size - 3)) {
        mode = FMT_MODE_G;
        fmt_flags = mode | static_cast<unsigned>(lower);
        // The g style counts all significant digits and not just decimals, so the digit before the
        // point is added.
        prec += 1;
    }

    int max_digits = prec;
    int lead_zeros = 0;
    int trail_zeros = 0;
    if (mode == FMT_MODE_F) {
        if (max_digits >= buf_size - 2) {
            max_digits = buf_size - 3;
        }
        if (e < 0) {
            if (max_digits > 2 && e < -2) {
                // Zeros after the point are written separately to save mantissa digits, all but
                // one, which leaves room for a rounding carry. 0.000123 with six decimals has e =
                // -4: two zeros go ahead and the four digits 0123 follow.
                lead_zeros = (-e < max_digits ? -e : max_digits) - 2;
                max_digits -= lead_zeros;
            } else {
                // The 0 before the point counts as a digit here: 0.5 with two decimals becomes the
                // three digits 050.
                max_digits += 1;
            }
        } else {
            max_digits += e + 1;
        }
    } else if (mode == FMT_MODE_E || max_digits == 0) {
        max_digits += 1;
    }
    // Nine digits always fit in 32 bits; the places beyond them are filled with zeros.
    if (max_digits > 9) {
        trail_zeros = max_digits - 9;
        max_digits = 9;
    }
    int overhead = mode == FMT_MODE_F ? 3 : 7;
    if (trail_zeros > buf_size - max_digits - overhead) {
        trail_zeros = buf_size - max_digits - overhead;
    }

    int num_digits = max_digits < 6 ? max_digits : 6;
    int len = 0;
    for (;;) {
        char *s = buf;
        // Places not yet tried as digits are written as zeros, so the text has its full length at
        // any digit count.
        int extra_zeros = trail_zeros + max_digits - num_digits;
        int dec = 0;
        int decexp;
        if (mode == FMT_MODE_F) {
            decexp = num_digits - 1;
            if (e < 0) {
                if (lead_zeros > 0) {
                    s = ko_prepend_zeros(s, lead_zeros);
                    decexp += lead_zeros + 1;
                    dec = 255;
                }
            } else {
                decexp -= e;
                dec = e;
            }
        } else {
            // The power of ten that makes the value an integer of num_digits digits: 1234.5 with
            // six digits has e = 3, so 10^2 gives 123450.
            decexp = num_digits - e - 1;
        }
        if (fp_iszero(f)) {
            decexp = 0;
        }

        uint32_t mantissa_cap = 1;
        for (int i = 0; i < num_digits; ++i) {
            mantissa_cap *= 10;
        }
        uint32_t pre_factor = 1;
        // A float's 24-bit mantissa cannot carry this many digits through the addition of 0.5. The
        // value is scaled less and multiplied up as an integer, and the search below supplies the
        // low digits.
        if (num_digits > 6 && decexp > 1) {
            if (num_digits > 7 && decexp > 2) {
                pre_factor = 100;
                decexp -= 2;
            } else {
                pre_factor = 10;
                decexp -= 1;
            }
        }
        uint32_t mantissa = pre_factor * static_cast<uint32_t>(ko_decimal_exp(f, decexp) + 0.5f);

        // Rewrites the text from the same start each time and parses it without the sign, to match
        // f, whose sign was stripped.
        auto write_and_check = [&](uint32_t m, ko_float_t *diff) {
            len =
                ko_format_mantissa(m, mantissa_cap, buf, s, num_digits, max_exp_zeros, extra_zeros, dec, e, fmt_flags);
            ko_float_t check = 0.0f;
            ko_parse_float_internal(buf, static_cast<size_t>(len), &check);
            *diff = fp_diff(check, f);
        };

        ko_float_t diff;
        write_and_check(mantissa, &diff);
        if (fp_iszero(diff)) {
            break;
        }
        ko_float_t best_diff = diff;
        uint32_t best_mantissa = mantissa;
        // The first step grows with the digits, 8 for seven and 512 for nine, and is halved each
        // run. From 512 down to 1 takes ten runs, within the limit of twelve.
        uint32_t err_range = num_digits > 6 ? 1u << (3 * (num_digits - 6)) : 1u;
        bool exact = false;
        for (int runs = 0; runs < 12; ++runs) {
            if (fp_signbit(diff)) {
                mantissa += err_range;
            } else {
                // The mantissa is unsigned, so a step below zero would wrap around.
                mantissa = mantissa > err_range ? mantissa - err_range : 0;
            }
            write_and_check(mantissa, &diff);
            if (fp_iszero(diff)) {
                exact = true;
                break;
            }
            ko_float_t delta = fp_abs(diff) - fp_abs(best_diff);
            // On a tie a mantissa ending in 0 wins, as the g style can trim it.
            if (fp_signbit(delta) || (fp_iszero(delta) && mantissa % 10 == 0)) {
                best_diff = diff;
                best_mantissa = mantissa;
            }
            if (err_range <= 1) {
                break;
            }
            err_range /= 2;
        }
        if (exact) {
            break;
        }
        if (num_digits < max_digits) {
            num_digits += 1;
            continue;
        }
        // The buffer holds the last candidate tried, which need not be the closest, so the best
        // one is written again.
        if (mantissa != best_mantissa) {
            len = ko_format_mantissa(best_mantissa, mantissa_cap, buf, s, num_digits, max_exp_zeros, extra_zeros, dec,
                                     e, fmt_flags);
        }
        break;
    }
    // len is counted from after the sign, so the sign is added back.
    return static_cast<int>(buf + len - buf_entry);
}
