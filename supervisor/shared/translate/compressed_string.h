// Fixed user-visible messages, stored compressed. Code names a message by its English text,
// KO_ERROR_TEXT("text"), which resolves while compiling to the constant record of that text; the
// records and the lookup are generated from the sources by tools/makecompressed.py.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t mchar_t;

// One stored message: the byte length of its UTF-8 text, then its code stream, read from the
// first byte on, most significant bit first.
struct compressed_string {
    uint8_t data;
    uint8_t tail[];
};
typedef const compressed_string *ko_rom_error_text_t;

// The generator hashes the same bytes the same way (32-bit FNV-1a).
constexpr uint32_t ko_message_hash(const char *text, size_t len) {
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; i < len; ++i) {
        h = (h ^ static_cast<uint8_t>(text[i])) * 0x01000193u;
    }
    return h;
}

constexpr bool ko_message_is(const char *text, size_t len, const char *stored, size_t stored_len) {
    if (len != stored_len) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != stored[i]) {
            return false;
        }
    }
    return true;
}

// Never defined and not constexpr: a lookup that reaches it fails to compile, naming it. The
// store is rebuilt from the sources, so this means the text was not written as string literals
// directly inside KO_ERROR_TEXT( ).
void KO_ERROR_TEXT_names_a_text_the_message_store_lacks();

#include "genhdr/compressed_messages.h"

#define KO_COMPRESSED_ROM_TEXT(text) (ko_compressed_rom_text("" text, sizeof("" text) - 1))
#define KO_ERROR_TEXT(text) KO_COMPRESSED_ROM_TEXT(text)
