// An SD memory card in SPI mode, as a peripheral of an SPI controller model. The card takes part
// in every transfer and watches its own chip-select line: clocks with chip select high count
// towards the 74 that enter SPI mode, bytes with it low speak the protocol. Commands CMD0, 8, 9,
// 12, 16, 17, 18, 24, 25, 55, 58 and ACMD41; R1, R3 and R7 answers; start tokens 0xFE (read,
// single write) and 0xFC (multi-block write), stop token 0xFD, data responses and busy bytes.
// Every command's CRC7 is checked: a bad one is answered with the CRC-error bit (0x08).
//
// Kinds: v1 (CMD8 is illegal; byte addresses; CSD 1.0), v2 standard capacity (byte addresses,
// CSD 1.0) and SDHC (block addresses, CCS set in the OCR, CSD 2.0). A byte address that is not a
// multiple of 512 is answered with the address-error bit (0x20), a block past the card's end with
// the parameter-error bit (0x40); a multi-block write that runs past the end gets a write-error
// data response. The capacity is the image size rounded down to what the kind's CSD can say, or
// a declared capacity larger than the image (sectors past the image read as zeros, writes to them
// are dropped).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <tw/spi_model.h>
#include <zephyr/drivers/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum tw_sdcard_kind { TW_SDCARD_V1 = 1, TW_SDCARD_V2 = 2, TW_SDCARD_SDHC = 3 };

// Faults a test can give the card.
struct tw_sdcard_knobs {
  bool no_card;              // nothing answers: MISO stays 0xFF
  bool acmd41_busy;          // ACMD41 answers "idle" for ever
  uint32_t write_busy_bytes; // busy bytes (0x00) after each written block and after the stop token
  bool error_token;          // read blocks start with the data error token 0x01 instead of 0xFE
  bool reject_block;         // written blocks are answered with the write-error data response 0x0D
  bool stuck_cmd12;          // CMD12 is answered with 0x04 bytes for ever (until the next CMD0)
};

struct tw_sdcard_command {
  uint8_t index;
  uint32_t arg;
};

struct tw_sdcard {
  struct tw_spi_peripheral base;
  const struct device *cs_port;
  gpio_pin_t cs_pin;
  enum tw_sdcard_kind kind;
  struct tw_sdcard_knobs knobs;
  uint8_t *image; // the image in memory, null for a file
  uint64_t image_size;
  int fd;           // the image file, -1 for memory
  uint32_t sectors; // capacity
  uint8_t csd[16];
  // Protocol state.
  uint32_t clocks; // clocks seen with chip select high before SPI mode
  bool spi_mode;
  bool selected;
  bool initialized;
  bool app_cmd;
  uint32_t acmd41_polls;
  uint8_t cmd[6];
  uint8_t cmd_len;
  int state;
  uint32_t block; // next block of a multi-block read or write
  uint8_t data[514];
  uint32_t data_len;
  uint32_t busy;
  bool stuck;
  uint8_t out[600];
  uint32_t out_pos, out_len;
  // Every command received, oldest first (the first 256).
  struct tw_sdcard_command log[256];
  uint32_t log_len;
};

// A card over an image in memory, or over an image file of any size (each write reaches it). The
// chip-select line is (cs_port, cs_pin), low active. declared_sectors 0: capacity from the image.
// 0, or a negative errno.
int tw_sdcard_init_memory(struct tw_sdcard *card, enum tw_sdcard_kind kind, uint8_t *image, uint64_t size,
                          uint64_t declared_sectors, const struct device *cs_port, gpio_pin_t cs_pin);
int tw_sdcard_open_file(struct tw_sdcard *card, enum tw_sdcard_kind kind, const char *path,
                        const struct device *cs_port, gpio_pin_t cs_pin);
// Back to the state of a card just inserted (knobs and log kept).
void tw_sdcard_power_cycle(struct tw_sdcard *card);
void tw_sdcard_close(struct tw_sdcard *card);
// The number of logged commands with this index.
uint32_t tw_sdcard_count(const struct tw_sdcard *card, uint8_t index);

// The command-line options --sd-image=FILE and --sd-kind=v1|v2|sdhc, and the card they describe
// on a chip-select line (null when no image was given; exits with a message on a bad one).
void tw_sdcard_register_options(void);
struct tw_sdcard *tw_sdcard_from_options(const struct device *cs_port, gpio_pin_t cs_pin);

#ifdef __cplusplus
}
#endif
