// The TJpgDec kit: baseline JPEG decoding block by block through an input and an output hook,
// within a work area the caller hands over. Our own adapter over libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>

enum JRESULT {
    JDR_OK = 0,  // succeeded
    JDR_INTR,    // interrupted by the output hook
    JDR_INP,     // the input hook returned a short count
    JDR_MEM1,    // the work area is too small for the image
    JDR_MEM2,    // the input buffer is too small for a header segment
    JDR_PAR,     // a parameter is out of range
    JDR_FMT1,    // not valid JPEG
    JDR_FMT2,    // valid JPEG of a form not supported
    JDR_FMT3,    // a JPEG process not supported, such as progressive
};

// A decoded block's place, all bounds inclusive, in pixels of the image at the chosen scale.
struct JRECT {
    uint16_t left, right, top, bottom;
};

struct JDEC;
// With a buffer: reads up to n bytes and answers the count read. With null: skips n bytes.
typedef size_t (*input_func)(JDEC *jd, uint8_t *buf, size_t n);
// Gets one block of RGB565 values, bytes exchanged, row after row; answers 0 to stop.
typedef int (*output_func)(JDEC *jd, void *pixels, JRECT *rect);

struct JDEC {
    uint16_t width, height;  // full-scale image size, after jd_prepare
    uint8_t ncomp;
    uint8_t msx, msy;  // MCU size in blocks of 8 pixels
    input_func infunc;
    void *device;
    uint8_t *pool;  // the work area: input buffer, block buffer, then the kept header segments
    size_t sz_pool;
    size_t kept;  // bytes of the copy that starts at pool + TJPGD_KEPT_OFFSET
};

// Bytes of the work area before the kept header copy: the input buffer and one block's pixels.
constexpr size_t TJPGD_INBUF_BYTES = 512;
constexpr size_t TJPGD_KEPT_OFFSET = TJPGD_INBUF_BYTES + 16 * 16 * 2;

JRESULT jd_prepare(JDEC *jd, input_func infunc, void *pool, size_t sz_pool, void *dev);
JRESULT jd_decomp(JDEC *jd, output_func outfunc, uint8_t scale);
