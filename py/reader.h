// Readers: the byte sources of the lexer and the precompiled-file loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Returned by readbyte at the end of input, and on every call after it.
#define KO_READER_EOF (static_cast<ko_uint_t>(-1))

struct ko_reader_t {
    void *data;
    ko_uint_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// State of the memory reader. free_len 0 or all ones: the text belongs to somebody else.
struct ko_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

void ko_reader_new_mem(ko_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);
ko_uint_t ko_reader_mem_readbyte(void *data);
void ko_reader_mem_close(void *data);

// A reader over a file of the file system; raises OSError when the file cannot be opened.
void ko_reader_new_file(ko_reader_t *reader, qstr filename);
