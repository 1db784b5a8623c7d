// The uzlib kit's interface for in-memory DEFLATE decoding with zlib or gzip framing, as our own
// adapter over the zlib library: zlib inflates the bare DEFLATE data (keeping its own window, so
// the output buffer may move between calls); the headers and trailers are read here.
#pragma once

#include <cstdint>

#include <zlib.h>

#define TINF_DONE 1
#define TINF_OK 0
#define TINF_DATA_ERROR (-3)
#define TINF_CHKSUM_ERROR (-4)

#define TINF_CHKSUM_NONE 0
#define TINF_CHKSUM_ADLER 1
#define TINF_CHKSUM_CRC 2

struct uzlib_uncomp {
    // Set by the caller: the input, read from source forward, never past source_limit.
    const unsigned char *source;
    const unsigned char *source_limit;
    int (*source_read_cb)(uzlib_uncomp *uncomp);  // unused: the input is all in memory
    // Set by the caller: the output buffer and the next byte to write.
    unsigned char *dest_start;
    unsigned char *dest;
    unsigned char *dest_limit;
    // The running checksum of all output, as zlib's adler32 and crc32 keep them.
    uint32_t checksum;
    uint8_t checksum_type;
    // The inflater's own state.
    bool started;
    bool ended;
    z_stream zs;
};

// dict must be null and dictLen 0: back-references are resolved in zlib's window.
void uzlib_uncompress_init(uzlib_uncomp *d, void *dict, unsigned int dictLen);
// A negative status for a bad header; else the zlib header's window field, or 0 for gzip.
int uzlib_zlib_parse_header(uzlib_uncomp *d);
int uzlib_gzip_parse_header(uzlib_uncomp *d);
// Writes output from dest up to dest_limit at most: TINF_OK (0) once dest reaches dest_limit,
// TINF_DONE once the final block has ended and the trailer matched, or a negative status. The
// inflater's memory comes from the collected heap and is let go at TINF_DONE or an error.
int uzlib_uncompress_chksum(uzlib_uncomp *d);
