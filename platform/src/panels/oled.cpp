// A monochrome OLED controller on I2C. Every write starts with a control byte: 0x80 one command
// byte follows, 0xC0 one data byte, 0x00 commands to the end, 0x40 data to the end. Data bytes
// are columns of 8 pixels, the top one in bit 0, placed by the column and page windows (0x21,
// 0x22, addressing mode 0x20) or, with sh1107=1, by the page command 0xB0 | page and the column
// nibbles. Settings: width, height, sh1107. Pixels, then the bus at rest for a moment, make a
// picture.
#include <tw/gpio_model.h>
#include <tw/i2c_model.h>
#include <tw/panel_model.h>

#include <string.h>

namespace {

enum Expect { kControl, kOneCommand, kOneData, kCommands, kData };

struct Oled {
  tw_i2c_peripheral base;
  tw_panel *panel;
  const device *bus;
  uint32_t bits; // on the wire since the transfer started
  tw_panel_pin reset;
  bool sh1107;
  Expect expect;
  uint8_t command;
  uint8_t params[2];
  uint8_t nparams, want;
  uint8_t mode; // 0 horizontal, 1 vertical, 2 page
  uint16_t col, col_start, col_end;
  uint8_t page, page_start, page_end;
  uint8_t contrast;
  bool on;
};

Oled oled_; // across runs: attached once at board start-up

uint8_t pages(const Oled *o) {
  return uint8_t((o->panel->height + 7) / 8);
}

void reset_state(Oled *o) {
  o->mode = 2;
  o->col = o->col_start = 0;
  o->col_end = uint16_t(o->panel->width - 1);
  o->page = o->page_start = 0;
  o->page_end = uint8_t(pages(o) - 1);
  o->want = o->nparams = 0;
  o->contrast = 0x7F;
}

void data_byte(Oled *o, uint8_t b) {
  if (o->col < o->panel->width) {
    for (int k = 0; k < 8; k++) {
      uint8_t v = (b >> k) & 1 ? 255 : 0;
      tw_panel_set_pixel(o->panel, o->col, uint32_t(o->page) * 8 + k, v, v, v);
    }
  }
  tw_panel_drawn(o->panel);
  if (o->mode == 2) {
    o->col = o->col >= o->col_end ? o->col_start : uint16_t(o->col + 1);
  } else if (o->mode == 0) {
    if (o->col >= o->col_end) {
      o->col = o->col_start;
      o->page = o->page >= o->page_end ? o->page_start : uint8_t(o->page + 1);
    } else {
      o->col++;
    }
  } else {
    if (o->page >= o->page_end) {
      o->page = o->page_start;
      o->col = o->col >= o->col_end ? o->col_start : uint16_t(o->col + 1);
    } else {
      o->page++;
    }
  }
}

// Commands with parameters: how many.
uint8_t param_count(const Oled *o, uint8_t c) {
  if (o->sh1107) {
    switch (c) {
      case 0x81:
      case 0xA8:
      case 0xD3:
      case 0xD5:
      case 0xD9:
      case 0xDB:
      case 0xDC:
      case 0xAD: return 1;
      default: return 0;
    }
  }
  switch (c) {
    case 0x21:
    case 0x22: return 2;
    case 0x20:
    case 0x81:
    case 0x8D:
    case 0xA8:
    case 0xD3:
    case 0xD5:
    case 0xD9:
    case 0xDA:
    case 0xDB: return 1;
    default: return 0;
  }
}

void finish_command(Oled *o) {
  uint8_t c = o->command;
  if (c == 0x21 && !o->sh1107) {
    o->col_start = o->col = o->params[0];
    o->col_end = o->params[1];
    if (o->col_end >= o->panel->width || o->col_start > o->col_end)
      tw_panel_log(o->panel, true, "column window %u-%u", o->params[0], o->params[1]);
  } else if (c == 0x22 && !o->sh1107) {
    o->page_start = o->page = o->params[0];
    o->page_end = o->params[1];
    if (o->page_end >= pages(o) || o->page_start > o->page_end)
      tw_panel_log(o->panel, true, "page window %u-%u", o->params[0], o->params[1]);
  } else if (c == 0x20 && !o->sh1107) {
    o->mode = o->params[0] & 3;
  } else if (c == 0x81) {
    o->contrast = o->params[0];
    tw_panel_log(o->panel, false, "contrast %u", o->contrast);
  }
}

bool single_command(Oled *o, uint8_t c) {
  if (c <= 0x0F) {
    o->col = uint16_t((o->col & 0xF0) | c);
  } else if (c <= (o->sh1107 ? 0x17 : 0x1F)) {
    o->col = uint16_t((o->col & 0x0F) | ((c & 0x0F) << 4));
  } else if (c >= 0xB0 && c <= (o->sh1107 ? 0xBF : 0xB7)) {
    o->page = uint8_t(c & 0x0F);
    if (o->page >= pages(o)) tw_panel_log(o->panel, true, "page %u", o->page);
  } else if (c == 0xAE || c == 0xAF) {
    o->on = c == 0xAF;
  } else if (o->sh1107 && (c == 0x20 || c == 0x21)) {
    o->mode = c == 0x20 ? 2 : 1;
  } else if (!((c >= 0x40 && c <= 0x7F) || (c >= 0xA0 && c <= 0xA7) || c == 0xC0 || c == 0xC8 || c == 0xE3 ||
               c == 0x2E || c == 0x2F)) {
    return false;
  }
  return true;
}

void command_byte(Oled *o, uint8_t b) {
  if (o->want) {
    o->params[o->nparams++] = b;
    if (o->nparams == o->want) {
      o->want = 0;
      finish_command(o);
    }
    return;
  }
  o->command = b;
  o->nparams = 0;
  o->want = param_count(o, b);
  if (!o->want && !single_command(o, b)) tw_panel_log(o->panel, false, "unknown command %02x", b);
}

int start(tw_i2c_peripheral *p, bool read) {
  Oled *o = reinterpret_cast<Oled *>(p);
  if (read) return -1;
  tw_panel_busy(o->panel);
  o->bits = 10; // start and address
  o->expect = kControl;
  return 0;
}

int write(tw_i2c_peripheral *p, uint8_t b) {
  Oled *o = reinterpret_cast<Oled *>(p);
  o->bits += 9;
  if (o->reset.port && (tw_gpio_flags(o->reset.port, o->reset.pin) & GPIO_OUTPUT) &&
      tw_gpio_level(o->reset.port, o->reset.pin) == 0) {
    tw_panel_log(o->panel, true, "byte %02x while in reset", b);
    return 0;
  }
  switch (o->expect) {
    case kControl:
      if ((b & 0x3F) != 0) tw_panel_log(o->panel, true, "control byte %02x", b);
      o->expect = b & 0x80 ? (b & 0x40 ? kOneData : kOneCommand) : (b & 0x40 ? kData : kCommands);
      break;
    case kOneCommand:
      command_byte(o, b);
      o->expect = kControl;
      break;
    case kOneData:
      data_byte(o, b);
      o->expect = kControl;
      break;
    case kCommands: command_byte(o, b); break;
    case kData: data_byte(o, b); break;
  }
  return 0;
}

// The bus hands over a transfer's bytes at once and then waits out their time on the wire: the
// bus is at rest only once that time has passed.
void stop(tw_i2c_peripheral *p) {
  Oled *o = reinterpret_cast<Oled *>(p);
  uint32_t config = 0;
  i2c_get_config(o->bus, &config);
  uint32_t rate = I2C_SPEED_GET(config) == I2C_SPEED_FAST        ? 400000
                  : I2C_SPEED_GET(config) == I2C_SPEED_FAST_PLUS ? 1000000
                                                                 : 100000;
  tw_panel_quiet_from(o->panel, tw_sim_now() + tw_time_t(o->bits + 1) * TW_TIME_PER_S / rate);
}

const tw_i2c_peripheral_ops ops = {start, write, nullptr, stop};

void on_reset(void *ctx, int level) {
  Oled *o = static_cast<Oled *>(ctx);
  if (level == 0) {
    o->panel->resets++;
    tw_panel_log(o->panel, false, "reset");
    reset_state(o);
  }
}

void attach(tw_panel *panel, const tw_panel_wiring *w) {
  Oled *o = &oled_;
  memset(o, 0, sizeof *o);
  o->panel = panel;
  o->bus = w->bus;
  o->base.ops = &ops;
  o->base.addr = w->addr;
  o->reset = w->reset;
  o->sh1107 = tw_panel_setting(panel, "sh1107", 0) != 0;
  reset_state(o);
  if (w->reset.port) tw_gpio_watch(w->reset.port, w->reset.pin, on_reset, o);
  tw_i2c_attach(w->bus, &o->base);
}

} // namespace

TW_PANEL_KIND(oled, 128, 64, attach); // its panel: across runs, attached once at board start-up
