// I2C controller interface: message transfers and the write, read and write-then-read helpers.
// A device that does not acknowledge its address or a byte gives -EIO.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zephyr/device.h>
#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

#define I2C_SPEED_STANDARD 0x1U
#define I2C_SPEED_FAST 0x2U
#define I2C_SPEED_FAST_PLUS 0x3U
#define I2C_SPEED_SHIFT 1U
#define I2C_SPEED_MASK (0x7U << I2C_SPEED_SHIFT)
// The speed sits in bits 1 to 3: I2C_SPEED_FAST gives 0x2 << 1 = 0x4, and with I2C_MODE_CONTROLLER
// the whole configuration is 0x14.
#define I2C_SPEED_SET(speed) (((speed) << I2C_SPEED_SHIFT) & I2C_SPEED_MASK)
#define I2C_SPEED_GET(cfg) (((cfg)&I2C_SPEED_MASK) >> I2C_SPEED_SHIFT)
#define I2C_ADDR_10_BITS BIT(0)
#define I2C_MODE_CONTROLLER BIT(4)

// Zero, so a write is recognised by the absence of I2C_MSG_READ under I2C_MSG_RW_MASK.
#define I2C_MSG_WRITE (0U << 0)
#define I2C_MSG_READ BIT(0)
#define I2C_MSG_RW_MASK BIT(0)
#define I2C_MSG_STOP BIT(1)
#define I2C_MSG_RESTART BIT(2)
#define I2C_MSG_ADDR_10_BITS BIT(3)

struct i2c_msg {
  // The source of a write or the destination of a read, depending on flags.
  uint8_t *buf;
  uint32_t len;
  uint8_t flags;
};

int i2c_configure(const struct device *dev, uint32_t dev_config);
int i2c_get_config(const struct device *dev, uint32_t *dev_config);
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
int i2c_write(const struct device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr);
int i2c_read(const struct device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr);
int i2c_write_read(const struct device *dev, uint16_t addr, const void *write_buf, size_t num_write, void *read_buf,
                   size_t num_read);

static inline int i2c_reg_read_byte(const struct device *dev, uint16_t addr, uint8_t reg, uint8_t *value) {
  return i2c_write_read(dev, addr, &reg, 1, value, 1);
}
static inline int i2c_reg_write_byte(const struct device *dev, uint16_t addr, uint8_t reg, uint8_t value) {
  // Register number and value go out in one write, register first, so that the device takes the
  // second byte as that register's content.
  uint8_t buf[2] = {reg, value};
  return i2c_write(dev, buf, 2, addr);
}
// The register number is sent once, so reading n successive registers relies on the device
// advancing its register address after each byte.
static inline int i2c_burst_read(const struct device *dev, uint16_t addr, uint8_t start, uint8_t *buf, uint32_t n) {
  return i2c_write_read(dev, addr, &start, 1, buf, n);
}

#ifdef __cplusplus
}
#endif
