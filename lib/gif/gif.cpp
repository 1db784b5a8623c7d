// The AnimatedGIF kit over giflib. giflib reads through a callback and cannot seek, so a restart
// seeks the file to 0 and opens a fresh decoder; the records are walked here, one DGifGetLine per
// drawn line. Callbacks run under their own handler: what they raise is kept, giflib is stopped
// (the reader answers 0) and the exception raised once giflib's frames are gone.
#include "lib/gif/gif.h"

#include <cstring>

#include <gif_lib.h>

#include "py/nlr.h"

namespace {

GifFileType *engine(GIFIMAGE *pGIF) {
    return static_cast<GifFileType *>(pGIF->pEngine);
}

void keep_pending(GIFIMAGE *pGIF, void *exc) {
    if (pGIF->pPending == nullptr) {
        pGIF->pPending = exc;
    }
}

// Raises what a callback raised, once the decoder is closed.
void raise_pending(GIFIMAGE *pGIF) {
    if (pGIF->pPending != nullptr) {
        void *exc = pGIF->pPending;
        pGIF->pPending = nullptr;
        GIF_close(pGIF);
        nlr_jump(exc);
    }
}

int engine_read(GifFileType *gif, GifByteType *buf, int len) {
    auto *pGIF = static_cast<GIFIMAGE *>(gif->UserData);
    if (pGIF->pPending != nullptr || len <= 0) {
        return 0;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        keep_pending(pGIF, nlr.ret_val);
        return 0;
    }
    int32_t got = pGIF->pfnRead(&pGIF->GIFFile, buf, len);
    nlr_pop();
    return got < 0 ? 0 : (got > len ? len : got);
}

void call_seek(GIFIMAGE *pGIF, int32_t position) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        keep_pending(pGIF, nlr.ret_val);
        return;
    }
    pGIF->pfnSeek(&pGIF->GIFFile, position);
    nlr_pop();
}

void call_draw(GIFIMAGE *pGIF, GIFDRAW *draw) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        keep_pending(pGIF, nlr.ret_val);
        return;
    }
    pGIF->pfnDraw(draw);
    nlr_pop();
}

int open_error(int giflib_error) {
    switch (giflib_error) {
        case D_GIF_ERR_READ_FAILED: return GIF_EARLY_EOF;
        case D_GIF_ERR_NOT_ENOUGH_MEM: return GIF_ERROR_MEMORY;
        case D_GIF_ERR_NOT_GIF_FILE:
        case D_GIF_ERR_WRONG_RECORD: return GIF_BAD_FILE;
        default: return GIF_DECODE_ERROR;
    }
}

// From position 0 with a fresh decoder; false (iError set) when the header does not read.
bool restart(GIFIMAGE *pGIF) {
    call_seek(pGIF, 0);
    GIF_close(pGIF);
    raise_pending(pGIF);
    int error = 0;
    GifFileType *gif = DGifOpen(pGIF, engine_read, &error);
    raise_pending(pGIF);
    if (gif == nullptr) {
        pGIF->iError = open_error(error);
        return false;
    }
    pGIF->pEngine = gif;
    return true;
}

// Closes the decoder after a failed call: the next frame is the first again.
bool failed(GIFIMAGE *pGIF, int result) {
    if (result == GIF_OK) {
        return false;
    }
    raise_pending(pGIF);
    pGIF->iError = GIF_DECODE_ERROR;
    GIF_close(pGIF);
    return true;
}

struct control_t {
    int delay;  // hundredths of a second
    bool has_transparency;
    uint8_t transparent;
};

// Reads an extension's blocks; a graphic control extension sets the next frame's control.
bool read_extension(GIFIMAGE *pGIF, control_t *control) {
    int code = 0;
    GifByteType *data = nullptr;
    if (failed(pGIF, DGifGetExtension(engine(pGIF), &code, &data))) {
        return false;
    }
    if (code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4) {
        control->delay = data[2] | data[3] << 8;
        control->has_transparency = (data[1] & 1) != 0;
        control->transparent = data[4];
    }
    while (data != nullptr) {
        if (failed(pGIF, DGifGetExtensionNext(engine(pGIF), &data))) {
            return false;
        }
    }
    return true;
}

bool skip_image_data(GIFIMAGE *pGIF) {
    int code_size = 0;
    GifByteType *block = nullptr;
    if (failed(pGIF, DGifGetCode(engine(pGIF), &code_size, &block))) {
        return false;
    }
    while (block != nullptr) {
        if (failed(pGIF, DGifGetCodeNext(engine(pGIF), &block))) {
            return false;
        }
    }
    return true;
}

// The table in force in both forms, 256 entries, black past its end.
void load_palette(GIFIMAGE *pGIF, const ColorMapObject *map) {
    std::memset(pGIF->ucPalette24, 0, sizeof(pGIF->ucPalette24));
    std::memset(pGIF->usPalette, 0, sizeof(pGIF->usPalette));
    int count = map == nullptr ? 0 : (map->ColorCount > 256 ? 256 : map->ColorCount);
    for (int i = 0; i < count; i++) {
        const GifColorType &c = map->Colors[i];
        pGIF->ucPalette24[3 * i] = c.Red;
        pGIF->ucPalette24[3 * i + 1] = c.Green;
        pGIF->ucPalette24[3 * i + 2] = c.Blue;
        auto v = static_cast<uint16_t>((c.Red >> 3) << 11 | (c.Green >> 2) << 5 | c.Blue >> 3);
        pGIF->usPalette[i] = pGIF->iPaletteType == GIF_PALETTE_RGB565_BE ? static_cast<uint16_t>(v << 8 | v >> 8) : v;
    }
}

// The frame row of the n-th line delivered.
int frame_row(int n, int height, bool interlaced) {
    if (!interlaced) {
        return n;
    }
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; pass++) {
        int lines = start[pass] < height ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
        if (n < lines) {
            return start[pass] + n * step[pass];
        }
        n -= lines;
    }
    return height;
}

// Decodes the frame whose descriptor was just read; false when it was not played. A frame wider
// than the line buffer, or empty, is skipped undecoded.
bool draw_frame(GIFIMAGE *pGIF, const control_t &control) {
    GifFileType *gif = engine(pGIF);
    const GifImageDesc &desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > MAX_WIDTH) {
        skip_image_data(pGIF);
        return false;
    }
    load_palette(pGIF, desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap);
    GIFDRAW draw = {};
    draw.iX = desc.Left;
    draw.iY = desc.Top;
    draw.iWidth = desc.Width;
    draw.iHeight = desc.Height;
    draw.pUser = pGIF->pUser;
    draw.pPixels = pGIF->ucLine;
    draw.pPalette = pGIF->usPalette;
    draw.pPalette24 = pGIF->ucPalette24;
    draw.ucTransparent = control.transparent;
    draw.ucHasTransparency = control.has_transparency ? 1 : 0;
    draw.ucIsGlobalPalette = desc.ColorMap == nullptr ? 1 : 0;
    for (int n = 0; n < desc.Height; n++) {
        if (failed(pGIF, DGifGetLine(gif, pGIF->ucLine, desc.Width))) {
            return false;
        }
        draw.y = frame_row(n, desc.Height, desc.Interlace);
        call_draw(pGIF, &draw);
        raise_pending(pGIF);
    }
    return true;
}

// Walks records to the next image descriptor; false at the trailer or on a failure.
bool next_image(GIFIMAGE *pGIF, control_t *control) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (failed(pGIF, DGifGetRecordType(engine(pGIF), &type))) {
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return !failed(pGIF, DGifGetImageDesc(engine(pGIF)));
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!read_extension(pGIF, control)) {
                return false;
            }
            continue;
        }
        GIF_close(pGIF);
        return false;
    }
}

}  // namespace

void GIF_begin(GIFIMAGE *pGIF, int iPaletteType) {
    std::memset(pGIF, 0, sizeof(*pGIF));
    pGIF->iPaletteType = iPaletteType;
}

void GIF_close(GIFIMAGE *pGIF) {
    if (pGIF->pEngine != nullptr) {
        int error = 0;
        DGifCloseFile(engine(pGIF), &error);
        pGIF->pEngine = nullptr;
    }
}

int GIF_init(GIFIMAGE *pGIF) {
    pGIF->pPending = nullptr;
    GIF_close(pGIF);
    int error = 0;
    GifFileType *gif = DGifOpen(pGIF, engine_read, &error);
    if (gif == nullptr) {
        raise_pending(pGIF);
        pGIF->iError = open_error(error);
        return 0;
    }
    pGIF->pEngine = gif;
    pGIF->iCanvasWidth = gif->SWidth;
    pGIF->iCanvasHeight = gif->SHeight;
    if (gif->SWidth > MAX_WIDTH) {
        pGIF->iError = GIF_TOO_WIDE;
    } else if (gif->SWidth <= 0 || gif->SHeight <= 0) {
        pGIF->iError = GIF_BAD_FILE;
    } else {
        return 1;
    }
    GIF_close(pGIF);
    return 0;
}

int GIF_getInfo(GIFIMAGE *pGIF, GIFINFO *pInfo) {
    *pInfo = {};
    if (!restart(pGIF)) {
        return 0;
    }
    control_t control = {};
    while (next_image(pGIF, &control)) {
        if (!skip_image_data(pGIF)) {
            break;
        }
        int32_t delay = control.delay * 10;
        pInfo->iDuration += delay;
        if (pInfo->iFrameCount == 0 || delay < pInfo->iMinDelay) {
            pInfo->iMinDelay = delay;
        }
        if (delay > pInfo->iMaxDelay) {
            pInfo->iMaxDelay = delay;
        }
        pInfo->iFrameCount++;
        control = {};
    }
    GIF_close(pGIF);
    return 1;
}

int GIF_playFrame(GIFIMAGE *pGIF, int *delayMilliseconds, void *pUser) {
    *delayMilliseconds = 0;
    pGIF->pUser = pUser;
    bool restarted = false;
    if (pGIF->pEngine == nullptr || pGIF->GIFFile.iPos >= pGIF->GIFFile.iSize - 1) {
        if (!restart(pGIF)) {
            return 0;
        }
        restarted = true;
    }
    control_t control = {};
    while (!next_image(pGIF, &control)) {
        // The trailer or a failure: the first frame next, once within one call.
        if (restarted || !restart(pGIF)) {
            return 0;
        }
        restarted = true;
        control = {};
    }
    if (!draw_frame(pGIF, control)) {
        return 0;
    }
    *delayMilliseconds = control.delay * 10;
    return pGIF->GIFFile.iPos < pGIF->GIFFile.iSize - 1 ? 1 : 0;
}
