// A Sharp (1 bit a pixel, first pixel in the top bit, 1 white) or, with jdi=1, a JDI (4 bits a
// pixel, first pixel in the high nibble, bits red, green, blue, unused) memory LCD on SPI with an
// active-high chip select. A frame: the command byte (0x80, JDI 0x90, with the VCOM bit 0x40 that
// must alternate from frame to frame), line records (address, pixels, 0x00) and the trailer (one
// 0x00, JDI two). Settings: width, height, jdi. Every frame that ends is a frame.
#include <tw/gpio_model.h>
#include <tw/panel_model.h>
#include <tw/spi_model.h>

#include <string.h>

namespace {

enum State { kCommand, kAddress, kPixels, kClose, kTrailer };

struct MemLcd {
  tw_spi_peripheral base;
  tw_panel *panel;
  bool jdi;
  State state;
  int last_vcom; // -1 before the first frame
  uint32_t row, column_byte, stride_pixels, trailer_zeros;
  bool bad;
};

MemLcd lcd_; // across runs: attached once at board start-up

uint8_t bitrev(uint8_t n) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) r = uint8_t(r << 1 | ((n >> i) & 1));
  return r;
}

void error(MemLcd *m, const char *what, unsigned value) {
  m->bad = true;
  tw_panel_log(m->panel, true, "%s %02x", what, value);
}

void frame_begin(MemLcd *m) {
  m->state = kCommand;
  m->trailer_zeros = 0;
  m->bad = false;
}

void pixel_byte(MemLcd *m, uint8_t b) {
  tw_panel *panel = m->panel;
  if (m->jdi) {
    for (int half = 0; half < 2; half++) {
      uint8_t v = half ? b & 0xF : b >> 4;
      tw_panel_set_pixel(panel, m->column_byte * 2 + half, m->row, v & 8 ? 255 : 0, v & 4 ? 255 : 0, v & 2 ? 255 : 0);
    }
  } else {
    for (int i = 0; i < 8; i++) {
      uint8_t v = (b >> (7 - i)) & 1 ? 255 : 0;
      tw_panel_set_pixel(panel, m->column_byte * 8 + i, m->row, v, v, v);
    }
  }
}

uint8_t exchange(tw_spi_peripheral *p, uint8_t b) {
  MemLcd *m = reinterpret_cast<MemLcd *>(p);
  uint32_t pixel_bytes = m->jdi ? (m->panel->width + 1) / 2 : (m->panel->width + 7) / 8;
  switch (m->state) {
    case kCommand: {
      if ((b & ~0x40) != (m->jdi ? 0x90 : 0x80)) error(m, "command", b);
      int vcom = (b & 0x40) != 0;
      if (m->last_vcom == vcom) error(m, "VCOM kept", b);
      m->last_vcom = vcom;
      m->state = kAddress;
      break;
    }
    case kAddress:
      if (b == 0) {
        m->trailer_zeros = 1;
        m->state = kTrailer;
        break;
      }
      m->row = m->jdi ? uint32_t(b - 1) : uint32_t(bitrev(b) - 1);
      if (m->row >= m->panel->height) error(m, "line address", b);
      m->column_byte = 0;
      m->state = pixel_bytes ? kPixels : kClose;
      break;
    case kPixels:
      pixel_byte(m, b);
      if (++m->column_byte == pixel_bytes) m->state = kClose;
      break;
    case kClose:
      if (b != 0) error(m, "line closed by", b);
      m->state = kAddress;
      break;
    case kTrailer:
      if (b != 0) error(m, "trailer byte", b);
      m->trailer_zeros++;
      break;
  }
  return 0xFF;
}

void frame_end(MemLcd *m) {
  if (m->state == kCommand) return;
  if (m->state != kTrailer || m->trailer_zeros != (m->jdi ? 2u : 1u)) {
    error(m, "frame ended early, state", unsigned(m->state));
  }
  tw_panel_frame_done(m->panel);
}

// Frames are bounded by the chip-select edges, which come between transfers, where the bus model
// does not look.
void on_chip_select(void *ctx, int level) {
  MemLcd *m = static_cast<MemLcd *>(ctx);
  if (level == 1) {
    frame_begin(m);
  } else {
    frame_end(m);
  }
}

const tw_spi_peripheral_ops ops = {nullptr, exchange, nullptr};

void attach(tw_panel *panel, const tw_panel_wiring *w) {
  MemLcd *m = &lcd_;
  memset(m, 0, sizeof *m);
  m->panel = panel;
  m->base.ops = &ops;
  m->base.cs_port = w->cs.port;
  m->base.cs_pin = w->cs.pin;
  m->base.cs_active_high = true;
  m->jdi = tw_panel_setting(panel, "jdi", 0) != 0;
  m->last_vcom = -1;
  frame_begin(m);
  tw_gpio_watch(w->cs.port, w->cs.pin, on_chip_select, m);
  tw_spi_attach(w->bus, &m->base);
}

} // namespace

TW_PANEL_KIND(memlcd, 400, 240, attach); // its panel: across runs, attached once at board start-up
