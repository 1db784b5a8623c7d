// zlib.decompress over the uzlib decoder, for raw, zlib and gzip streams.
#include "shared-bindings/zlib/__init__.h"

#include "lib/uzlib/uzlib.h"
#include "py/malloc.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"

// Decompresses a whole buffer in one call into a heap block that grows as needed and ends up as
// the returned bytearray. A negative decoder status, from the header or the data, becomes a
// ValueError carrying that number.
[[noreturn]] static void raise_status(int status) {
    ko_raise_type_arg(&ko_type_ValueError, ko_obj_new_small_int(status));
}

ko_obj_t common_hal_zlib_decompress(ko_obj_t data, ko_int_t wbits) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(data, &bufinfo, KO_BUFFER_READ);

    uzlib_uncomp *decomp = m_new0(uzlib_uncomp, 1);
    uzlib_uncompress_init(decomp, nullptr, 0);

    // The output starts at the input's length rounded up to 16 and grows 256 bytes at a time.
    size_t dest_buf_size = (bufinfo.len + 15) & ~static_cast<size_t>(15);
    byte *dest_buf = static_cast<byte *>(m_malloc_without_collect(dest_buf_size));
    decomp->dest_start = dest_buf;
    decomp->dest = dest_buf;
    decomp->dest_limit = dest_buf + dest_buf_size;
    decomp->source = static_cast<const byte *>(bufinfo.buf);
    decomp->source_limit = decomp->source + bufinfo.len;

    int status = TINF_OK;
    // wbits only picks the format here: above 15 gzip, 0 to 15 zlib, and negative raw data, which
    // has no header to parse.
    if (wbits > 15) {
        status = uzlib_gzip_parse_header(decomp);
    } else if (wbits >= 0) {
        status = uzlib_zlib_parse_header(decomp);
    }
    if (status < 0) {
        raise_status(status);
    }
    for (;;) {
        status = uzlib_uncompress_chksum(decomp);
        if (status < 0) {
            raise_status(status);
        }
        if (status == TINF_DONE) {
            break;
        }
        // The output is full but the stream goes on. Growing may move the block, so the position
        // is kept as an offset and all three pointers are rebuilt from it.
        size_t offset = static_cast<size_t>(decomp->dest - dest_buf);
        dest_buf_size += 256;
        dest_buf = static_cast<byte *>(m_realloc(dest_buf, dest_buf_size));
        decomp->dest_start = dest_buf;
        decomp->dest = dest_buf + offset;
        decomp->dest_limit = dest_buf + dest_buf_size;
    }
    size_t n = static_cast<size_t>(decomp->dest - dest_buf);
    // Trims the spare room: 300 bytes from a 20-byte input grow the block from 32 to 288 to 544,
    // then cut it to 300. The bytearray uses this block itself, so only the decoder state is
    // freed.
    dest_buf = static_cast<byte *>(m_realloc(dest_buf, n));
    ko_obj_t res = ko_obj_new_bytearray_by_ref(n, dest_buf);
    m_free(decomp);
    return res;
}
