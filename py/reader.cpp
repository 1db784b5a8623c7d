// The reader over bytes in memory that the lexer and the loader read from.
#include "py/reader.h"

#include "py/malloc.h"

// Serves a byte buffer through the generic reader interface. Set-up allocates a small state block,
// hands it over as the reader's data and installs the two callbacks; reads then move a cursor
// towards the end pointer. Close has to come last and once, since it frees that state.
void ko_reader_new_mem(ko_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ko_reader_mem_t *rm = m_new(ko_reader_mem_t, 1);
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = ko_reader_mem_readbyte;
    reader->close = ko_reader_mem_close;
}

ko_uint_t ko_reader_mem_readbyte(void *data) {
    ko_reader_mem_t *rm = static_cast<ko_reader_mem_t *>(data);
    if (rm->cur < rm->end) {
        return *rm->cur++;
    }
    return KO_READER_EOF;
}

void ko_reader_mem_close(void *data) {
    ko_reader_mem_t *rm = static_cast<ko_reader_mem_t *>(data);
    if (rm->free_len != 0 && rm->free_len != SIZE_MAX) {
        m_free(const_cast<uint8_t *>(rm->beg));
    }
    m_free(rm);
}
