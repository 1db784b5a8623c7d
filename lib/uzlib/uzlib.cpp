#include "lib/uzlib/uzlib.h"

#include <cstring>

#include "py/malloc.h"

namespace {

// zlib's memory comes from the collected heap with the raising allocation: a raise leaves the
// inflater's blocks to the collector.
voidpf heap_alloc(voidpf, uInt items, uInt size) {
    return m_malloc(m_array_bytes(items, size));
}

void heap_free(voidpf, voidpf address) {
    m_free(address);
}

size_t input_left(const uzlib_uncomp *d) {
    return static_cast<size_t>(d->source_limit - d->source);
}

// The next n header bytes, or null when the input ends first.
const unsigned char *take(uzlib_uncomp *d, size_t n) {
    if (input_left(d) < n) {
        return nullptr;
    }
    const unsigned char *p = d->source;
    d->source += n;
    return p;
}

// Skips a zero-terminated field; false when the input ends first.
bool skip_text(uzlib_uncomp *d) {
    const void *nul = std::memchr(d->source, 0, input_left(d));
    if (nul == nullptr) {
        return false;
    }
    d->source = static_cast<const unsigned char *>(nul) + 1;
    return true;
}

int finish(uzlib_uncomp *d, int status) {
    inflateEnd(&d->zs);
    return status;
}

// The trailer after the final block; every byte of it must be there. The gzip size field is read
// and not compared.
int check_trailer(uzlib_uncomp *d) {
    const unsigned char *t;
    uint32_t stored;
    if (d->checksum_type == TINF_CHKSUM_ADLER) {
        if ((t = take(d, 4)) == nullptr) {
            return TINF_CHKSUM_ERROR;
        }
        stored = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    } else if (d->checksum_type == TINF_CHKSUM_CRC) {
        if ((t = take(d, 8)) == nullptr) {
            return TINF_CHKSUM_ERROR;
        }
        stored = uint32_t(t[3]) << 24 | uint32_t(t[2]) << 16 | uint32_t(t[1]) << 8 | t[0];
    } else {
        return TINF_DONE;
    }
    return stored == d->checksum ? TINF_DONE : TINF_CHKSUM_ERROR;
}

}  // namespace

void uzlib_uncompress_init(uzlib_uncomp *d, void *dict, unsigned int dictLen) {
    (void)dict;
    (void)dictLen;
    d->checksum_type = TINF_CHKSUM_NONE;
    d->ended = false;
    std::memset(&d->zs, 0, sizeof(d->zs));
    d->zs.zalloc = heap_alloc;
    d->zs.zfree = heap_free;
    d->started = inflateInit2(&d->zs, -MAX_WBITS) == Z_OK;
    // An empty dictionary makes zlib take its window now, before the caller's output buffer is
    // made: the output is then the newest block, which can grow where it stands.
    if (d->started) {
        inflateSetDictionary(&d->zs, reinterpret_cast<const Bytef *>(""), 0);
    }
}

int uzlib_zlib_parse_header(uzlib_uncomp *d) {
    const unsigned char *h = take(d, 2);
    if (h == nullptr || (h[0] * 256 + h[1]) % 31 != 0 || (h[0] & 0x0f) != 8 || (h[0] >> 4) > 7 || (h[1] & 0x20)) {
        return TINF_DATA_ERROR;
    }
    d->checksum_type = TINF_CHKSUM_ADLER;
    d->checksum = static_cast<uint32_t>(adler32(0, Z_NULL, 0));
    return h[0] >> 4;
}

int uzlib_gzip_parse_header(uzlib_uncomp *d) {
    const unsigned char *h = take(d, 10);  // magic, method, flags, time, extra flags, system
    if (h == nullptr || h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & 0xe0)) {
        return TINF_DATA_ERROR;
    }
    uint8_t flags = h[3];
    if (flags & 0x04) {
        const unsigned char *x = take(d, 2);
        if (x == nullptr || take(d, x[0] | size_t(x[1]) << 8) == nullptr) {
            return TINF_DATA_ERROR;
        }
    }
    if (((flags & 0x08) && !skip_text(d)) || ((flags & 0x10) && !skip_text(d))) {
        return TINF_DATA_ERROR;
    }
    if ((flags & 0x02) && take(d, 2) == nullptr) {  // the header CRC is skipped, not checked
        return TINF_DATA_ERROR;
    }
    d->checksum_type = TINF_CHKSUM_CRC;
    d->checksum = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    return 0;
}

int uzlib_uncompress_chksum(uzlib_uncomp *d) {
    if (!d->started) {
        return TINF_DATA_ERROR;
    }
    while (!d->ended) {
        if (d->dest >= d->dest_limit) {
            return TINF_OK;
        }
        d->zs.next_in = const_cast<Bytef *>(d->source);
        d->zs.avail_in = static_cast<uInt>(input_left(d));
        d->zs.next_out = d->dest;
        d->zs.avail_out = static_cast<uInt>(d->dest_limit - d->dest);
        int ret = inflate(&d->zs, Z_NO_FLUSH);
        size_t made = static_cast<size_t>(d->zs.next_out - d->dest);
        if (d->checksum_type == TINF_CHKSUM_ADLER) {
            d->checksum = static_cast<uint32_t>(adler32(d->checksum, d->dest, static_cast<uInt>(made)));
        } else if (d->checksum_type == TINF_CHKSUM_CRC) {
            d->checksum = static_cast<uint32_t>(crc32(d->checksum, d->dest, static_cast<uInt>(made)));
        }
        d->source = d->zs.next_in;
        d->dest = d->zs.next_out;
        if (ret == Z_STREAM_END) {
            d->ended = true;
        } else if (ret == Z_BUF_ERROR || (ret == Z_OK && made == 0)) {
            // No progress with room to write: the input ended before the final block.
            return finish(d, TINF_DATA_ERROR);
        } else if (ret != Z_OK) {
            return finish(d, TINF_DATA_ERROR);
        }
    }
    return finish(d, check_trailer(d));
}
