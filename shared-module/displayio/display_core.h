// The display core: what every kind of display shares. It holds the root group, the panel's pixel
// format, the rotation with its root transform, and the refresh bookkeeping, and renders areas of
// the group tree into pixel buffers.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_display_core_t {
    displayio_group_t *current_group;
    uint64_t last_refresh;
    displayio_buffer_transform_t transform;
    displayio_area_t area;  // the full screen in native coordinates
    uint16_t width;         // as programs see it, after rotation
    uint16_t height;
    uint16_t rotation;
    _displayio_colorspace_t colorspace;
    bool full_refresh;
    bool refresh_in_progress;
};

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
// What the display kinds do on a rotation change: swap the visible size when the rotation turns
// between transposed and not, rebuild the rotation, and hand the new transform to the root group.
void displayio_display_core_change_rotation(displayio_display_core_t *self, int rotation);
// Rotations as the display kinds take them: reduced modulo 360 into 0-359, then down to a multiple
// of 90.
uint16_t displayio_display_core_normalize_rotation(ko_int_t rotation);
// A display's rotation setter: the normalised rotation through change_rotation; the console
// terminal is laid out anew when the display is the first of the registry.
void displayio_display_core_turn(displayio_display_core_t *self, const void *display, ko_int_t rotation);
// False when the group is the root of another display or a member of a group.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
// The end-of-run reset of every display kind: the splash becomes the root again, taken out of any
// group of the run that held it, and the whole screen is drawn anew.
void displayio_display_core_show_splash(displayio_display_core_t *self);
uint16_t displayio_display_core_get_width(displayio_display_core_t *self);
uint16_t displayio_display_core_get_height(displayio_display_core_t *self);
bool displayio_display_core_start_refresh(displayio_display_core_t *self);
void displayio_display_core_finish_refresh(displayio_display_core_t *self);
void release_display_core(displayio_display_core_t *self);
void displayio_display_core_collect_ptrs(displayio_display_core_t *self);
bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer);
// clipped is distinct from area; false when nothing of area is on the screen.
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped);

// The automatic-refresh switch of the displays that have one: a display holds one user of the
// supervisor tick while it is on, and the next refresh call after it skips the pacing.
void displayio_display_core_set_auto_refresh(bool *auto_refresh, bool *first_manual_refresh, bool value);

// The paced refresh of a program's refresh call. Without automatic refresh, after the first call
// and with a target (not 0xFFFFFFFF): RuntimeError "Below minimum frame rate" when more than
// maximum_ms_per_real_frame passed since the last real refresh; false, refreshing nothing, when the
// caller fell behind the target; else it waits for the frame boundary. Then refresh(display).
bool displayio_display_core_paced_refresh(displayio_display_core_t *self, bool auto_refresh, bool *first_manual_refresh,
                                          uint64_t *last_refresh_call, uint32_t target_ms_per_frame,
                                          uint32_t maximum_ms_per_real_frame, void (*refresh)(void *display),
                                          void *display);

// The areas of a refresh: the full screen when a full refresh is pending, else the group tree's.
displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self);

// Takes one rendered piece of a refresh area: its native rectangle and its pixels in the panel
// format. False abandons the rest of the area.
typedef bool (*displayio_piece_sender_t)(void *ctx, const displayio_area_t *piece, const uint8_t *pixels,
                                         uint32_t length);

// Clips the area, cuts it into pieces of whole rows that fit the pixel buffer (8-row pages with
// page_rows), renders each into a cleared buffer and mask and hands it to send. False when send
// refused a piece; true otherwise, also when nothing of the area is on the screen.
bool displayio_display_core_refresh_area(displayio_display_core_t *self, const displayio_area_t *area, bool page_rows,
                                         displayio_piece_sender_t send, void *ctx);
