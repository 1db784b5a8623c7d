// SPI controller interface: synchronous and asynchronous (poll signal) transfers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t spi_operation_t;

#define SPI_OP_MODE_MASTER 0
#define SPI_OP_MODE_SLAVE BIT(0)
#define SPI_MODE_CPOL BIT(1)
#define SPI_MODE_CPHA BIT(2)
#define SPI_MODE_LOOP BIT(3)
#define SPI_TRANSFER_MSB 0
#define SPI_TRANSFER_LSB BIT(4)
#define SPI_WORD_SIZE_SHIFT 5
#define SPI_WORD_SIZE_MASK (0x3FU << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SET(x) ((x) << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SIZE_GET(operation) (((operation)&SPI_WORD_SIZE_MASK) >> SPI_WORD_SIZE_SHIFT)
#define SPI_LINES_SINGLE (0U << 11)
#define SPI_HOLD_ON_CS BIT(12)
#define SPI_LOCK_ON BIT(13)
#define SPI_CS_ACTIVE_HIGH BIT(14)

// A chip select on a GPIO line that the controller drives itself (port null: none).
struct spi_cs_control {
  struct gpio_dt_spec gpio;
  uint32_t delay;
};

struct spi_config {
  uint32_t frequency;
  spi_operation_t operation;
  uint16_t slave;
  struct spi_cs_control cs;
  uint16_t word_delay;
};

// A buffer with a null pointer skips its length: the fill byte 0x00 goes out, bytes in are dropped.
struct spi_buf {
  void *buf;
  size_t len;
};

struct spi_buf_set {
  const struct spi_buf *buffers;
  size_t count;
};

int spi_transceive(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                   const struct spi_buf_set *rx_bufs);
// Starts a transfer and returns at once (0, or a negative errno when it cannot start); the signal
// is raised with the transfer's result from the controller's interrupt when it has ended.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig);

static inline int spi_write(const struct device *dev, const struct spi_config *config,
                            const struct spi_buf_set *tx_bufs) {
  return spi_transceive(dev, config, tx_bufs, 0);
}
static inline int spi_read(const struct device *dev, const struct spi_config *config,
                           const struct spi_buf_set *rx_bufs) {
  return spi_transceive(dev, config, 0, rx_bufs);
}

#ifdef __cplusplus
}
#endif
