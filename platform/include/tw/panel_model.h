// Display panel models: a TFT and e-paper and memory-LCD panels on SPI, an OLED on I2C. Each
// decodes the bytes its controller takes, keeps the picture it shows as an RGB frame (3 bytes a
// pixel, rows top to bottom) and logs what it does not understand. A panel exists only when the
// command line asks for it: --panel=KIND:key=value,... (KIND the name its model declares), and
// --panel-dump=DIR writes DIR/KIND-N.ppm after each picture it shows.
//
// What makes a new picture: the e-paper's refresh command and the end of a memory-LCD frame. A TFT
// or OLED shows whatever its RAM holds, however little of it a refresh rewrites: once its bus has
// been quiet for a moment after pixels were written (a refresh's transfers have ended), that is a
// new picture; so is what it holds when the test board looks at it, or when the board leaves.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <tw/sim.h>
#include <zephyr/drivers/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tw_panel_kind;

struct tw_panel {
  const struct tw_panel_kind *kind;
  uint16_t width;
  uint16_t height;
  uint8_t *rgb;    // width * height * 3
  uint32_t frames; // pictures shown (above)
  uint32_t errors; // protocol errors logged
  uint32_t resets; // reset pulses seen
  bool pending;    // pixels written since the last picture
  char log[2048];  // one line per event, cut when full
  size_t log_len;
  char *settings; // "key=value,..." as the option gave them, null for a panel not asked for
  struct tw_sim_event settle;
};

// A pin as the models take it.
struct tw_panel_pin {
  const struct device *port;
  gpio_pin_t pin;
};

// Where a board puts a panel: its bus (SPI, or I2C at addr) and its lines, each kind taking the
// ones it has. cs and the other lines are sampled through the GPIO model; a line whose port is
// null is not wired.
struct tw_panel_wiring {
  const struct device *bus;
  uint16_t addr;
  struct tw_panel_pin cs, dc, reset, busy;
};

// A kind of panel model: its name on the command line, its size unless the option says otherwise,
// how the model joins the board, and the one panel of the kind. Each model declares its kind once,
// at namespace scope, with
//     TW_PANEL_KIND(tft, 320, 240, attach);
// The kinds are collected in a linker section.
struct tw_panel_kind {
  const char *name;
  uint16_t width;
  uint16_t height;
  void (*attach)(struct tw_panel *panel, const struct tw_panel_wiring *wiring);
  struct tw_panel *panel;
};

#define TW_PANEL_KIND(name, width, height, attach)                                                                     \
  static struct tw_panel tw_panel_##name;                                                                              \
  static const struct tw_panel_kind tw_panel_kind_##name = {#name, (width), (height), (attach), &tw_panel_##name};     \
  static const struct tw_panel_kind *const tw_panel_kind_entry_##name                                                  \
      __attribute__((section("tw_panel_kinds"), used)) = &tw_panel_kind_##name

void tw_panel_register_options(void);
// The model of the kind named joins the board, when the command line asked for that kind. A name
// no model declares is the board's mistake: the board stops, naming it.
void tw_panel_attach(const char *kind, const struct tw_panel_wiring *wiring);
// The panel of the kind named, or null when there is no such kind or the command line asked for none.
struct tw_panel *tw_panel_named(const char *kind);
// A key=value setting of the panel's option as a number (0x... allowed), else the default.
long tw_panel_setting(const struct tw_panel *p, const char *key, long dflt);
void tw_panel_log(struct tw_panel *p, bool error, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void tw_panel_clear_log(struct tw_panel *p);
// The panel shows a new picture: counted, and dumped when asked.
void tw_panel_frame_done(struct tw_panel *p);
// For panels that show their RAM: pixels were written; the bus is in a transfer; the bus is quiet
// from `when` on (a picture follows unless the bus is busy again soon); and the picture pending,
// if any, is shown now.
void tw_panel_drawn(struct tw_panel *p);
void tw_panel_busy(struct tw_panel *p);
void tw_panel_quiet_from(struct tw_panel *p, tw_time_t when);
void tw_panel_settle(struct tw_panel *p);
void tw_panel_set_pixel(struct tw_panel *p, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b);

#ifdef __cplusplus
}
#endif
