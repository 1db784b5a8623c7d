// The stream protocol: any stream read and written from native code, and the stream methods types share.
#include "py/stream.h"

#include <cerrno>
#include <climits>

#include "py/objarray.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

// Checks only the operations named in flags, so a caller can later call those function pointers
// without a null test. The null test on stream_p comes first because the others read through it.
const ko_stream_p_t *ko_get_stream_raise(ko_obj_t self_in, int flags) {
    const ko_stream_p_t *stream_p = ko_get_stream(self_in);
    if (stream_p == nullptr || ((flags & KO_STREAM_NEED_READ) && stream_p->read == nullptr) ||
        ((flags & KO_STREAM_NEED_WRITE) && stream_p->write == nullptr) ||
        ((flags & KO_STREAM_NEED_IOCTL) && stream_p->ioctl == nullptr)) {
        ko_raise_OSError_msg(KO_ERROR_TEXT("stream operation not supported"));
    }
    return stream_p;
}

// Moves up to size bytes in either direction, repeating short transfers until size is used up. The
// stream must already have been checked for the operation, as nothing here tests its pointers.
// Callers judge failure by errcode, not by the returned count, which holds whatever was moved
// before the failure.
ko_uint_t ko_stream_rw(ko_obj_t stream, void *buf_, ko_uint_t size, int *errcode, uint8_t flags) {
    const ko_stream_p_t *stream_p = ko_get_stream(stream);
    uint8_t *buf = static_cast<uint8_t *>(buf_);
    *errcode = 0;
    ko_uint_t done = 0;
    while (size > 0) {
        ko_uint_t n = (flags & KO_STREAM_XFER_WRITE) ? stream_p->write(stream, buf, size, errcode)
                                                     : stream_p->read(stream, buf, size, errcode);
        // Zero means the end of the data or no further progress, not an error; errcode stays as
        // the stream left it.
        if (n == 0) {
            return done;
        }
        if (n == KO_STREAM_FAILED) {
            // Bytes already moved count as a success; the caller learns of the stall next time.
            if (*errcode == EAGAIN && done != 0) {
                *errcode = 0;
            }
            return done;
        }
        // With the once flag the first successful transfer is the whole answer, even when it is
        // shorter than size.
        if (flags & KO_STREAM_XFER_ONCE) {
            return n;
        }
        buf += n;
        size -= n;
        done += n;
    }
    return done;
}

// Only streams marked may_run_python are asked, and only an answer of exactly 1 counts as yes.
bool ko_stream_runs_python(ko_obj_t stream) {
    const ko_stream_p_t *stream_p = ko_get_stream(stream);
    int error;
    return stream_p != nullptr && stream_p->may_run_python &&
           stream_p->ioctl(stream, KO_STREAM_IOCTL_RUNS_PYTHON, 0, &error) == 1;
}

// seek_s carries the request in and the position out: the ioctl gets its address and leaves the
// new position in offset. On failure the result is -1 and the reason is in errcode.
ko_off_t ko_stream_seek(ko_obj_t stream, ko_off_t offset, int whence, int *errcode) {
    ko_stream_seek_t seek_s = {offset, whence};
    const ko_stream_p_t *stream_p = ko_get_stream(stream);
    ko_uint_t res = stream_p->ioctl(stream, KO_STREAM_IOCTL_SEEK, reinterpret_cast<uintptr_t>(&seek_s), errcode);
    if (res == KO_STREAM_FAILED) {
        return -1;
    }
    return seek_s.offset;
}

// Despite its name this serves both directions: flags choose, and readinto passes 0 to have buf
// filled. That is why the const is cast away for the shared transfer loop.
ko_obj_t ko_stream_write(ko_obj_t self_in, const void *buf, size_t len, uint8_t flags) {
    int error;
    ko_uint_t n = ko_stream_rw(self_in, const_cast<void *>(buf), static_cast<ko_uint_t>(len), &error, flags);
    if (error != 0) {
        // ko_stream_rw leaves EAGAIN set only when nothing was moved, so None never hides a
        // partial count.
        if (error == EAGAIN) {
            return ko_const_none;
        }
        // Any other error raises, even if some bytes were moved before it.
        ko_raise_OSError(error);
    }
    return ko_obj_new_int_from_uint(n);
}

// Has the shape of a printer's string callback, so self arrives as a bare pointer and is turned
// back into an object. An OSError from the write passes through to whoever is printing.
void ko_stream_write_adaptor(void *self, const char *buf, size_t len) {
    ko_stream_write(KO_OBJ_FROM_PTR(self), buf, len, KO_STREAM_XFER_WRITE);
}

// A read failure: None for a stall with nothing held, OSError for anything else.
static ko_obj_t read_failed(vstr_t *vstr, int error) {
    if (error == EAGAIN) {
        vstr_clear(vstr);
        return ko_const_none;
    }
    ko_raise_OSError(error);
}

// The stream's type, not the caller, decides between str and bytes.
static ko_obj_t result_of(const ko_stream_p_t *stream_p, vstr_t *vstr) {
    return stream_p->is_text ? ko_obj_new_str_from_vstr(vstr) : ko_obj_new_bytes_from_vstr(vstr);
}

// Where the streams without a read operation (the terminal) are refused.
static const ko_stream_p_t *readable_stream(ko_obj_t self) {
    return ko_get_stream_raise(self, KO_STREAM_NEED_READ);
}

// Reads in blocks of 256 bytes until the stream reports its end. p and room describe the free part
// of the current block, and total counts all bytes held; vstr.len is brought up to date only when
// the block fills or the loop ends.
static ko_obj_t stream_readall(ko_obj_t self_in) {
    const ko_stream_p_t *stream_p = readable_stream(self_in);
    ko_uint_t total = 0;
    vstr_t vstr;
    vstr_init(&vstr, 256);
    char *p = vstr.buf;
    ko_uint_t room = 256;
    for (;;) {
        int error;
        ko_uint_t n = stream_p->read(self_in, p, room, &error);
        if (n == KO_STREAM_FAILED) {
            if (error == EAGAIN) {
                // A stall before the first byte gives None; after that it ends the read and the
                // bytes gathered so far are returned.
                if (total == 0) {
                    return read_failed(&vstr, error);
                }
                break;
            }
            ko_raise_OSError(error);
        }
        if (n == 0) {
            break;
        }
        total += n;
        if (n < room) {
            p += n;
            room -= n;
        } else {
            // The block is exactly full, for example after reads of 100 and 156 bytes. The length
            // is recorded before the buffer grows, and the next read continues in the new 256
            // bytes.
            vstr.len = total;
            p = vstr_extend(&vstr, 256);
            room = 256;
        }
    }
    vstr.len = total;
    return result_of(stream_p, &vstr);
}

// The byte length a UTF-8 lead byte announces; 5 marks a byte that cannot start a character.
static size_t utf8_lead_len(uint8_t b) {
    if (b < 0x80) {
        return 1;
    }
    // Each mask keeps the length marker and one bit below it: 0xc3 & 0xe0 is 0xc0, so 0xc3
    // announces two bytes.
    if ((b & 0xe0) == 0xc0) {
        return 2;
    }
    if ((b & 0xf0) == 0xe0) {
        return 3;
    }
    if ((b & 0xf8) == 0xf0) {
        return 4;
    }
    // Continuation bytes, 0x80 to 0xbf, and bytes from 0xf8 up end here.
    return 5;
}

static ko_obj_t stream_read_generic(size_t n_args, const ko_obj_t *args, uint8_t flags) {
    ko_int_t sz;
    // The size is converted only when an argument was given; no argument and -1 both mean read to
    // the end.
    if (n_args == 1 || (sz = ko_obj_get_int(args[1])) == -1) {
        return stream_readall(args[0]);
    }
    const ko_stream_p_t *stream_p = readable_stream(args[0]);
    size_t n = static_cast<size_t>(sz);
    if (!stream_p->is_text) {
        vstr_t vstr;
        vstr_init_len(&vstr, n);
        int error;
        ko_uint_t got = ko_stream_rw(args[0], vstr.buf, static_cast<ko_uint_t>(n), &error, flags);
        // The buffer was made n bytes long in advance, so an error goes through read_failed before
        // its length is ever used. For a stall nothing has been read.
        if (error != 0) {
            return read_failed(&vstr, error);
        }
        // A read that met the end early is shortened to the bytes it really got.
        vstr.len = got;
        return ko_obj_new_bytes_from_vstr(&vstr);
    }
    // Text: n counts characters. A character cut by the end of one read is completed by the next,
    // which asks for its missing bytes plus one byte for each character still wanted.
    vstr_t vstr;
    vstr_init(&vstr, n);
    // more is the number of bytes to ask for next, n the characters still wanted, and scan the
    // offset of the first byte not yet counted as part of a whole character. Each character takes
    // at least one byte, so asking for n bytes cannot read past the nth character.
    size_t more = n;
    size_t scan = 0;
    while (more != 0) {
        char *p = vstr_add_len(&vstr, more);
        int error;
        ko_uint_t got = ko_stream_rw(args[0], p, static_cast<ko_uint_t>(more), &error, 0);
        if (error != 0) {
            // The space for this request was already added to the length and must be taken off
            // again, or unread bytes would end up in the result.
            vstr_cut_tail_bytes(&vstr, more);
            if (error == EAGAIN) {
                if (vstr.len == 0) {
                    return read_failed(&vstr, error);
                }
                break;
            }
            ko_raise_OSError(error);
        }
        if (got < more) {
            // After a short read only the received bytes stay. If there were some, they are still
            // scanned below; zero means the end of the stream.
            vstr_cut_tail_bytes(&vstr, more - got);
            if (got == 0) {
                break;
            }
        }
        size_t off = scan;
        more = 0;
        while (off < vstr.len) {
            size_t clen = utf8_lead_len(static_cast<uint8_t>(vstr.buf[off]));
            // The whole character is present: it is counted and scan moves past it. When it ends
            // exactly at the end of the data, one byte per remaining character is requested, which
            // is 0 once n is reached and stops the outer loop.
            if (off + clen <= vstr.len) {
                off += clen;
                n -= 1;
                scan = off;
                if (off >= vstr.len) {
                    more = n;
                }
            } else {
                // For 4 characters and the bytes 61 c3 a9 c3, two characters are complete, n is 2
                // and off is 3. The request is (3 + 2 - 4) + (2 - 1) = 2: the missing byte and one
                // for the last character. scan stays on the lead byte so that the character is
                // examined again.
                more = (off + clen - vstr.len) + (n - 1);
                scan = off;
                break;
            }
        }
    }
    return ko_obj_new_str_from_vstr(&vstr);
}

static ko_obj_t stream_read(size_t n_args, const ko_obj_t *args) {
    return stream_read_generic(n_args, args, 0);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_read_obj, 1, 2, stream_read);

// Shared by readinto and write. Three arguments mean stream, buffer and maximum; four mean stream,
// buffer, offset and maximum.
static ko_obj_t stream_readinto_write_generic(size_t n_args, const ko_obj_t *args, uint8_t flags) {
    // The access is seen from the buffer's side: writing to the stream reads the buffer, and
    // reading from the stream writes it.
    ko_uint_t buf_flags = (flags & KO_STREAM_XFER_WRITE) ? KO_BUFFER_READ : KO_BUFFER_WRITE;
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(args[1], &bufinfo, buf_flags);
    size_t max = SIZE_MAX;
    size_t off = 0;
    if (n_args == 3) {
        max = static_cast<size_t>(ko_obj_get_int_truncated(args[2]));
    } else if (n_args == 4) {
        off = static_cast<size_t>(ko_obj_get_int_truncated(args[2]));
        max = static_cast<size_t>(ko_obj_get_int_truncated(args[3]));
    }
    // The conversions may have resized the buffer: it is taken again.
    ko_get_buffer_raise(args[1], &bufinfo, buf_flags);
    // A stream that runs Python code could reach the same array during the transfer, while
    // bufinfo.buf is still in use, so its storage is pinned first.
    if (ko_stream_runs_python(args[0])) {
        ko_obj_array_keep_storage(args[1]);
    }
    // Offset and maximum are clamped rather than refused. With 10 bytes, offset 4 and maximum 20
    // move 6 bytes, and offset 12 moves none. A negative value turns into a huge size_t: as a
    // maximum it sets no limit, as an offset it leaves nothing.
    if (off > bufinfo.len) {
        off = bufinfo.len;
    }
    size_t count = bufinfo.len - off;
    if (max < count) {
        count = max;
    }
    return ko_stream_write(args[0], static_cast<uint8_t *>(bufinfo.buf) + off, count, flags);
}

static ko_obj_t stream_readinto(size_t n_args, const ko_obj_t *args) {
    readable_stream(args[0]);
    return stream_readinto_write_generic(n_args, args, 0);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_readinto_obj, 2, 3, stream_readinto);

static ko_obj_t stream_write_method(size_t n_args, const ko_obj_t *args) {
    // The stream is checked before the buffer argument is looked at, so an unsuitable stream is
    // reported first.
    ko_get_stream_raise(args[0], KO_STREAM_NEED_WRITE);
    return stream_readinto_write_generic(n_args, args, KO_STREAM_XFER_WRITE);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_write_obj, 2, 4, stream_write_method);

// Reads one byte at a time, so nothing beyond the newline is taken from the stream. The limit
// counts bytes, even on a text stream.
static ko_obj_t stream_unbuffered_readline(size_t n_args, const ko_obj_t *args) {
    const ko_stream_p_t *stream_p = readable_stream(args[0]);
    // The limit is converted like read's size, so a non-integer is a TypeError, not garbage.
    ko_int_t limit = n_args > 1 ? ko_obj_get_int(args[1]) : -1;
    vstr_t vstr;
    vstr_init(&vstr, limit == -1 ? 16 : static_cast<size_t>(limit));
    // -1 is tested first and is never decremented, so it means no limit. A limit of 0 returns an
    // empty line without touching the stream.
    while (limit == -1 || limit-- != 0) {
        char *p = vstr_add_len(&vstr, 1);
        int error;
        ko_uint_t n = stream_p->read(args[0], p, 1, &error);
        if (n == KO_STREAM_FAILED) {
            if (error == EAGAIN) {
                // The slot for the current byte is already included in the length, so 1 means that
                // no byte has been read.
                if (vstr.len == 1) {
                    return read_failed(&vstr, error);
                }
                vstr.len -= 1;
                break;
            }
            ko_raise_OSError(error);
        }
        if (n == 0) {
            // Gives back the unused slot at the end of the stream; an empty result is how callers
            // recognise the end.
            vstr.len -= 1;
            break;
        }
        // The newline stays in the line, so a blank line is not empty and does not look like the
        // end.
        if (*p == '\n') {
            break;
        }
    }
    return result_of(stream_p, &vstr);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);

static ko_obj_t stream_unbuffered_readlines(ko_obj_t self) {
    ko_obj_t lines = ko_obj_new_list(0, nullptr);
    for (;;) {
        ko_obj_t line = stream_unbuffered_readline(1, &self);
        // An empty line at the end of the stream and None from a stall are both false, so either
        // one finishes the list.
        if (!ko_obj_is_true(line)) {
            break;
        }
        ko_obj_list_append(lines, line);
    }
    return lines;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);

// A null result signals the end of the iteration; as in readlines, a stall ends it too.
ko_obj_t ko_stream_unbuffered_iter(ko_obj_t self) {
    ko_obj_t line = stream_unbuffered_readline(1, &self);
    return ko_obj_is_true(line) ? line : KO_OBJ_NULL;
}

static ko_obj_t stream_seek(size_t n_args, const ko_obj_t *args) {
    ko_int_t offset = ko_obj_get_int(args[1]);
    int whence = n_args == 3 ? static_cast<int>(ko_obj_get_int(args[2])) : 0;
    // A negative offset is refused only from the start of the stream; relative to another origin
    // it is passed on to the stream.
    if (whence == 0 && offset < 0) {
        ko_raise_OSError(EINVAL);
    }
    ko_get_stream_raise(args[0], KO_STREAM_NEED_IOCTL);
    int error;
    ko_off_t pos = ko_stream_seek(args[0], static_cast<ko_off_t>(offset), whence, &error);
    if (pos == -1) {
        ko_raise_OSError(error);
    }
    return ko_obj_new_int_from_uint(static_cast<ko_uint_t>(pos));
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream_seek_obj, 2, 3, stream_seek);

static ko_obj_t stream_tell(ko_obj_t self) {
    // Moving by 0 from the current position, whence 1, changes nothing and returns where the
    // stream is.
    ko_obj_t args[3] = {self, ko_obj_new_small_int(0), ko_obj_new_small_int(1)};
    return stream_seek(3, args);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_tell_obj, stream_tell);

// For requests without an argument: any answer other than failure counts as success, and its value
// is dropped.
static ko_obj_t stream_ioctl_simple(ko_obj_t self, ko_uint_t request) {
    const ko_stream_p_t *stream_p = ko_get_stream_raise(self, KO_STREAM_NEED_IOCTL);
    int error;
    if (stream_p->ioctl(self, request, 0, &error) == KO_STREAM_FAILED) {
        ko_raise_OSError(error);
    }
    return ko_const_none;
}

ko_obj_t ko_stream_flush(ko_obj_t self) {
    return stream_ioctl_simple(self, KO_STREAM_IOCTL_FLUSH);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_flush_obj, ko_stream_flush);

ko_obj_t ko_stream_close(ko_obj_t stream) {
    return stream_ioctl_simple(stream, KO_STREAM_IOCTL_CLOSE);
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_stream_close_obj, ko_stream_close);

// Receives the stream and the three exception arguments of the with protocol. Closing returns
// None, which is false, so an exception raised in the with body keeps propagating.
ko_obj_t ko_stream___exit__(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    return ko_stream_close(args[0]);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_stream___exit___obj, 4, 4, ko_stream___exit__);
