// Expansion of fixed messages.
#pragma once

#include <cstdint>

#include "py/vstr.h"
#include "supervisor/shared/translate/compressed_string.h"

// The buffer size decompress needs: the text's length plus one for the NUL.
uint16_t decompress_length(ko_rom_error_text_t compressed);
// Expands the message into decompressed (decompress_length bytes) and NUL-terminates it.
char *decompress(ko_rom_error_text_t compressed, char *decompressed);
// Appends the message's text to decompressed.
void decompress_vstr(ko_rom_error_text_t compressed, vstr_t *decompressed);
// Prints the message to sys.stdout.
void serial_write_compressed(ko_rom_error_text_t compressed);
