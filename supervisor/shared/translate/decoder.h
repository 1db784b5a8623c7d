// The message decoder over explicit tables: the store's generated ones in the firmware, small
// hand-made ones in the decoder's tests.
#pragma once

#include <cstdint>

#include "py/vstr.h"
#include "supervisor/shared/translate/compressed_string.h"

struct compressed_tables_t {
    const uint8_t *lengths;    // [13]: lengths[i] codes are i + 1 bits long (none of 1 bit)
    const mchar_t *values;     // the symbols in canonical code order
    const mchar_t *words;      // the dictionary, shortest words first, no separators
    const uint8_t *wlencount;  // [10]: wlencount[k] words are k + 2 symbols long
};

// Symbols of the code stream: the escape, then the dictionary's word numbers.
constexpr int KO_MESSAGE_ESCAPE = 1;
constexpr int KO_MESSAGE_ESCAPE_BITS = 11;
constexpr int KO_MESSAGE_WORD_FIRST = 128;
constexpr int KO_MESSAGE_WORD_LAST = 218;

void decompress_vstr_with(const compressed_tables_t *tables, ko_rom_error_text_t compressed, vstr_t *decompressed);
