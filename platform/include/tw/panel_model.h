// Display panel models: a TFT and e-paper and memory-LCD panels on SPI, an OLED on I2C. Each
// decodes the bytes its controller takes, keeps the picture it shows as an RGB frame (3 bytes a
// pixel, rows top to bottom) and logs what it does not understand. A panel exists only when the
// command line asks for it: --panel=KIND:key=value,... (KIND tft, oled, epaper or memlcd), and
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

enum tw_panel_kind { TW_PANEL_TFT, TW_PANEL_OLED, TW_PANEL_EPAPER, TW_PANEL_MEMLCD, TW_PANEL_KINDS };

struct tw_panel {
  enum tw_panel_kind kind;
  uint16_t width;
  uint16_t height;
  uint8_t *rgb;       // width * height * 3
  uint32_t frames;    // pictures shown (above)
  uint32_t errors;    // protocol errors logged
  uint32_t resets;    // reset pulses seen
  bool pending;       // pixels written since the last picture
  char log[2048];     // one line per event, cut when full
  size_t log_len;
};

// A pin as the models take it.
struct tw_panel_pin {
  const struct device *port;
  gpio_pin_t pin;
};

void tw_panel_register_options(void);
// The panel of that kind, or null when the command line asked for none.
struct tw_panel *tw_panel_get(enum tw_panel_kind kind);
// The kind named, or TW_PANEL_KINDS.
enum tw_panel_kind tw_panel_kind_named(const char *name);
// A key=value setting of the panel's option as a number (0x... allowed), else the default.
long tw_panel_setting(enum tw_panel_kind kind, const char *key, long dflt);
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

// The models join their buses, when asked for on the command line. cs and the other lines are
// sampled through the GPIO model; a line whose port is null is not wired.
void tw_panel_tft_attach(const struct device *spi, struct tw_panel_pin cs, struct tw_panel_pin dc,
                         struct tw_panel_pin reset);
void tw_panel_oled_attach(const struct device *i2c, uint16_t addr, struct tw_panel_pin reset);
void tw_panel_epaper_attach(const struct device *spi, struct tw_panel_pin cs, struct tw_panel_pin dc,
                            struct tw_panel_pin reset, struct tw_panel_pin busy);
void tw_panel_memlcd_attach(const struct device *spi, struct tw_panel_pin cs);

#ifdef __cplusplus
}
#endif
