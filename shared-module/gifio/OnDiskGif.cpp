// GIF files played from a FAT volume into a Bitmap, frame by frame, through the AnimatedGIF kit.
#include "shared-bindings/gifio/OnDiskGif.h"

#include <cerrno>
#include <cstring>

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"

namespace {

// Decodes a GIF through callbacks. The constructor wires the read, seek and draw hooks into the
// kit's state, reads the canvas size and creates a Bitmap to match, with a Palette if colours are
// to stay indexed. Each next_frame call has the kit pull bytes through the first two hooks and
// hand finished lines to GIFDraw, which writes them into that one Bitmap over the previous frame.
// The file handle inside the kit's state leads the hooks back to the FAT file. A null bitmap marks
// the player as deinitialised.
vyl_file_obj_t *file_of(GIFFILE *file) {
    return static_cast<vyl_file_obj_t *>(file->fHandle);
}

// A request reaching past the end never reads the last byte, the trailer.
int32_t GIFReadFile(GIFFILE *file, uint8_t *buf, int32_t len) {
    int32_t n = len;
    // With size 1000 and position 900, a request for 255 bytes is cut to 99. At position 999 the
    // cut gives 0, which is returned as end of data without touching the file.
    if (len > file->iSize - file->iPos) {
        n = file->iSize - file->iPos - 1;
    }
    if (n <= 0) {
        return 0;
    }
    FIL *fp = &file_of(file)->fp;
    UINT got = 0;
    if (f_read(fp, buf, static_cast<UINT>(n), &got) != FR_OK) {
        ko_raise_OSError(EIO);
    }
    // The position comes from the file, so after a short read it still matches where the next read
    // starts.
    file->iPos = static_cast<int32_t>(f_tell(fp));
    return static_cast<int32_t>(got);
}

int32_t GIFSeekFile(GIFFILE *file, int32_t position) {
    FIL *fp = &file_of(file)->fp;
    f_lseek(fp, static_cast<FSIZE_t>(position));
    // Read back rather than copied from the argument: the kit gets the place the file really
    // reached.
    file->iPos = static_cast<int32_t>(f_tell(fp));
    return file->iPos;
}

void GIFDraw(GIFDRAW *draw) {
    auto *self = static_cast<gifio_ondiskgif_t *>(draw->pUser);
    displayio_bitmap_t *bitmap = self->bitmap;
    if (self->palette != nullptr) {
        // The whole palette is rewritten for each line drawn. All entries are made opaque first,
        // which undoes the transparent index of an earlier frame before the current one is set.
        for (uint32_t i = 0; i < 256; i++) {
            const uint8_t *c = draw->pPalette24 + 3 * i;
            common_hal_displayio_palette_set_color(self->palette, i,
                                                   static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]));
            common_hal_displayio_palette_make_opaque(self->palette, i);
        }
        if (draw->ucHasTransparency) {
            common_hal_displayio_palette_make_transparent(self->palette, draw->ucTransparent);
        }
    }
    int n = draw->iWidth;
    // Cuts the line at the right edge: a 64-pixel line starting at 100 in a 128-wide bitmap keeps
    // 28. A start beyond the edge makes n negative or 0 and is dropped below.
    if (draw->iX + n > bitmap->width) {
        n = bitmap->width - draw->iX;
    }
    int row = draw->iY + draw->y;
    // The file's reads may run Python code, which may have released the bitmap: next_frame says so.
    if (bitmap->data == nullptr || row >= bitmap->height || draw->iX >= bitmap->width || n <= 0) {
        return;
    }
    // The stride counts 32-bit words, so the row is found before the pointer is recast to the
    // pixel size.
    uint32_t *line = bitmap->data + static_cast<size_t>(row) * bitmap->stride;
    if (self->palette != nullptr) {
        // Indices are copied as they are, transparent ones included; the palette entry made
        // transparent above does the rest.
        std::memcpy(reinterpret_cast<uint8_t *>(line) + draw->iX, draw->pPixels, static_cast<size_t>(n));
        return;
    }
    uint16_t *out = reinterpret_cast<uint16_t *>(line) + draw->iX;
    for (int k = 0; k < n; k++) {
        uint8_t c = draw->pPixels[k];
        // A 16-bit bitmap has no transparent entry, so the pixel is left out and what the earlier
        // frame drew there stays visible.
        if (draw->ucHasTransparency == 1 && c == draw->ucTransparent) {
            continue;
        }
        out[k] = draw->pPalette[c];
    }
}

}  // namespace

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, vyl_file_obj_t *file, bool use_palette) {
    self->busy = false;
    self->file = file;
    // The palette type decides what GIFDraw receives: 24-bit entries for the Palette object, or
    // 16-bit colours it can store directly.
    GIF_begin(&self->gif, use_palette ? GIF_PALETTE_RGB888 : GIF_PALETTE_RGB565_BE);
    self->gif.iError = 0;
    self->gif.pfnRead = GIFReadFile;
    self->gif.pfnSeek = GIFSeekFile;
    self->gif.pfnDraw = GIFDraw;
    self->gif.pfnOpen = nullptr;
    self->gif.pfnClose = nullptr;
    self->gif.GIFFile.fHandle = file;
    // The file may have been read before, so it is rewound, and the kit's own position is set to
    // agree with it.
    f_lseek(&file->fp, 0);
    self->gif.GIFFile.iPos = 0;
    self->gif.GIFFile.iSize = static_cast<int32_t>(f_size(&file->fp));

    // This has to succeed before the Bitmap is made, since the canvas size used below comes from
    // it.
    if (GIF_init(&self->gif) != 1) {
        if (self->gif.iError == GIF_TOO_WIDE) {
            ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be <= %d"), static_cast<qstr>(KO_QSTR_width), MAX_WIDTH);
        }
        ko_arg_error_invalid(KO_QSTR_file);
    }
    uint32_t depth = 16;
    self->palette = nullptr;
    if (use_palette) {
        displayio_palette_t *palette = ko_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, 256, false);
        self->palette = palette;
        depth = 8;
    }
    displayio_bitmap_t *bitmap = ko_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(bitmap, static_cast<uint32_t>(self->gif.iCanvasWidth),
                                          static_cast<uint32_t>(self->gif.iCanvasHeight), depth);
    self->bitmap = bitmap;

    GIFINFO info;
    // The totals are taken once and kept, so the getters answer from the record without going back
    // to the file.
    GIF_getInfo(&self->gif, &info);
    self->duration = info.iDuration;
    self->frame_count = info.iFrameCount;
    self->min_delay = info.iMinDelay;
    self->max_delay = info.iMaxDelay;
}

void common_hal_gifio_ondiskgif_release(gifio_ondiskgif_t *self) {
    // Closes the decoder alone; the bitmap, palette and file fields keep their values, so deinited
    // still answers false.
    GIF_close(&self->gif);
}

void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self) {
    GIF_close(&self->gif);
    if (common_hal_gifio_ondiskgif_deinited(self)) {
        return;
    }
    self->file = nullptr;
    // This is the same object get_bitmap hands out, so a program still holding it is left with a
    // deinitialised Bitmap. The palette is merely let go.
    common_hal_displayio_bitmap_deinit(self->bitmap);
    self->bitmap = nullptr;
    self->palette = nullptr;
}

bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self) {
    return self->bitmap == nullptr;
}

uint16_t common_hal_gifio_ondiskgif_get_width(gifio_ondiskgif_t *self) {
    return static_cast<uint16_t>(self->gif.iCanvasWidth);
}

uint16_t common_hal_gifio_ondiskgif_get_height(gifio_ondiskgif_t *self) {
    return static_cast<uint16_t>(self->gif.iCanvasHeight);
}

ko_obj_t common_hal_gifio_ondiskgif_get_bitmap(gifio_ondiskgif_t *self) {
    return KO_OBJ_FROM_PTR(self->bitmap);
}

ko_obj_t common_hal_gifio_ondiskgif_get_palette(gifio_ondiskgif_t *self) {
    // None tells the caller that the bitmap holds colours rather than indices.
    return self->palette == nullptr ? ko_const_none : KO_OBJ_FROM_PTR(self->palette);
}

int32_t common_hal_gifio_ondiskgif_get_duration(gifio_ondiskgif_t *self) {
    return self->duration;
}

int32_t common_hal_gifio_ondiskgif_get_frame_count(gifio_ondiskgif_t *self) {
    return self->frame_count;
}

int32_t common_hal_gifio_ondiskgif_get_min_delay(gifio_ondiskgif_t *self) {
    return self->min_delay;
}

int32_t common_hal_gifio_ondiskgif_get_max_delay(gifio_ondiskgif_t *self) {
    return self->max_delay;
}

uint32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self, bool set_dirty) {
    int delay = 0;
    // The last argument comes back to GIFDraw as pUser, which is how the hook finds the bitmap and
    // palette.
    GIF_playFrame(&self->gif, &delay, self);
    if (set_dirty) {
        // The full bitmap is marked even if the frame changed just a part of it. The bitmap is
        // read here, so the player must not be deinitialised.
        displayio_area_t area = {0, 0, static_cast<int16_t>(self->bitmap->width),
                                 static_cast<int16_t>(self->bitmap->height), nullptr};
        displayio_bitmap_set_dirty_area(self->bitmap, &area);
    }
    return static_cast<uint32_t>(delay);
}
