// An e-paper controller on SPI with a D/C line and a busy line the model drives. The column window
// counts bytes of 8 pixels (2 for kind=acep), the row window rows; RAM writes fill the window in
// raster order, the first pixel in the top bits. The refresh command shows the planes and holds
// busy high for busy_ms of simulated time; traffic meanwhile is a protocol error. Settings: width,
// height, kind (0 mono, 1 grayscale: black plane bit 7 and colour plane bit 6 of the luma, 2 one
// highlight colour hl in the colour plane, 3 acep: 4-bit colour indices), hl, bounds (1 or 2 row
// address bytes), le (1: two-byte addresses low byte first), busy_ms, and the commands col, row,
// curcol, currow, black, color, refresh.
#include <tw/gpio_model.h>
#include <tw/panel_model.h>
#include <tw/sim.h>
#include <tw/spi_model.h>

#include <stdlib.h>
#include <string.h>

namespace {

enum Kind { kMono, kGray, kTri, kAcep };

struct Epaper {
  tw_spi_peripheral base;
  tw_panel *panel;
  tw_panel_pin dc, reset, busy;
  Kind kind;
  uint32_t highlight;
  uint8_t bounds;
  bool le;
  uint32_t busy_ms;
  uint8_t col_cmd, row_cmd, curcol_cmd, currow_cmd, black_cmd, color_cmd, refresh_cmd;
  tw_time_t busy_until;
  int command;
  uint8_t params[4];
  uint8_t nparams;
  uint16_t xs, xe, ys, ye, x, y; // x in bytes
  uint8_t *black, *color;        // one byte a pixel
};

Epaper ep_; // across runs: attached once at board start-up

uint32_t pixels_per_byte(const Epaper *e) {
  return e->kind == kAcep ? 2 : 8;
}

void full_window(Epaper *e) {
  e->xs = e->ys = 0;
  e->xe = uint16_t((e->panel->width + pixels_per_byte(e) - 1) / pixels_per_byte(e) - 1);
  e->ye = uint16_t(e->panel->height - 1);
  e->x = e->y = 0;
}

void ram_byte(Epaper *e, uint8_t *plane, uint8_t b) {
  uint32_t ppb = pixels_per_byte(e);
  for (uint32_t i = 0; i < ppb; i++) {
    uint32_t px = e->x * ppb + i;
    if (px < e->panel->width && e->y < e->panel->height) {
      plane[e->y * e->panel->width + px] = ppb == 8 ? (b >> (7 - i)) & 1 : (i == 0 ? b >> 4 : b & 0xF);
    }
  }
  if (e->x == e->xe) {
    e->x = e->xs;
    e->y = e->y == e->ye ? e->ys : uint16_t(e->y + 1);
  } else {
    e->x++;
  }
}

void show(Epaper *e) {
  static const uint8_t acep[8][3] = {{0, 0, 0},   {255, 255, 255}, {0, 255, 0},   {0, 0, 255},
                                     {255, 0, 0}, {255, 255, 0},   {255, 128, 0}, {255, 255, 255}};
  tw_panel *p = e->panel;
  for (uint32_t y = 0; y < p->height; y++) {
    for (uint32_t x = 0; x < p->width; x++) {
      uint32_t i = y * p->width + x;
      uint8_t b = e->black[i], c = e->color[i];
      uint8_t r, g, bl;
      if (e->kind == kAcep) {
        r = acep[b & 7][0], g = acep[b & 7][1], bl = acep[b & 7][2];
      } else if (e->kind == kTri && c) {
        r = uint8_t(e->highlight >> 16), g = uint8_t(e->highlight >> 8), bl = uint8_t(e->highlight);
      } else {
        uint8_t v = e->kind == kGray ? uint8_t((b << 1 | c) * 85) : (b ? 255 : 0);
        r = g = bl = v;
      }
      tw_panel_set_pixel(p, x, y, r, g, bl);
    }
  }
  tw_panel_frame_done(p);
}

void window_param(Epaper *e, uint8_t b) {
  bool column = e->command == e->col_cmd || e->command == e->curcol_cmd;
  bool current = e->command == e->curcol_cmd || e->command == e->currow_cmd;
  uint8_t width = column ? 1 : e->bounds;
  e->params[e->nparams++] = b;
  if (e->nparams < (current ? 1 : 2) * width) return;
  auto value = [&](int k) -> uint16_t {
    if (width == 1) return e->params[k];
    uint8_t a = e->params[2 * k], c = e->params[2 * k + 1];
    return e->le ? uint16_t(c << 8 | a) : uint16_t(a << 8 | c);
  };
  if (current) {
    (column ? e->x : e->y) = value(0);
  } else if (column) {
    e->xs = e->x = value(0);
    e->xe = value(1);
  } else {
    e->ys = e->y = value(0);
    e->ye = value(1);
  }
  e->command = -1;
}

uint8_t exchange(tw_spi_peripheral *p, uint8_t b) {
  Epaper *e = reinterpret_cast<Epaper *>(p);
  if (tw_sim_now() < e->busy_until) {
    tw_panel_log(e->panel, true, "byte %02x while busy", b);
    return 0xFF;
  }
  bool data = e->dc.port && tw_gpio_level(e->dc.port, e->dc.pin) == 1;
  if (!data) {
    e->command = b;
    e->nparams = 0;
    if (b == e->black_cmd || b == e->color_cmd) {
      e->x = e->xs;
      e->y = e->ys;
    } else if (b == e->refresh_cmd) {
      show(e);
      e->busy_until = tw_sim_now() + tw_time_t(e->busy_ms) * (TW_TIME_PER_S / 1000);
      if (e->busy.port) {
        tw_gpio_drive(e->busy.port, e->busy.pin, 1);
        tw_gpio_drive_at(e->busy.port, e->busy.pin, 0, e->busy_until);
      }
    } else if (b != e->col_cmd && b != e->row_cmd && b != e->curcol_cmd && b != e->currow_cmd) {
      tw_panel_log(e->panel, false, "command %02x", b);
    }
    return 0xFF;
  }
  if (e->command == e->black_cmd) {
    ram_byte(e, e->black, b);
  } else if (e->command == e->color_cmd) {
    ram_byte(e, e->color, b);
  } else if (e->command == e->col_cmd || e->command == e->row_cmd || e->command == e->curcol_cmd ||
             e->command == e->currow_cmd) {
    window_param(e, b);
  }
  return 0xFF;
}

const tw_spi_peripheral_ops ops = {nullptr, exchange, nullptr};

void on_reset(void *ctx, int level) {
  Epaper *e = static_cast<Epaper *>(ctx);
  if (level == 0) {
    e->panel->resets++;
    tw_panel_log(e->panel, false, "reset");
    full_window(e);
  }
}

void attach(tw_panel *panel, const tw_panel_wiring *w) {
  Epaper *e = &ep_;
  memset(e, 0, sizeof *e);
  e->panel = panel;
  e->base.ops = &ops;
  e->base.cs_port = w->cs.port;
  e->base.cs_pin = w->cs.pin;
  e->dc = w->dc;
  e->reset = w->reset;
  e->busy = w->busy;
  e->kind = Kind(tw_panel_setting(panel, "kind", 0) & 3);
  e->highlight = uint32_t(tw_panel_setting(panel, "hl", 0xFF0000));
  e->bounds = tw_panel_setting(panel, "bounds", 1) == 2 ? 2 : 1;
  e->le = tw_panel_setting(panel, "le", 0) != 0;
  e->busy_ms = uint32_t(tw_panel_setting(panel, "busy_ms", 100));
  e->col_cmd = uint8_t(tw_panel_setting(panel, "col", 0x44));
  e->row_cmd = uint8_t(tw_panel_setting(panel, "row", 0x45));
  e->curcol_cmd = uint8_t(tw_panel_setting(panel, "curcol", 0x4E));
  e->currow_cmd = uint8_t(tw_panel_setting(panel, "currow", 0x4F));
  e->black_cmd = uint8_t(tw_panel_setting(panel, "black", 0x24));
  e->color_cmd = uint8_t(tw_panel_setting(panel, "color", 0x26));
  e->refresh_cmd = uint8_t(tw_panel_setting(panel, "refresh", 0x20));
  e->command = -1;
  size_t n = size_t(panel->width) * panel->height;
  e->black = static_cast<uint8_t *>(calloc(n, 1));
  e->color = static_cast<uint8_t *>(calloc(n, 1));
  full_window(e);
  if (w->reset.port) tw_gpio_watch(w->reset.port, w->reset.pin, on_reset, e);
  tw_spi_attach(w->bus, &e->base);
}

} // namespace

TW_PANEL_KIND(epaper, 296, 128, attach); // its panel: across runs, attached once at board start-up
