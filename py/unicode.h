// UTF-8 walking and the ASCII character classes. Leaf routines: no allocation, no state, no errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/vstr.h"

// A continuation byte is 10xxxxxx; every other byte starts a character.
inline bool utf8_is_cont(uint8_t b) {
    return (b & 0xc0) == 0x80;
}

// The code point that starts at s. Folds in however many continuation bytes follow; no validation.
unichar utf8_get_char(const byte *s);
// The byte after the character that starts at s (text is NUL-terminated, which stops the walk).
const byte *utf8_next_char(const byte *s);
// The number of characters between s and ptr.
size_t utf8_ptr_to_index(const byte *s, const byte *ptr);
// Whether every byte is below 0x80, so that each is a character of its own.
bool utf8_is_ascii(const byte *str, size_t len);
// The number of characters in len bytes of well-formed UTF-8.
size_t utf8_charlen(const byte *str, size_t len);
// Structural validity: lead bytes followed by their continuation bytes, no stray continuation byte,
// nothing from 0xf8 up. Overlong forms and surrogates are accepted.
bool utf8_check(const byte *p, size_t len);

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// The value of a hexadecimal digit; callers test unichar_isxdigit first.
ko_uint_t unichar_xdigit_value(unichar c);
