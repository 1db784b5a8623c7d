// Stand-in for the character classes of the strings subsystem (ASCII only, as there).
#include "py/compile_support.h"

// Answers the ASCII character classes by range comparisons alone, so codes above 'z' fail every
// test.
bool unichar_isspace(unichar c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool unichar_isalpha(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool unichar_isdigit(unichar c) {
    return c >= '0' && c <= '9';
}

bool unichar_isxdigit(unichar c) {
    return unichar_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool unichar_isident(unichar c) {
    return unichar_isalpha(c) || unichar_isdigit(c) || c == '_';
}

ko_uint_t unichar_xdigit_value(unichar c) {
    ko_uint_t n = c - '0';
    if (n > 9) {
        // Both cases meet once 0x20 is cleared: 'f' gives 54, then 22, and less 7 is 15.
        n = ((c - '0') & ~0x20u) - 7;
    }
    return n;
}
