// rotozoom: a source bitmap rotated and scaled into a clipped area of the destination.
#include <cmath>

#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

// A corner coordinate truncated toward zero and held to lo..hi, so that any corner, however far
// out, narrows to 16 bits without leaving the clip. The result equals clamping the truncated value.
static int16_t corner_in(float v, int16_t lo, int16_t hi) {
    // The limits are tested as floats because casting an out-of-range float is undefined.
    // Not-a-number fails both tests and would reach the cast, so the caller filters it out first.
    if (v <= lo) {
        return lo;
    }
    if (v >= hi) {
        return hi;
    }
    return static_cast<int16_t>(v);
}

void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *self, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     ko_float_t angle, ko_float_t scale, uint32_t skip_index, bool skip_index_none) {
    // The box starts inside out, lowest at the far end and highest at the near end, so that each
    // corner can pull it open. If no corner is a number, it stays inside out and nothing is drawn.
    int16_t minx = dest_clip1_x, miny = dest_clip1_y, maxx = dest_clip0_x, maxy = dest_clip0_y;
    // Rounded from double precision, so every machine computes the same pair.
    float sinAngle = static_cast<float>(std::sin(static_cast<double>(angle)));
    float cosAngle = static_cast<float>(std::cos(static_cast<double>(angle)));
    float c = cosAngle, s = sinAngle, k = scale;
    float fox = ox, foy = oy, fpx = px, fpy = py;
    float wpx = static_cast<float>(source->width - px);
    float hpy = static_cast<float>(source->height - py);
    // The source's four corners, taken relative to the pivot (px, py), turned, scaled and moved to
    // (ox, oy). A 10 by 10 source with pivot (5,5), scale 2, angle 0 and target (50,50) spans 40
    // to 60 on both axes.
    const float corners[4][2] = {
        {fox + ((fpx * -c) * k + (fpy * s) * k), foy + ((fpx * -s) * k - (fpy * c) * k)},
        {fox + ((wpx * c) * k + (fpy * s) * k), foy + ((wpx * s) * k - (fpy * c) * k)},
        {fox + ((wpx * c) * k - (hpy * s) * k), foy + ((wpx * s) * k + (hpy * c) * k)},
        {fox + ((fpx * -c) * k - (hpy * s) * k), foy + ((fpx * -s) * k + (hpy * c) * k)},
    };
    for (const auto &corner : corners) {
        // A coordinate that is not a number takes no part.
        if (corner[0] == corner[0]) {
            int16_t dx = corner_in(corner[0], dest_clip0_x, dest_clip1_x);
            minx = dx < minx ? dx : minx;
            maxx = dx > maxx ? dx : maxx;
        }
        if (corner[1] == corner[1]) {
            int16_t dy = corner_in(corner[1], dest_clip0_y, dest_clip1_y);
            miny = dy < miny ? dy : miny;
            maxy = dy > maxy ? dy : maxy;
        }
    }
    if (minx < dest_clip0_x) {
        minx = dest_clip0_x;
    }
    // From here on maxx and maxy are the last pixels drawn, while the clip's far ends are
    // excluded, hence the minus one.
    if (maxx >= dest_clip1_x) {
        maxx = static_cast<int16_t>(dest_clip1_x - 1);
    }
    if (miny < dest_clip0_y) {
        miny = dest_clip0_y;
    }
    if (maxy >= dest_clip1_y) {
        maxy = static_cast<int16_t>(dest_clip1_y - 1);
    }

    // The mapping is run backwards, from destination pixel to source point, so enlarging leaves no
    // holes. A step right adds duRow to u and dvRow to v; a step down adds duCol and dvCol. At
    // scale 2 and angle 0, u grows by 0.5 per pixel and each source column is read twice. At scale
    // 0 these are infinite or not numbers, the range test below fails, and nothing is written.
    float dvCol = c / k;
    float duCol = s / k;
    float duRow = dvCol;
    float dvRow = -duCol;
    // Chosen so that destination point (ox, oy) lands exactly on the pivot (px, py).
    float startu = fpx - (fox * dvCol + foy * duCol);
    float startv = fpy - (fox * dvRow + foy * duRow);
    float rowu = static_cast<float>(miny) * duCol + startu;
    float rowv = static_cast<float>(miny) * dvCol + startv;

    displayio_area_t dirty = {minx, miny, static_cast<int16_t>(maxx + 1), static_cast<int16_t>(maxy + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &dirty);

    float clip0_u = source_clip0_x, clip1_u = source_clip1_x, clip0_v = source_clip0_y, clip1_v = source_clip1_y;
    for (int32_t y = miny; y <= maxy; y++) {
        float u = static_cast<float>(minx) * duRow + rowu;
        float v = static_cast<float>(minx) * dvRow + rowv;
        for (int32_t x = minx; x <= maxx; x++) {
            // Tested before the cast, so only points inside the source clip are narrowed to 16
            // bits.
            if (u >= clip0_u && u < clip1_u && v >= clip0_v && v < clip1_v) {
                uint32_t value =
                    common_hal_displayio_bitmap_get_pixel(source, static_cast<int16_t>(u), static_cast<int16_t>(v));
                if (skip_index_none || value != skip_index) {
                    displayio_bitmap_write_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y), value);
                }
            }
            u += duRow;
            v += dvRow;
        }
        rowu += duCol;
        rowv += dvCol;
    }
}
