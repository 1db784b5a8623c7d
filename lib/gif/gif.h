// The AnimatedGIF kit: GIF frames decoded line by line through read, seek and draw callbacks, with
// the colour table in force as RGB565 or RGB888. Our own adapter over giflib.
#pragma once

#include <cstdint>

#define GIF_PALETTE_RGB565_LE 0
#define GIF_PALETTE_RGB565_BE 1
#define GIF_PALETTE_RGB888 2

// The widest canvas and frame the kit plays.
#define MAX_WIDTH 320

enum {
    GIF_SUCCESS = 0,
    GIF_DECODE_ERROR,
    GIF_TOO_WIDE,
    GIF_INVALID_PARAMETER,
    GIF_UNSUPPORTED_FEATURE,
    GIF_FILE_NOT_OPEN,
    GIF_EARLY_EOF,
    GIF_EMPTY_FRAME,
    GIF_BAD_FILE,
    GIF_ERROR_MEMORY,
};

struct GIFFILE {
    int32_t iPos;
    int32_t iSize;
    void *fHandle;
};

struct GIFINFO {
    int32_t iFrameCount;
    int32_t iDuration;  // milliseconds, as the delays
    int32_t iMaxDelay;
    int32_t iMinDelay;
};

// One decoded line of the current frame.
struct GIFDRAW {
    int iX, iY;  // the frame's place on the canvas
    int y;       // the line's row in the frame
    int iWidth, iHeight;
    void *pUser;
    uint8_t *pPixels;     // colour indices, one byte a pixel
    uint16_t *pPalette;   // the table in force, 256 entries, in the 16-bit form asked for
    uint8_t *pPalette24;  // the same as (red, green, blue), 256 entries
    uint8_t ucTransparent;
    uint8_t ucHasTransparency;
    uint8_t ucDisposalMethod;
    uint8_t ucBackground;
    uint8_t ucIsGlobalPalette;
};

typedef int32_t GIF_READ_CALLBACK(GIFFILE *pFile, uint8_t *pBuf, int32_t iLen);
typedef int32_t GIF_SEEK_CALLBACK(GIFFILE *pFile, int32_t iPosition);
typedef void GIF_DRAW_CALLBACK(GIFDRAW *pDraw);
typedef void *GIF_OPEN_CALLBACK(const char *szFilename, int32_t *pFileSize);
typedef void GIF_CLOSE_CALLBACK(void *pHandle);

struct GIFIMAGE {
    int iCanvasWidth, iCanvasHeight;
    int iError;
    int iPaletteType;
    GIF_READ_CALLBACK *pfnRead;
    GIF_SEEK_CALLBACK *pfnSeek;
    GIF_DRAW_CALLBACK *pfnDraw;
    GIF_OPEN_CALLBACK *pfnOpen;
    GIF_CLOSE_CALLBACK *pfnClose;
    GIFFILE GIFFile;
    void *pUser;
    void *pEngine;   // the decoder over the file, on the C heap; null when closed
    void *pPending;  // what a callback raised while the decoder ran
    uint16_t usPalette[256];
    uint8_t ucPalette24[256 * 3];
    uint8_t ucLine[MAX_WIDTH];
};

// A fresh decoder state delivering colour tables in that form.
void GIF_begin(GIFIMAGE *pGIF, int iPaletteType);
// 1 when the file at position 0 starts a GIF the kit plays; else 0 with iError saying why.
int GIF_init(GIFIMAGE *pGIF);
// Scans every frame without decoding it; the next frame played is the first.
int GIF_getInfo(GIFIMAGE *pGIF, GIFINFO *pInfo);
// Decodes the next frame, cycling; its delay in milliseconds, 0 when none was played.
int GIF_playFrame(GIFIMAGE *pGIF, int *delayMilliseconds, void *pUser);
// Lets go of the decoder's C-heap records; the next frame played is the first.
void GIF_close(GIFIMAGE *pGIF);
