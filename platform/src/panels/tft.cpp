// A TFT controller on SPI: D/C line or 9-bit words, column and row windows, RAM writes in raster
// order with wrap. Settings: width, height, ninebit (0/1), bounds (1 or 2 address bytes), col, row,
// ram (the three commands), bits (16 RGB565 high byte first, 8 RGB332, 1 one bit a pixel, first
// pixel in the top bit), bgr (0/1). Pixels, then chip select at rest for a moment, make a picture.
#include <tw/gpio_model.h>
#include <tw/panel_model.h>
#include <tw/spi_model.h>

#include <string.h>

namespace {

struct Tft {
  tw_spi_peripheral base;
  tw_panel *panel;
  tw_panel_pin dc, reset;
  bool ninebit;
  uint8_t bounds, bits;
  bool bgr;
  uint8_t col_cmd, row_cmd, ram_cmd;
  // 9-bit words: the bits gathered so far of the current word.
  uint16_t word;
  uint8_t word_bits;
  int command; // -1 for none
  uint8_t params[4];
  uint8_t nparams;
  uint16_t xs, xe, ys, ye, x, y;
  uint8_t pixel_bytes[2];
  uint8_t npixel;
};

Tft tft_; // across runs: attached once at board start-up

void reset_state(Tft *t) {
  t->command = -1;
  t->nparams = 0;
  t->xs = t->ys = 0;
  t->xe = uint16_t(t->panel->width - 1);
  t->ye = uint16_t(t->panel->height - 1);
  t->x = t->y = 0;
  t->npixel = 0;
}

void put_pixel(Tft *t, uint8_t r, uint8_t g, uint8_t b) {
  if (t->bgr) {
    uint8_t s = r;
    r = b;
    b = s;
  }
  tw_panel_set_pixel(t->panel, t->x, t->y, r, g, b);
  tw_panel_drawn(t->panel);
  if (t->x == t->xe) {
    t->x = t->xs;
    t->y = t->y == t->ye ? t->ys : uint16_t(t->y + 1);
  } else {
    t->x++;
  }
}

void ram_byte(Tft *t, uint8_t b) {
  if (t->bits == 16) {
    t->pixel_bytes[t->npixel++] = b;
    if (t->npixel < 2) return;
    t->npixel = 0;
    uint16_t v = uint16_t(t->pixel_bytes[0] << 8 | t->pixel_bytes[1]);
    uint8_t r = uint8_t((v >> 11) & 0x1F), g = uint8_t((v >> 5) & 0x3F), bl = uint8_t(v & 0x1F);
    put_pixel(t, uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(bl << 3 | bl >> 2));
  } else if (t->bits == 8) {
    uint8_t r = uint8_t(b >> 5), g = uint8_t((b >> 2) & 7), bl = uint8_t(b & 3);
    put_pixel(t, uint8_t(r * 255 / 7), uint8_t(g * 255 / 7), uint8_t(bl * 255 / 3));
  } else {
    for (int i = 7; i >= 0; i--) {
      uint8_t v = (b >> i) & 1 ? 255 : 0;
      put_pixel(t, v, v, v);
    }
  }
}

void window_param(Tft *t, uint8_t b) {
  t->params[t->nparams++] = b;
  if (t->nparams < 2 * t->bounds) return;
  uint16_t start = t->bounds == 2 ? uint16_t(t->params[0] << 8 | t->params[1]) : t->params[0];
  uint16_t end = t->bounds == 2 ? uint16_t(t->params[2] << 8 | t->params[3]) : t->params[1];
  bool column = t->command == t->col_cmd;
  uint16_t limit = column ? t->panel->width : t->panel->height;
  if (start > end || end >= limit) {
    tw_panel_log(t->panel, true, "%s window %u-%u outside 0-%u", column ? "column" : "row", start, end,
                 unsigned(limit - 1));
  } else if (column) {
    t->xs = start;
    t->xe = end;
  } else {
    t->ys = start;
    t->ye = end;
  }
  t->command = -1;
}

bool known_command(uint8_t c) {
  static const uint8_t known[] = {0x00, 0x01, 0x11, 0x13, 0x20, 0x21, 0x28, 0x29, 0x36, 0x3A};
  return memchr(known, c, sizeof known) != nullptr;
}

void take(Tft *t, bool data, uint8_t b) {
  if (t->reset.port && (tw_gpio_flags(t->reset.port, t->reset.pin) & GPIO_OUTPUT) &&
      tw_gpio_level(t->reset.port, t->reset.pin) == 0) {
    tw_panel_log(t->panel, true, "byte %02x while in reset", b);
    return;
  }
  if (!data) {
    t->nparams = 0;
    t->npixel = 0;
    t->command = b;
    if (b == t->ram_cmd) {
      t->x = t->xs;
      t->y = t->ys;
    } else if (b != t->col_cmd && b != t->row_cmd && !known_command(b)) {
      tw_panel_log(t->panel, false, "unknown command %02x", b);
    }
    return;
  }
  if (t->command == t->ram_cmd) {
    ram_byte(t, b);
  } else if (t->command == t->col_cmd || t->command == t->row_cmd) {
    window_param(t, b);
  } else if (t->command < 0) {
    tw_panel_log(t->panel, true, "data %02x without a command", b);
  }
}

void select(tw_spi_peripheral *p, const spi_config *) {
  Tft *t = reinterpret_cast<Tft *>(p);
  t->word_bits = 0;
}

uint8_t exchange(tw_spi_peripheral *p, uint8_t mosi) {
  Tft *t = reinterpret_cast<Tft *>(p);
  if (!t->ninebit) {
    take(t, t->dc.port && tw_gpio_level(t->dc.port, t->dc.pin) == 1, mosi);
    return 0xFF;
  }
  for (int i = 7; i >= 0; i--) {
    t->word = uint16_t(t->word << 1 | ((mosi >> i) & 1));
    if (++t->word_bits == 9) {
      take(t, (t->word >> 8) & 1, uint8_t(t->word));
      t->word_bits = 0;
      t->word = 0;
    }
  }
  return 0xFF;
}

void deselect(tw_spi_peripheral *p) {
  Tft *t = reinterpret_cast<Tft *>(p);
  // What is left of a word is the padding of a send's last byte.
  t->word_bits = 0;
  t->word = 0;
}

const tw_spi_peripheral_ops ops = {select, exchange, deselect};

// The bus pulses chip select between transfers to close a padded 9-bit send: the bus model looks
// at it only as transfers start and end. A refresh holds it active through each of its transfers
// and lets it rest only between them, for no time at all.
void on_chip_select(void *ctx, int level) {
  Tft *t = static_cast<Tft *>(ctx);
  if (level == 1) {
    deselect(&t->base);
    tw_panel_quiet_from(t->panel, tw_sim_now());
  } else {
    tw_panel_busy(t->panel);
  }
}

void on_reset(void *ctx, int level) {
  Tft *t = static_cast<Tft *>(ctx);
  if (level == 0) {
    t->panel->resets++;
    tw_panel_log(t->panel, false, "reset");
    reset_state(t);
  }
}

void attach(tw_panel *panel, const tw_panel_wiring *w) {
  Tft *t = &tft_;
  memset(t, 0, sizeof *t);
  t->panel = panel;
  t->base.ops = &ops;
  t->base.cs_port = w->cs.port;
  t->base.cs_pin = w->cs.pin;
  t->dc = w->dc;
  t->reset = w->reset;
  t->ninebit = tw_panel_setting(panel, "ninebit", 0) != 0;
  t->bounds = tw_panel_setting(panel, "bounds", 2) == 1 ? 1 : 2;
  long bits = tw_panel_setting(panel, "bits", 16);
  t->bits = bits == 8 || bits == 1 ? uint8_t(bits) : 16;
  t->bgr = tw_panel_setting(panel, "bgr", 0) != 0;
  t->col_cmd = uint8_t(tw_panel_setting(panel, "col", 0x2A));
  t->row_cmd = uint8_t(tw_panel_setting(panel, "row", 0x2B));
  t->ram_cmd = uint8_t(tw_panel_setting(panel, "ram", 0x2C));
  reset_state(t);
  if (w->reset.port) tw_gpio_watch(w->reset.port, w->reset.pin, on_reset, t);
  if (w->cs.port) tw_gpio_watch(w->cs.port, w->cs.pin, on_chip_select, t);
  tw_spi_attach(w->bus, &t->base);
}

} // namespace

TW_PANEL_KIND(tft, 320, 240, attach); // its panel: across runs, attached once at board start-up
