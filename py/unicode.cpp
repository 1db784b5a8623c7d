// UTF-8 walking, checking and counting, and the ASCII character classes.
#include "py/unicode.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Works on raw bytes and tests whole words for a byte of 0x80 or more, so plain ASCII text skips
// the slower per-character work. Counting starts from the byte length and takes continuation bytes
// away, so utf8_charlen and utf8_ptr_to_index decode nothing. The character classes share one
// table: the bits below are combined for each ASCII code, and has_attr tests them. Case mapping
// builds on those tests.
enum : uint8_t {
    AT_PR = 0x01,  // printable
    AT_SP = 0x02,  // space
    AT_DI = 0x04,  // digit
    AT_AL = 0x08,  // alpha
    AT_UP = 0x10,  // upper
    AT_LO = 0x20,  // lower
    AT_HX = 0x40,  // hexadecimal digit
};

#define AT_PRSP (AT_PR | AT_SP)
#define AT_PRDI (AT_PR | AT_DI | AT_HX)
#define AT_PRUH (AT_PR | AT_AL | AT_UP | AT_HX)
#define AT_PRUP (AT_PR | AT_AL | AT_UP)
#define AT_PRLH (AT_PR | AT_AL | AT_LO | AT_HX)
#define AT_PRLO (AT_PR | AT_AL | AT_LO)

// Indexed by the code itself, thirteen to a row: 'A' is 65 = 5 * 13, so it opens the sixth row.
static const uint8_t attr[128] = {
    0,       0,       0,       0,       0,       0,       0,       0,       0,       AT_PRSP, AT_PRSP, AT_PRSP, AT_PRSP,
    AT_PRSP, 0,       0,       0,       0,       0,       0,       0,       0,       0,       0,       0,       0,
    0,       0,       0,       0,       0,       0,       AT_PRSP, AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,
    AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PRDI, AT_PRDI, AT_PRDI, AT_PRDI,
    AT_PRDI, AT_PRDI, AT_PRDI, AT_PRDI, AT_PRDI, AT_PRDI, AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,
    AT_PRUH, AT_PRUH, AT_PRUH, AT_PRUH, AT_PRUH, AT_PRUH, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP,
    AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP, AT_PRUP,
    AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PR,   AT_PRLH, AT_PRLH, AT_PRLH, AT_PRLH, AT_PRLH, AT_PRLH, AT_PRLO,
    AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO,
    AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PRLO, AT_PR,   AT_PR,   AT_PR,   AT_PR,   0,
};

// One matching bit is enough. The range test must come first, as it keeps the index inside the
// table.
static inline bool has_attr(unichar c, uint8_t bits) {
    return c < 128 && (attr[c] & bits) != 0;
}

unichar utf8_get_char(const byte *s) {
    unichar ord = *s++;
    if (ord < 0x80) {
        return ord;
    }
    ord &= 0x7f;
    // Strips the lead byte's length bits: 0xe2 becomes 0x62, then 0x22, then 0x02.
    for (unichar mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    // Reads one byte past the character, so something other than a continuation byte must follow
    // it. For e2 82 ac, ord goes 0x02, 0x82, 0x20ac.
    while (utf8_is_cont(*s)) {
        ord = (ord << 6) | (*s++ & 0x3f);
    }
    return ord;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

// The copy allows any alignment. Byte order does not matter, since callers treat the four bytes
// alike.
static uint32_t load_word(const byte *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

// The continuation bytes of a word: those with the top bit set and the next one clear.
static inline uint32_t word_continuations(uint32_t w) {
    uint32_t cont = (w & ~(w << 1) & 0x80808080u) >> 7;
    // The multiplication adds the four 0 or 1 bytes into the top one; e2 82 ac 41 gives 2.
    return (cont * 0x01010101u) >> 24;
}

// Whether no byte of the text is 0x80 or more, read in overlapping words.
static inline bool all_ascii(const byte *s, size_t len) {
    const byte *top = s + len;
#ifdef __SSE2__
    if (len >= 16) {
        // The last 16 bytes go first, so the loop may stop short of them: 20 bytes are read as
        // 4..19 and 0..15.
        __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top - 16));
        for (; top - s > 16; s += 16) {
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
        }
        return _mm_movemask_epi8(any) == 0;
    }
#endif
    if (len >= 4) {
        uint32_t any = load_word(top - 4);
        for (; top - s > 4; s += 4) {
            any |= load_word(s);
        }
        return (any & 0x80808080u) == 0;
    }
    // Under four bytes, a word load would reach outside the text. Empty text counts as ASCII.
    byte any = 0;
    for (; s < top; ++s) {
        any |= *s;
    }
    return (any & 0x80) == 0;
}

bool utf8_is_ascii(const byte *str, size_t len) {
    return all_ascii(str, len);
}

size_t utf8_charlen(const byte *str, size_t len) {
    if (all_ascii(str, len)) {
        return len;
    }
    size_t n = len;
    const byte *top = str + len;
    // Eight bytes a step, and plain ASCII ones need no counting.
    for (; top - str >= 8; str += 8) {
        uint32_t a = load_word(str);
        uint32_t b = load_word(str + 4);
        if (((a | b) & 0x80808080u) != 0) {
            n -= word_continuations(a) + word_continuations(b);
        }
    }
    // At most seven bytes remain: one word, then up to three singly.
    if (top - str >= 4) {
        n -= word_continuations(load_word(str));
        str += 4;
    }
    for (; str < top; ++str) {
        if (utf8_is_cont(*str)) {
            --n;
        }
    }
    return n;
}

size_t utf8_ptr_to_index(const byte *s, const byte *ptr) {
    // Without the test, a ptr before s would turn into a huge length.
    return ptr > s ? utf8_charlen(s, static_cast<size_t>(ptr - s)) : 0;
}

bool utf8_check(const byte *p, size_t len) {
    const byte *top = p + len;
    while (p < top) {
        // Plain ASCII goes four bytes a step, and a short tail of it all at once.
        while (top - p >= 4 && (load_word(p) & 0x80808080u) == 0) {
            p += 4;
        }
        // This also ends the check when the words finish exactly at top, where the read below
        // would pass the end.
        if (top - p < 4) {
            byte any = 0;
            for (const byte *q = p; q < top; ++q) {
                any |= *q;
            }
            if ((any & 0x80) == 0) {
                return true;
            }
        }
        byte c = *p++;
        if (c < 0x80) {
            continue;
        }
        if (c < 0xc0 || c >= 0xf8) {
            return false;
        }
        // Continuation counts for leads 0xc0, 0xd0 (1), 0xe0 (2), 0xf0 (3), two bits each.
        for (unsigned need = (0xe5 >> ((c >> 3) & 0x6)) & 3; need > 0; --need, ++p) {
            // The end is tested first, so a truncated character is refused without reading past
            // it. Lead 0xe2 shifts 0xe5 by 4, which leaves need at 2.
            if (p == top || !utf8_is_cont(*p)) {
                return false;
            }
        }
    }
    return true;
}

bool unichar_isspace(unichar c) {
    return has_attr(c, AT_SP);
}
bool unichar_isalpha(unichar c) {
    return has_attr(c, AT_AL);
}
bool unichar_isdigit(unichar c) {
    return has_attr(c, AT_DI);
}
bool unichar_isxdigit(unichar c) {
    return has_attr(c, AT_HX);
}
bool unichar_isident(unichar c) {
    return has_attr(c, AT_AL | AT_DI) || c == '_';
}
bool unichar_isupper(unichar c) {
    return has_attr(c, AT_UP);
}
bool unichar_islower(unichar c) {
    return has_attr(c, AT_LO);
}

unichar unichar_tolower(unichar c) {
    // The two cases lie 0x20 apart: 'A' is 0x41, 'a' 0x61.
    return unichar_isupper(c) ? c + 0x20 : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 0x20 : c;
}

ko_uint_t unichar_xdigit_value(unichar c) {
    ko_uint_t n = c - '0';
    if (n > 9) {
        // Clearing 0x20 folds lower case onto upper: 'a' gives 49, then 17, and less 7 is 10.
        n &= ~0x20u;
        n -= 7;
    }
    return n;
}
