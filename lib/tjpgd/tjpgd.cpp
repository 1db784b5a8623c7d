// The TJpgDec kit over libjpeg-turbo. jd_prepare walks the header markers itself and keeps a copy
// of the segments the decoder needs in the work area; jd_decomp feeds that copy, then the input
// hook, to a fresh libjpeg decompressor and cuts each MCU row of scaled lines into blocks. Hooks
// run under their own handler: a raise never crosses libjpeg's frames.
#include "lib/tjpgd/tjpgd.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "py/nlr.h"

namespace {

constexpr size_t SEGMENT_MAX = TJPGD_INBUF_BYTES;

// This copy sits past the input buffer and the output block, so refilling the one and filling the
// other during jd_decomp leave it as jd_prepare built it.
uint8_t *kept_area(JDEC *jd) {
    return jd->pool + TJPGD_KEPT_OFFSET;
}

// Appends to the copy or, when the bytes do not fit, leaves it untouched. The subtraction cannot
// wrap, because jd_prepare turns away a pool smaller than TJPGD_KEPT_OFFSET before the first call.
bool keep(JDEC *jd, const uint8_t *bytes, size_t n) {
    if (jd->kept + n > jd->sz_pool - TJPGD_KEPT_OFFSET) {
        return false;
    }
    std::memcpy(kept_area(jd) + jd->kept, bytes, n);
    jd->kept += n;
    return true;
}

uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Takes the frame segment without its marker and length: precision, height, width, component
// count, then three bytes a component. Three components therefore need 6 + 9 = 15 bytes.
JRESULT check_frame(JDEC *jd, const uint8_t *seg, size_t len) {
    if (len < 6) {
        return JDR_FMT1;
    }
    uint8_t ncomp = seg[5];
    if (len < 6 + 3u * ncomp) {
        return JDR_FMT1;
    }
    if (seg[0] != 8 || (ncomp != 1 && ncomp != 3)) {
        return JDR_FMT2;
    }
    jd->height = be16(seg + 1);
    jd->width = be16(seg + 3);
    if (jd->width == 0 || jd->height == 0) {
        return JDR_FMT1;
    }
    // The first component's sampling sets the MCU size: 0x21 gives msx 2 and msy 1, an MCU of 16
    // by 8 pixels. The others must be 1 by 1.
    uint8_t h = seg[7] >> 4, v = seg[7] & 15;
    if (h < 1 || h > 2 || v < 1 || v > 2) {
        return JDR_FMT2;
    }
    for (unsigned c = 1; c < ncomp; c++) {
        if (seg[7 + 3 * c] != 0x11) {
            return JDR_FMT2;
        }
    }
    jd->ncomp = ncomp;
    jd->msx = h;
    jd->msy = v;
    return JDR_OK;
}

// The segments the decoder reads; every other one is skipped unread.
bool kept_marker(uint8_t marker) {
    // Application segments are among those skipped, so libjpeg sees no JFIF or Adobe marker and
    // infers the colour space from the component count and ids.
    return marker == 0xc0 || marker == 0xc4 || marker == 0xdb || marker == 0xdd || marker == 0xda;
}

// The other start-of-frame markers: processes other than baseline.
bool other_frame(uint8_t marker) {
    // 0xc4, 0xc8 and 0xcc lie in the same range but start no frame, so they must not be refused
    // here.
    return marker >= 0xc1 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// ---- jd_decomp's decompressor -----------------------------------------------------------------

struct decomp_t {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    // Armed by jd_decomp; stop may only run while that call is still on the stack.
    jmp_buf jump;
    JRESULT result;
    void *pending;  // what a hook raised, raised again once the decompressor is gone
    JDEC *jd;
};

// libjpeg hands its callbacks only the cinfo pointer, so the enclosing record is found by stepping
// back over the member's offset.
decomp_t *decomp_of(j_common_ptr cinfo) {
    return reinterpret_cast<decomp_t *>(reinterpret_cast<uint8_t *>(cinfo) - offsetof(decomp_t, cinfo));
}

[[noreturn]] void stop(decomp_t *d, JRESULT result) {
    d->result = result;
    longjmp(d->jump, 1);
}

// libjpeg requires that error_exit never return; every fatal error it reports, running out of
// memory included, ends as JDR_FMT1.
void on_error(j_common_ptr cinfo) {
    stop(decomp_of(cinfo), JDR_FMT1);
}

// Data that ends inside a scan makes libjpeg decode on from nothing: that is input ending early.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) {
        stop(decomp_of(cinfo), JDR_INP);
    }
}

void no_output(j_common_ptr) {}
void no_source_op(j_decompress_ptr) {}

size_t call_input(decomp_t *d, uint8_t *buf, size_t n) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        d->pending = nlr.ret_val;
        stop(d, JDR_INP);
    }
    // A hook may deliver fewer bytes than asked for. The handler has to be popped before
    // returning, or a later raise would jump into a dead frame.
    size_t got = d->jd->infunc(d->jd, buf, n);
    nlr_pop();
    return got > n ? n : got;
}

// Called once the kept segments are used up, then each time the buffer runs dry. It returns only
// with at least one byte, which is also what lets the loop in skip_input end.
boolean fill_input(j_decompress_ptr cinfo) {
    decomp_t *d = decomp_of(reinterpret_cast<j_common_ptr>(cinfo));
    size_t got = call_input(d, d->jd->pool, TJPGD_INBUF_BYTES);
    if (got == 0) {
        stop(d, JDR_INP);
    }
    d->src.next_input_byte = d->jd->pool;
    d->src.bytes_in_buffer = got;
    return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long num_bytes) {
    decomp_t *d = decomp_of(reinterpret_cast<j_common_ptr>(cinfo));
    // Skipping 700 bytes with 200 buffered drops those and refills; if 512 arrive, the last 500
    // are stepped over and 12 remain.
    while (num_bytes > 0 && static_cast<size_t>(num_bytes) > d->src.bytes_in_buffer) {
        num_bytes -= static_cast<long>(d->src.bytes_in_buffer);
        fill_input(cinfo);
    }
    if (num_bytes > 0) {
        d->src.next_input_byte += num_bytes;
        d->src.bytes_in_buffer -= static_cast<size_t>(num_bytes);
    }
}

int call_output(decomp_t *d, output_func outfunc, void *pixels, JRECT *rect) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        d->pending = nlr.ret_val;
        stop(d, JDR_INTR);
    }
    int go_on = outfunc(d->jd, pixels, rect);
    nlr_pop();
    return go_on;
}

// One block of the row of lines: RGB565 by truncation, its two bytes exchanged.
void cut_block(JSAMPARRAY rows, unsigned left, unsigned w, unsigned h, uint16_t *out) {
    for (unsigned r = 0; r < h; r++) {
        const JSAMPLE *p = rows[r] + 3 * left;
        for (unsigned c = 0; c < w; c++, p += 3) {
            // The pixel (200, 100, 50) becomes 0xcb26 and is stored as 0x26cb. Blocks are packed w
            // pixels a line, with no padding at the right edge.
            auto v = static_cast<uint16_t>((p[0] & 0xf8) << 8 | (p[1] & 0xfc) << 3 | p[2] >> 3);
            *out++ = static_cast<uint16_t>(v << 8 | v >> 8);
        }
    }
}

JRESULT run(decomp_t *d, output_func outfunc, uint8_t scale) {
    JDEC *jd = d->jd;
    j_decompress_ptr cinfo = &d->cinfo;
    cinfo->src = &d->src;
    d->src.init_source = no_source_op;
    d->src.fill_input_buffer = fill_input;
    d->src.skip_input_data = skip_input;
    d->src.resync_to_restart = jpeg_resync_to_restart;
    d->src.term_source = no_source_op;
    // Decoding starts on the kept header; the input hook already stands just past the scan header,
    // so the first refill continues with the scan's data.
    d->src.next_input_byte = kept_area(jd);
    d->src.bytes_in_buffer = jd->kept;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        return JDR_FMT1;
    }
    cinfo->out_color_space = JCS_RGB;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1u << scale;
    jpeg_start_decompress(cinfo);

    // Sizes round down here while libjpeg rounds up: 17 pixels at scale 3 give 2, against its
    // output_width of 3. The row buffer uses libjpeg's width, since it writes whole lines, and the
    // surplus is never delivered.
    unsigned out_w = jd->width >> scale, out_h = jd->height >> scale;
    unsigned mcu_w = (8u * jd->msx) >> scale, mcu_h = (8u * jd->msy) >> scale;
    if (mcu_w == 0) {
        mcu_w = 1;
    }
    if (mcu_h == 0) {
        mcu_h = 1;
    }
    JSAMPARRAY rows =
        (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, cinfo->output_width * 3, mcu_h);
    auto *block = reinterpret_cast<uint16_t *>(jd->pool + TJPGD_INBUF_BYTES);
    for (unsigned top = 0; top < out_h; top += mcu_h) {
        unsigned h = out_h - top < mcu_h ? out_h - top : mcu_h;
        for (unsigned got = 0; got < h;) {
            // libjpeg may return fewer lines than requested, so the row is gathered over several
            // calls.
            JDIMENSION n = jpeg_read_scanlines(cinfo, rows + got, h - got);
            if (n == 0) {
                return JDR_FMT1;
            }
            got += n;
        }
        for (unsigned left = 0; left < out_w; left += mcu_w) {
            // Edge blocks are narrowed: a width of 100 at scale 1 with msx 2 gives 50 pixels in
            // blocks of 8, the seventh starting at 48 with w 2. The rectangle's right and bottom
            // are inclusive, here 49.
            unsigned w = out_w - left < mcu_w ? out_w - left : mcu_w;
            cut_block(rows, left, w, h, block);
            JRECT rect = {static_cast<uint16_t>(left), static_cast<uint16_t>(left + w - 1), static_cast<uint16_t>(top),
                          static_cast<uint16_t>(top + h - 1)};
            if (!call_output(d, outfunc, block, &rect)) {
                return JDR_INTR;
            }
        }
    }
    return JDR_OK;
}

}  // namespace

// Reads up to and including the scan header and leaves the input there for jd_decomp. The hook is
// called without a handler, as no libjpeg frame is on the stack and a raise can go straight to the
// caller.
JRESULT jd_prepare(JDEC *jd, input_func infunc, void *pool, size_t sz_pool, void *dev) {
    std::memset(jd, 0, sizeof(*jd));
    jd->infunc = infunc;
    jd->device = dev;
    jd->pool = static_cast<uint8_t *>(pool);
    jd->sz_pool = sz_pool;
    if (pool == nullptr || sz_pool < TJPGD_KEPT_OFFSET) {
        return JDR_MEM1;
    }
    uint8_t *buf = jd->pool;
    if (infunc(jd, buf, 2) != 2) {
        return JDR_INP;
    }
    if (buf[0] != 0xff || buf[1] != 0xd8) {
        return JDR_FMT1;
    }
    if (!keep(jd, buf, 2)) {
        return JDR_MEM1;
    }
    bool have_frame = false;
    for (;;) {
        if (infunc(jd, buf, 4) != 4) {
            return JDR_INP;
        }
        uint8_t marker = buf[1];
        size_t len = be16(buf + 2);
        // Start, end and restart markers carry no length field, so none can be walked as a
        // segment. The length counts its own two bytes, hence the minimum of 2.
        if (buf[0] != 0xff || len < 2 || marker == 0xd8 || marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd7)) {
            return JDR_FMT1;
        }
        len -= 2;
        if (other_frame(marker)) {
            return JDR_FMT3;
        }
        if (!kept_marker(marker)) {
            // A null buffer asks the hook to skip the bytes instead of storing them.
            if (len > 0 && infunc(jd, nullptr, len) != len) {
                return JDR_INP;
            }
            continue;
        }
        if (len > SEGMENT_MAX) {
            return JDR_MEM2;
        }
        uint8_t head[4];
        // The payload is read over the same buffer, so the marker and length are saved first to be
        // kept ahead of it.
        std::memcpy(head, buf, 4);
        if (infunc(jd, buf, len) != len) {
            return JDR_INP;
        }
        if (marker == 0xc0) {
            JRESULT res = check_frame(jd, buf, len);
            if (res != JDR_OK) {
                return res;
            }
            have_frame = true;
        }
        if (marker == 0xda && !have_frame) {
            return JDR_FMT1;
        }
        if (!keep(jd, head, 4) || !keep(jd, buf, len)) {
            return JDR_MEM1;
        }
        if (marker == 0xda) {
            return JDR_OK;
        }
    }
}

JRESULT jd_decomp(JDEC *jd, output_func outfunc, uint8_t scale) {
    // Width is still 0 when no frame header was read. Scale is a power of two, 0 to 3 for full
    // size down to an eighth.
    if (scale > 3 || jd->width == 0) {
        return JDR_PAR;
    }
    decomp_t d;
    std::memset(&d, 0, sizeof(d));
    d.jd = jd;
    d.cinfo.err = jpeg_std_error(&d.err);
    d.err.error_exit = on_error;
    d.err.emit_message = on_message;
    d.err.output_message = no_output;
    JRESULT result;
    // Both a normal return from run and a longjmp out of libjpeg continue at the destroy call
    // below, which frees the row buffer and everything else libjpeg allocated.
    if (setjmp(d.jump) == 0) {
        jpeg_create_decompress(&d.cinfo);
        result = run(&d, outfunc, scale);
    } else {
        result = d.result;
    }
    jpeg_destroy_decompress(&d.cinfo);
    // Raised last because nlr_jump does not return; the decompressor's memory would otherwise be
    // lost. The exception takes the place of the result code stop recorded.
    if (d.pending != nullptr) {
        nlr_jump(d.pending);
    }
    return result;
}
