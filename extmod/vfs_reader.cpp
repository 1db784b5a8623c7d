// The file reader: a file of a mounted file system as the byte source of the lexer and the
// precompiled-file loader, read in small chunks.
#include <cstring>

#include "extmod/vfs.h"
#include "py/malloc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

// Feeds bytes one at a time from an opened file through a small buffer. ko_reader_new_file opens
// the file, fills the first chunk and only then hands out the hooks; ko_reader_vfs_readbyte serves
// buf from bufpos up to buflen and refills it when used up. ko_reader_vfs_close closes the file
// and frees this record, so no hook may be called after it.
struct ko_reader_vfs_t {
    ko_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
};

static ko_uint_t ko_reader_vfs_readbyte(void *data) {
    ko_reader_vfs_t *reader = static_cast<ko_reader_vfs_t *>(data);
    if (reader->bufpos >= reader->buflen) {
        // A chunk shorter than bufsize was the last one. With 25-byte chunks a 60-byte file fills
        // 25, 25 and 10, then ends here without another read; a 50-byte file needs a third read,
        // which gives 0.
        if (reader->buflen < reader->bufsize) {
            return KO_READER_EOF;
        }
        int errcode;
        reader->buflen = static_cast<uint8_t>(
            ko_stream_rw(reader->file, reader->buf, reader->bufsize, &errcode, KO_STREAM_XFER_ONCE));
        if (errcode != 0) {
            // A failed read is not the end of the file: the source would be taken cut short.
            reader->buflen = 0;
            ko_raise_OSError(errcode);
        }
        if (reader->buflen == 0) {
            return KO_READER_EOF;
        }
        reader->bufpos = 0;
    }
    return reader->buf[reader->bufpos++];
}

static void ko_reader_vfs_close(void *data) {
    ko_reader_vfs_t *reader = static_cast<ko_reader_vfs_t *>(data);
    ko_stream_close(reader->file);
    m_free(reader);
}

void ko_reader_new_file(ko_reader_t *reader, qstr filename) {
    ko_obj_t args[2] = {ko_obj_new_qstr(filename), ko_obj_new_qstr(KO_QSTR_rb)};
    ko_obj_t file = ko_vfs_open(2, args, nullptr);
    const ko_stream_p_t *stream_p = ko_get_stream_raise(file, KO_STREAM_NEED_READ);
    int errcode = 0;
    ko_uint_t bufsize =
        stream_p->ioctl == nullptr ? KO_STREAM_ERROR : stream_p->ioctl(file, KO_STREAM_IOCTL_BUFFER_SIZE, 0, &errcode);
    // Without a usable answer the chunk is 25 bytes. Others are held to 9 through 255, the most a
    // uint8_t can count: 4 becomes 9 and 512 becomes 255.
    if (bufsize == KO_STREAM_ERROR || bufsize == 0) {
        bufsize = 25;
    } else if (bufsize < 9) {
        bufsize = 9;
    } else if (bufsize > 255) {
        bufsize = 255;
    }
    ko_reader_vfs_t *rf = static_cast<ko_reader_vfs_t *>(m_malloc(sizeof(ko_reader_vfs_t) + bufsize));
    rf->file = file;
    rf->bufsize = static_cast<uint8_t>(bufsize);
    rf->buflen = static_cast<uint8_t>(ko_stream_rw(file, rf->buf, rf->bufsize, &errcode, KO_STREAM_XFER_ONCE));
    if (errcode != 0) {
        ko_raise_OSError(errcode);
    }
    rf->bufpos = 0;
    reader->data = rf;
    reader->readbyte = ko_reader_vfs_readbyte;
    reader->close = ko_reader_vfs_close;
}
