// Peripheral models on the I2C controllers i2c@b000 and i2c@c000, found by their 7-bit address.
// A transfer to an address that nobody answers, or a byte a peripheral refuses, gives -EIO.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zephyr/drivers/i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tw_i2c_peripheral;

// start and write return 0 to acknowledge, anything else to refuse.
struct tw_i2c_peripheral_ops {
  int (*start)(struct tw_i2c_peripheral *p, bool read);
  int (*write)(struct tw_i2c_peripheral *p, uint8_t byte);
  uint8_t (*read)(struct tw_i2c_peripheral *p);
  void (*stop)(struct tw_i2c_peripheral *p);
};

struct tw_i2c_peripheral {
  const struct tw_i2c_peripheral_ops *ops;
  uint16_t addr;
  struct tw_i2c_peripheral *next;
};

int tw_i2c_attach(const struct device *bus, struct tw_i2c_peripheral *p);
void tw_i2c_detach(const struct device *bus, struct tw_i2c_peripheral *p);
// The next `count` transfers on the bus fail with err and reach no peripheral.
void tw_i2c_inject_error(const struct device *bus, int err, uint32_t count);

// A register device: the first byte written after a start sets the register pointer, later bytes
// write registers; reads return registers; the pointer advances by one per byte and wraps.
struct tw_i2c_regdev {
  struct tw_i2c_peripheral base;
  uint8_t regs[256];
  uint8_t ptr;
  bool expect_ptr;
};
void tw_i2c_regdev_init(struct tw_i2c_regdev *d, uint16_t addr);

// Records the bus traffic it sees as text: "S3cW" / "S3cR" for a start, two hex digits for each
// byte written, "r" and two hex digits for each byte read, "P" for a stop, separated by blanks.
// Reads answer from a script, then 0xFF.
struct tw_i2c_recorder {
  struct tw_i2c_peripheral base;
  char log[2048];
  size_t log_len;
  const uint8_t *reply;
  size_t reply_len;
  size_t reply_pos;
};
void tw_i2c_recorder_init(struct tw_i2c_recorder *r, uint16_t addr);

#ifdef __cplusplus
}
#endif
