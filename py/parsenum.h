// Number parsing: integer and decimal literals into int, float and complex objects.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct ko_lexer_t;

// An int from the text in base 2 to 36, or 0 to take the base from a prefix. With a lexer, a
// malformed literal raises SyntaxError at the lexer's token line instead of ValueError.
ko_obj_t ko_parse_num_integer(const char *str, size_t len, int base, ko_lexer_t *lex);

// The length of a base prefix (0 or 2) at str; settles *base.
size_t ko_parse_num_base(const char *str, size_t len, int *base);

ko_obj_t ko_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ko_lexer_t *lex);

inline ko_obj_t ko_parse_num_float(const char *str, size_t len, bool allow_imag, ko_lexer_t *lex) {
    return ko_parse_num_decimal(str, len, allow_imag, false, lex);
}

inline ko_obj_t ko_parse_num_complex(const char *str, size_t len, ko_lexer_t *lex) {
    return ko_parse_num_decimal(str, len, true, true, lex);
}

// One unsigned decimal number into *res; the end of what was taken, or null after a bare
// exponent marker.
const char *ko_parse_float_internal(const char *str, size_t len, ko_float_t *res);

// num times ten to the power dec_exp, in single precision.
ko_float_t ko_decimal_exp(ko_float_t num, int dec_exp);
