// Peripheral models on the SPI controllers spi@9000 and spi@a000. A peripheral with a chip-select
// line takes part while that line is at its active level (sampled as each transfer starts and
// after it ends); one without takes part in every transfer. MISO is the AND of the selected
// peripherals' bytes, 0xFF when none is selected. Bytes move as the transfer starts; the
// asynchronous transfer's signal is raised once the bytes' time at the configured frequency has
// passed. Only 8-bit words in controller mode are supported.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/spi.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tw_spi_peripheral;

struct tw_spi_peripheral_ops {
  void (*select)(struct tw_spi_peripheral *p, const struct spi_config *config);
  uint8_t (*exchange)(struct tw_spi_peripheral *p, uint8_t mosi);
  void (*deselect)(struct tw_spi_peripheral *p);
};

struct tw_spi_peripheral {
  const struct tw_spi_peripheral_ops *ops;
  const struct device *cs_port; // null: always selected during transfers
  gpio_pin_t cs_pin;
  bool cs_active_high;
  bool selected;
  struct tw_spi_peripheral *next;
};

int tw_spi_attach(const struct device *bus, struct tw_spi_peripheral *p);
void tw_spi_detach(const struct device *bus, struct tw_spi_peripheral *p);
// The next transfer on the bus ends with this result (a negative errno) and moves no bytes.
void tw_spi_inject_error(const struct device *bus, int err);
// Transfers started on the bus so far.
uint32_t tw_spi_transfer_count(const struct device *bus);

// Echoes every byte.
struct tw_spi_loopback {
  struct tw_spi_peripheral base;
};
void tw_spi_loopback_init(struct tw_spi_loopback *p);

// Records every MOSI byte and answers from a script, then with idle_reply.
struct tw_spi_recorder {
  struct tw_spi_peripheral base;
  uint8_t log[4096];
  size_t log_len;
  uint32_t selects;
  uint32_t last_frequency;
  spi_operation_t last_operation;
  const uint8_t *reply;
  size_t reply_len;
  size_t reply_pos;
  uint8_t idle_reply;
};
void tw_spi_recorder_init(struct tw_spi_recorder *r, const struct device *cs_port, gpio_pin_t cs_pin);

#ifdef __cplusplus
}
#endif
