// The pixel buffer of one fill call in the display's format: where a layer writes pixel i of the
// area, i counted row by row.
#pragma once

#include <cstdint>

struct displayio_pixel_sink_t {
    uint8_t depth;
    bool share_row;  // below 8 bits: the pixels of one byte lie in one row, else in one column
    bool reverse;    // below 8 bits: the first pixel in the most significant bits
    uint32_t width;  // of the area
    uint32_t *buffer;

    void store(uint32_t i, uint32_t value) const {
        switch (depth) {
            case 32: buffer[i] = value; return;
            case 24: {
                uint8_t *p = reinterpret_cast<uint8_t *>(buffer) + 3 * i;
                p[0] = static_cast<uint8_t>(value);
                p[1] = static_cast<uint8_t>(value >> 8);
                p[2] = static_cast<uint8_t>(value >> 16);
                return;
            }
            case 16: reinterpret_cast<uint16_t *>(buffer)[i] = static_cast<uint16_t>(value); return;
            case 8: reinterpret_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(value); return;
            default: break;
        }
        if (depth == 0 || depth > 7) {
            return;
        }
        uint32_t per_byte = 8 / depth;
        uint32_t byte, slot;
        if (share_row) {
            byte = i / per_byte;
            slot = i % per_byte;
        } else {
            uint32_t row = i / width;
            byte = (row / per_byte) * width + i % width;
            slot = row % per_byte;
        }
        uint32_t shift = (reverse ? per_byte - 1 - slot : slot) * depth;
        uint8_t *p = reinterpret_cast<uint8_t *>(buffer) + byte;
        *p = static_cast<uint8_t>(*p | (value << shift));
    }
};
