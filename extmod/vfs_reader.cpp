// Stand-in for the file reader of the storage subsystem until the virtual file system exists:
// the path is opened on the host file system. The storage subsystem replaces this file.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "py/malloc.h"
#include "py/reader.h"
#include "py/runtime.h"

namespace {

constexpr size_t kChunk = 25;  // the chunk size used when the stream names no preferred size

struct file_reader_t {
    int fd;
    bool at_last_chunk;  // the chunk in buf was short, or a read failed
    uint8_t len;
    uint8_t pos;
    uint8_t buf[kChunk];
};

void fill(file_reader_t *fr) {
    ssize_t n = read(fr->fd, fr->buf, kChunk);
    if (n < 0) {
        n = 0;
    }
    fr->len = static_cast<uint8_t>(n);
    fr->pos = 0;
    fr->at_last_chunk = static_cast<size_t>(n) < kChunk;
}

ko_uint_t file_readbyte(void *data) {
    file_reader_t *fr = static_cast<file_reader_t *>(data);
    if (fr->pos >= fr->len) {
        if (fr->at_last_chunk) {
            return KO_READER_EOF;
        }
        fill(fr);
        if (fr->len == 0) {
            return KO_READER_EOF;
        }
    }
    return fr->buf[fr->pos++];
}

void file_close(void *data) {
    file_reader_t *fr = static_cast<file_reader_t *>(data);
    close(fr->fd);
    m_free(fr);
}

}  // namespace

void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    file_reader_t *fr = m_new(file_reader_t, 1);
    fr->fd = open(qstr_str(filename), O_RDONLY | O_CLOEXEC);
    if (fr->fd < 0) {
        int err = errno;
        m_free(fr);
        ko_raise_type_arg(&ko_type_OSError, ko_obj_new_small_int(err));
    }
    ssize_t n = read(fr->fd, fr->buf, kChunk);
    if (n < 0) {
        int err = errno;
        close(fr->fd);
        m_free(fr);
        ko_raise_type_arg(&ko_type_OSError, ko_obj_new_small_int(err));
    }
    fr->len = static_cast<uint8_t>(n);
    fr->pos = 0;
    fr->at_last_chunk = static_cast<size_t>(n) < kChunk;
    reader->data = fr;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
