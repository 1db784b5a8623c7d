// Character work for names: UTF-8, UTF-16, code page 437 and case folding.
#include "lib/fatfs/ff_impl.h"

namespace ff {

// Code page 437, bytes 0x80 to 0xFF.
static constexpr WCHAR cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

WCHAR oem2uni(BYTE c) {
    return c < 0x80 ? c : cp437[c - 0x80];
}

// Searches the table linearly and turns the index into a byte: U+00E9 is at index 2, giving 0x82.
// The result 0 also comes back for U+0000, so callers treat 0 as not usable. Code points above
// 0xFFFF match no entry.
BYTE uni2oem(DWORD uc) {
    if (uc < 0x80) {
        return (BYTE)uc;
    }
    for (UINT i = 0; i < 128; i++) {
        if (cp437[i] == uc) {
            return (BYTE)(0x80 + i);
        }
    }
    return 0;
}

// Case folding for the scripts names commonly use: Latin, Greek, Cyrillic, full-width Latin.
// Each row: first lower-case code, last, and how to reach the capital (a negative offset, or
// 1 for alternating lower/upper pairs where the capital is one below).
struct CaseRange {
    WCHAR first, last;
    int16_t delta;  // 0: pairs, capital = c - 1 for odd c
};
static constexpr CaseRange case_ranges[] = {
    {0x0061, 0x007A, -32}, {0x00E0, 0x00F6, -32}, {0x00F8, 0x00FE, -32}, {0x00FF, 0x00FF, 121},
    {0x0101, 0x012F, 0},   {0x0133, 0x0137, 0},   {0x013A, 0x0148, 0},   {0x014B, 0x0177, 0},
    {0x017A, 0x017E, 0},   {0x03B1, 0x03C1, -32}, {0x03C3, 0x03CB, -32}, {0x0430, 0x044F, -32},
    {0x0450, 0x045F, -80}, {0x0461, 0x0481, 0},   {0x048B, 0x04BF, 0},   {0xFF41, 0xFF5A, -32},
};

// Folds one UTF-16 unit to its capital and returns it unchanged when no row covers it. xname_sum
// builds on this, so a changed row also changes the hashes of names containing those characters.
WCHAR wtoupper(WCHAR c) {
    if (c < 0x61) {
        return c;
    }
    for (const CaseRange &r : case_ranges) {
        if (c >= r.first && c <= r.last) {
            // Parity is taken from the row's first code, not from the code itself, so rows may
            // begin on an even code: U+013A maps to U+0139, while U+013B, at distance 1, is
            // already a capital.
            if (r.delta == 0) {
                // Pairs start on the capital; the lower case is the second of each pair.
                return ((c - r.first) % 2 == 0) ? (WCHAR)(c - 1) : c;
            }
            if (r.delta == 121) {
                return 0x0178;
            }
            return (WCHAR)(c + r.delta);
        }
    }
    return c;
}

// Reads one code point and moves *str past it; on failure *str stays where it was. The end of the
// string counts as code point 0 and is stepped over too, so callers test for it first.
DWORD utf8_next(const TCHAR **str) {
    const BYTE *p = (const BYTE *)*str;
    DWORD c = *p++;
    UINT n;
    if (c < 0x80) {
        n = 0;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        n = 1;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        n = 2;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        n = 3;
    } else {
        return 0xFFFFFFFF;
    }
    for (UINT i = 0; i < n; i++) {
        // The terminating zero is no continuation byte, so a sequence cut short by the end of the
        // string stops here without reading beyond it.
        if ((*p & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        c = c << 6 | (*p++ & 0x3F);
    }
    static constexpr DWORD min_of[4] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, so that a character has a single encoding: C0 AF would decode to
    // 0x2F, below the 0x80 that two bytes must reach. Surrogates and values past 0x10FFFF are
    // refused too.
    if (c < min_of[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0xFFFFFFFF;
    }
    *str = (const TCHAR *)p;
    return c;
}

// Writes the whole sequence or nothing, and adds no terminator. U+20AC needs three bytes, E2 82
// AC; with room 2 the result is 0 and buf is untouched.
UINT put_utf8(DWORD uc, TCHAR *buf, UINT room) {
    BYTE *b = (BYTE *)buf;
    if (uc < 0x80) {
        if (room < 1) return 0;
        b[0] = (BYTE)uc;
        return 1;
    }
    if (uc < 0x800) {
        if (room < 2) return 0;
        b[0] = (BYTE)(0xC0 | uc >> 6);
        b[1] = (BYTE)(0x80 | (uc & 0x3F));
        return 2;
    }
    if (uc < 0x10000) {
        if (room < 3) return 0;
        b[0] = (BYTE)(0xE0 | uc >> 12);
        b[1] = (BYTE)(0x80 | ((uc >> 6) & 0x3F));
        b[2] = (BYTE)(0x80 | (uc & 0x3F));
        return 3;
    }
    if (room < 4) return 0;
    b[0] = (BYTE)(0xF0 | uc >> 18);
    b[1] = (BYTE)(0x80 | ((uc >> 12) & 0x3F));
    b[2] = (BYTE)(0x80 | ((uc >> 6) & 0x3F));
    b[3] = (BYTE)(0x80 | (uc & 0x3F));
    return 4;
}

// Rotates the sum right by one bit before adding each of the 11 name bytes, so the order of
// characters matters: a sum of 0x01 becomes 0x80 before the next byte is added.
BYTE sum_sfn(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) {
        sum = (BYTE)((sum >> 1) + (sum << 7) + dir[n]);
    }
    return sum;
}

// A 16-bit rotating sum over the low, then the high byte of each folded unit. Folding first makes
// spellings that differ in case agree: "a" and "A" both give 0x0041 after the low byte and 0x8020
// after the high one.
WORD xname_sum(const WCHAR *name) {
    WORD sum = 0;
    for (; *name; name++) {
        WCHAR c = wtoupper(*name);
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

}  // namespace ff
