// The SD-card model.
// Image files of cards over 4 GiB are read and written at 64-bit offsets.
#define _FILE_OFFSET_BITS 64

#include <tw/sdcard_model.h>
#include <tw/gpio_model.h>

#include <cmdline.h>
#include <zephyr/sys/printk.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kBlock = 512;

// Only kCommand and kReadMulti let receive() collect command bytes. In the four write states each
// byte is taken as a token or as data, so a command sent there is not seen.
enum State {
  kCommand,    // waiting for a command
  kReadMulti,  // streaming blocks until CMD12
  kWriteToken, // CMD24: waiting for 0xFE
  kWriteData,  // CMD24: the block and its CRC
  kMultiToken, // CMD25: waiting for 0xFC or 0xFD
  kMultiData,  // CMD25: a block and its CRC
};

constexpr uint8_t R1_IDLE = 0x01;
constexpr uint8_t R1_ILLEGAL = 0x04;
constexpr uint8_t R1_CRC = 0x08;
constexpr uint8_t R1_ADDRESS = 0x20;
constexpr uint8_t R1_PARAMETER = 0x40;

// Bitwise CRC with polynomial x^7 + x^3 + 1. Bit 7 of crc holds the bit just shifted out and falls
// away at the next shift. The result carries the end bit in bit 0, as it goes over the wire: 40 00
// 00 00 00 (CMD0) gives 0x95.
uint8_t crc7(const uint8_t *data, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t d = data[i];
    for (int bit = 0; bit < 8; bit++) {
      crc = uint8_t(crc << 1);
      if ((d ^ crc) & 0x80) crc ^= 0x09;
      d = uint8_t(d << 1);
    }
  }
  return uint8_t((crc << 1) | 1);
}

// The cast holds only while base is the first member of tw_sdcard.
tw_sdcard *card_of(tw_spi_peripheral *p) {
  return reinterpret_cast<tw_sdcard *>(p);
}

// Appends to the reply queue that sd_exchange drains. A byte that does not fit is dropped
// silently, so out must hold the longest reply: CMD17 queues 2 bytes of R1, then 2 + 512 + 2 of
// block, 518 in all.
void put(tw_sdcard *c, uint8_t b) {
  if (c->out_len < sizeof c->out) c->out[c->out_len++] = b;
}

void put_r1(tw_sdcard *c, uint8_t r1) {
  put(c, 0xFF); // one byte of response time
  put(c, r1);
}

uint8_t idle_bit(const tw_sdcard *c) {
  return c->initialized ? 0 : R1_IDLE;
}

// The CSD register for the kind and capacity.
void build_csd(tw_sdcard *c, uint64_t sectors) {
  uint8_t *csd = c->csd;
  memset(csd, 0, sizeof c->csd);
  if (c->kind == TW_SDCARD_SDHC) {
    // Capacity counts in units of 1024 blocks and is rounded down, but to no less than one unit.
    // 16777216 sectors (8 GiB) make 16384 units, stored as 16383: bytes 7 to 9 become 00 3F FF.
    uint64_t c_size = sectors / 1024;
    if (c_size == 0) c_size = 1;
    if (c_size > 0x400000) c_size = 0x400000;
    c->sectors = uint32_t(c_size * 1024);
    c_size -= 1;
    csd[0] = 0x40;
    csd[5] = 0x59; // READ_BL_LEN 9
    csd[7] = uint8_t((c_size >> 16) & 0x3F);
    csd[8] = uint8_t(c_size >> 8);
    csd[9] = uint8_t(c_size);
  } else {
    // (C_SIZE + 1) << (C_SIZE_MULT + 2) blocks of 512 bytes.
    unsigned mult = 0;
    while (mult < 7 && (sectors >> (mult + 2)) > 4096) mult++;
    // mult is the smallest shift that brings the count down to 4096 units. For 65536 sectors (32
    // MiB) mult is 2 and units 4096, so C_SIZE is 4095. The largest card is 4096 << 9 blocks, 1
    // GiB; bigger sizes are cut to that.
    uint64_t units = sectors >> (mult + 2);
    if (units > 4096) units = 4096;
    if (units == 0) units = 1;
    // The card's size is what the CSD can express, not the size asked for, so that the range check
    // in block_of agrees with what the host computes.
    c->sectors = uint32_t(units << (mult + 2));
    uint32_t c_size = uint32_t(units - 1);
    csd[0] = 0x00;
    csd[5] = 0x59;
    csd[6] = uint8_t((c_size >> 10) & 0x03);
    csd[7] = uint8_t(c_size >> 2);
    csd[8] = uint8_t((c_size & 0x03) << 6);
    csd[9] = uint8_t((mult >> 1) & 0x03);
    csd[10] = uint8_t((mult & 1) << 7);
  }
  csd[15] = crc7(csd, 15);
}

// The block number of a read or write argument, or the R1 error bits.
uint8_t block_of(const tw_sdcard *c, uint32_t arg, uint32_t *block) {
  // SDHC cards are addressed by block, the others by byte: argument 1024 is block 1024 on SDHC but
  // block 2 on v1 and v2.
  if (c->kind == TW_SDCARD_SDHC) {
    *block = arg;
  } else {
    if (arg % kBlock) return R1_ADDRESS;
    *block = arg / kBlock;
  }
  return *block < c->sectors ? 0 : R1_PARAMETER;
}

// The bytes of the image in [at, at + n) that it holds: how many follow at.
uint32_t image_span(const tw_sdcard *c, uint64_t at, uint32_t n) {
  // This test comes first because the subtraction below is unsigned. With an image of 1000 bytes,
  // a block at 512 gets 488 bytes and one at 1024 gets none.
  if (at >= c->image_size) return 0;
  return c->image_size - at < n ? uint32_t(c->image_size - at) : n;
}

void queue_block(tw_sdcard *c, uint32_t block) {
  put(c, 0xFF);
  // An error token stands in place of the data: neither block nor CRC follows it.
  put(c, c->knobs.error_token ? 0x01 : 0xFE);
  if (c->knobs.error_token) return;
  // Zeroed first, so the part of a block that lies beyond the image reads as zeros.
  uint8_t bytes[kBlock] = {};
  uint64_t at = uint64_t(block) * kBlock;
  uint32_t n = image_span(c, at, kBlock);
  if (c->fd >= 0) {
    if (n > 0 && pread(c->fd, bytes, n, off_t(at)) != ssize_t(n)) printk("sdcard: cannot read block %u\n", block);
  } else if (n > 0) {
    memcpy(bytes, c->image + at, n);
  }
  for (uint8_t b : bytes) put(c, b);
  put(c, 0xFF);
  put(c, 0xFF);
}

// Stores a received block (data[0..511]) at block; false past the card's end or when the image
// file cannot take it.
bool store_block(tw_sdcard *c, uint32_t block) {
  if (block >= c->sectors) return false;
  uint64_t at = uint64_t(block) * kBlock;
  uint32_t n = image_span(c, at, kBlock);
  if (c->fd >= 0) {
    // Bytes past the image's end are discarded and still count as stored; a card declared larger
    // than its image accepts writes there.
    return n == 0 || pwrite(c->fd, c->data, n, off_t(at)) == ssize_t(n);
  }
  memcpy(c->image + at, c->data, n);
  return true;
}

void answer_write(tw_sdcard *c, bool stored) {
  // Data response tokens: 0x05 accepted, 0x0D write error. The busy bytes follow the token because
  // sd_exchange empties the queue before it counts busy down.
  put(c, (c->knobs.reject_block || !stored) ? 0x0D : 0x05);
  c->busy = c->knobs.write_busy_bytes;
}

void command(tw_sdcard *c) {
  uint8_t index = c->cmd[0] & 0x3F;
  uint32_t arg = (uint32_t(c->cmd[1]) << 24) | (uint32_t(c->cmd[2]) << 16) | (uint32_t(c->cmd[3]) << 8) | c->cmd[4];
  // Logged before any check, so commands that are refused or ignored are counted too. Once the log
  // is full, later commands are not recorded.
  if (c->log_len < sizeof c->log / sizeof c->log[0]) c->log[c->log_len++] = {index, arg};
  // The CMD55 prefix holds for one command only. It is used up here even if that command then
  // fails its CRC.
  bool app = c->app_cmd;
  c->app_cmd = false;
  if (crc7(c->cmd, 5) != c->cmd[5]) {
    put_r1(c, uint8_t(R1_CRC | idle_bit(c)));
    return;
  }
  if (index == 0) {
    c->spi_mode = true;
    c->initialized = false;
    c->acmd41_polls = 0;
    c->stuck = false;
    c->state = kCommand;
    put_r1(c, R1_IDLE);
    return;
  }
  // Until a valid CMD0 has arrived the card gives no answer to other commands, apart from the CRC
  // error above.
  if (!c->spi_mode) return;
  if (c->state == kReadMulti && index != 12) return; // a streaming card only listens for CMD12
  // Before initialization ends, only CMD8, CMD55, CMD58 and ACMD41 are let through; CMD0 was
  // handled above.
  if (!c->initialized && index != 8 && index != 55 && index != 58 && !(app && index == 41)) {
    put_r1(c, uint8_t(R1_ILLEGAL | R1_IDLE));
    return;
  }
  uint32_t block = 0;
  uint8_t err;
  switch (index) {
    case 8:
      if (c->kind == TW_SDCARD_V1) {
        put_r1(c, uint8_t(R1_ILLEGAL | idle_bit(c)));
      } else {
        put_r1(c, idle_bit(c));
        put(c, 0x00);
        put(c, 0x00);
        // Echoes the voltage nibble and the check pattern: argument 0x1AA returns 00 00 01 AA.
        put(c, uint8_t((arg >> 8) & 0x0F));
        put(c, uint8_t(arg));
      }
      return;
    case 55:
      c->app_cmd = true;
      put_r1(c, idle_bit(c));
      return;
    case 41:
      if (!app) break;
      c->acmd41_polls++;
      // The first poll always answers idle, so the host has to loop. An SDHC card stays idle until
      // a poll also carries bit 30, the host's statement that it supports high capacity.
      if (!c->knobs.acmd41_busy && c->acmd41_polls >= 2 && (c->kind != TW_SDCARD_SDHC || (arg & 0x40000000)))
        c->initialized = true;
      put_r1(c, idle_bit(c));
      return;
    case 58:
      put_r1(c, idle_bit(c));
      // The top bit reports power-up done, the next one block addressing. The latter shows only
      // after initialization, so a host must read it after ACMD41 succeeds.
      put(c, uint8_t((c->initialized ? 0x80 : 0) | (c->initialized && c->kind == TW_SDCARD_SDHC ? 0x40 : 0)));
      put(c, 0xFF);
      put(c, 0x80);
      put(c, 0x00);
      return;
    case 9:
      put_r1(c, 0);
      put(c, 0xFF);
      put(c, 0xFE);
      for (uint8_t b : c->csd) put(c, b);
      put(c, 0xFF);
      put(c, 0xFF);
      return;
    case 16: put_r1(c, (c->kind == TW_SDCARD_SDHC || arg == kBlock) ? 0 : R1_PARAMETER); return;
    case 17:
      if ((err = block_of(c, arg, &block)) != 0) {
        put_r1(c, err);
        return;
      }
      put_r1(c, 0);
      queue_block(c, block);
      return;
    case 18:
      if ((err = block_of(c, arg, &block)) != 0) {
        put_r1(c, err);
        return;
      }
      put_r1(c, 0);
      // No data is queued here: sd_exchange fetches each block when the queue runs empty, so R1
      // goes out first.
      c->block = block;
      c->state = kReadMulti;
      return;
    case 12:
      if (c->state != kReadMulti) break;
      // Throws away the rest of the block being streamed, so that R1 is the next thing the host
      // reads.
      c->out_len = c->out_pos = 0;
      c->state = kCommand;
      if (c->knobs.stuck_cmd12) {
        // No R1 is queued; sd_exchange sends 0x04 whenever nothing else is pending, until CMD0 or
        // a power cycle clears the flag.
        c->stuck = true;
        return;
      }
      put_r1(c, 0);
      return;
    case 24:
    case 25:
      if ((err = block_of(c, arg, &block)) != 0) {
        put_r1(c, err);
        return;
      }
      put_r1(c, 0);
      c->block = block;
      c->state = index == 24 ? kWriteToken : kMultiToken;
      return;
    default: break;
  }
  // Reached by unknown commands, CMD41 without its CMD55 prefix, and CMD12 when no read is
  // streaming.
  put_r1(c, uint8_t(R1_ILLEGAL | idle_bit(c)));
}

// Takes one byte from the host while the card is selected.
void receive(tw_sdcard *c, uint8_t mosi) {
  switch (c->state) {
    case kWriteToken:
    case kMultiToken:
      // Each write kind accepts only its own start token; other bytes, such as 0xFF fill, are
      // skipped.
      if (mosi == 0xFE && c->state == kWriteToken) {
        c->state = kWriteData;
        c->data_len = 0;
      } else if (mosi == 0xFC && c->state == kMultiToken) {
        c->state = kMultiData;
        c->data_len = 0;
      } else if (mosi == 0xFD && c->state == kMultiToken) {
        c->state = kCommand;
        put(c, 0xFF);
        // At least one busy byte follows the stop token, even when the knob is 0.
        c->busy = c->knobs.write_busy_bytes > 0 ? c->knobs.write_busy_bytes : 1;
      }
      return;
    case kWriteData:
    case kMultiData:
      c->data[c->data_len++] = mosi;
      if (c->data_len == sizeof c->data) {
        // A rejected block never reaches the image, yet the block number still advances, and a
        // multi-block write goes on waiting for a token.
        bool stored = !c->knobs.reject_block && store_block(c, c->block);
        answer_write(c, stored);
        c->block++;
        c->state = c->state == kWriteData ? kCommand : kMultiToken;
      }
      return;
    default: break;
  }
  // A command starts with the bits 01, which skips 0xFF fill. The five bytes after it are taken
  // whatever they hold.
  if (c->cmd_len == 0 && (mosi & 0xC0) != 0x40) return;
  c->cmd[c->cmd_len++] = mosi;
  if (c->cmd_len == 6) {
    c->cmd_len = 0;
    command(c);
  }
}

uint8_t sd_exchange(tw_spi_peripheral *p, uint8_t mosi) {
  tw_sdcard *c = card_of(p);
  // Chip select is sampled only as bytes are exchanged, so a pulse with no byte clocked during it
  // goes unnoticed.
  bool selected = tw_gpio_level(c->cs_port, c->cs_pin) == 0;
  if (!selected) {
    if (c->selected) {
      // Deselecting drops a half-received command and unread output, but state and busy survive
      // it.
      c->selected = false;
      c->cmd_len = 0;
      c->out_len = c->out_pos = 0;
    }
    if (!c->spi_mode && c->clocks < 1000) c->clocks += 8;
    return 0xFF;
  }
  c->selected = true;
  // The card needs 74 clocks while deselected before it listens: nine bytes give 72, too few, and
  // ten give 80.
  if (c->knobs.no_card || (!c->spi_mode && c->clocks < 74)) return 0xFF;
  uint8_t miso;
  if (c->out_pos < c->out_len) {
    miso = c->out[c->out_pos++];
    if (c->out_pos == c->out_len) c->out_pos = c->out_len = 0;
  } else if (c->busy > 0) {
    c->busy--;
    miso = 0x00;
  } else if (c->stuck) {
    miso = 0x04;
  } else if (c->state == kReadMulti) {
    if (c->block < c->sectors) {
      queue_block(c, c->block++);
      miso = c->out[c->out_pos++];
    } else {
      // Past the last block the stream falls silent, but the state stays kReadMulti until CMD12 or
      // CMD0.
      miso = 0xFF;
    }
  } else {
    miso = 0xFF;
  }
  // Runs after miso is chosen, as both directions shift at once: a reply can start no earlier than
  // the next byte.
  receive(c, mosi);
  return miso;
}

constexpr tw_spi_peripheral_ops sd_ops = {nullptr, sd_exchange, nullptr};

void setup(tw_sdcard *c, enum tw_sdcard_kind kind, uint8_t *image, uint64_t size, uint64_t declared_sectors,
           const device *cs_port, gpio_pin_t cs_pin) {
  // This also clears knobs, log and descriptor, so set knobs afterwards and close a card opened
  // from a file before setting it up again.
  memset(c, 0, sizeof *c);
  c->base.ops = &sd_ops;
  c->cs_port = cs_port;
  c->cs_pin = cs_pin;
  c->kind = kind;
  c->image = image;
  c->image_size = size;
  c->fd = -1;
  build_csd(c, declared_sectors ? declared_sectors : size / kBlock);
}

const char *option_image_;         // across runs: set once from the command line
const char *option_kind_ = "sdhc"; // across runs: set once from the command line
tw_sdcard option_card_;            // across runs: the card the command line asks for

// Across runs: registered once with the command line.
args_struct_t sd_args_[] = {
    {false, false, false, "sd-image", "file", 's', &option_image_, nullptr,
     "Image file of the SD card on the test board's SPI bus (chip select SD_CS)"},
    {false, false, false, "sd-kind", "kind", 's', &option_kind_, nullptr,
     "Kind of that card: v1, v2 (standard capacity) or sdhc. Default: sdhc"},
    ARG_TABLE_ENDMARKER,
};

} // namespace

extern "C" {

// The image stays the caller's and must outlive the card's use; tw_sdcard_close only forgets the
// pointer. Zero declared_sectors derives the capacity from size.
int tw_sdcard_init_memory(tw_sdcard *card, enum tw_sdcard_kind kind, uint8_t *image, uint64_t size,
                          uint64_t declared_sectors, const device *cs_port, gpio_pin_t cs_pin) {
  if (!card || (kind != TW_SDCARD_V1 && kind != TW_SDCARD_V2 && kind != TW_SDCARD_SDHC)) return -EINVAL;
  setup(card, kind, image, size, declared_sectors, cs_port, cs_pin);
  return 0;
}

int tw_sdcard_open_file(tw_sdcard *card, enum tw_sdcard_kind kind, const char *path, const device *cs_port,
                        gpio_pin_t cs_pin) {
  if (!card || (kind != TW_SDCARD_V1 && kind != TW_SDCARD_V2 && kind != TW_SDCARD_SDHC)) return -EINVAL;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved before printk, which may change errno.
    int err = errno;
    printk("sdcard: cannot open %s: %s\n", path, strerror(err));
    return -err;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kBlock)) {
    printk("sdcard: %s is not an image of at least one block\n", path);
    close(fd);
    return -EINVAL;
  }
  setup(card, kind, nullptr, uint64_t(st.st_size), 0, cs_port, cs_pin);
  // Must follow setup, which sets fd to -1.
  card->fd = fd;
  return 0;
}

// Returns the protocol to its power-on state, so the 74 clocks and CMD0 are needed again. Image,
// capacity, knobs and command log are kept.
void tw_sdcard_power_cycle(tw_sdcard *c) {
  c->clocks = 0;
  c->spi_mode = c->selected = c->initialized = c->app_cmd = c->stuck = false;
  c->acmd41_polls = 0;
  c->cmd_len = 0;
  c->state = kCommand;
  c->busy = 0;
  c->out_pos = c->out_len = 0;
}

void tw_sdcard_close(tw_sdcard *c) {
  if (c->fd >= 0) {
    close(c->fd);
    c->fd = -1;
  }
  c->image = nullptr;
  c->image_size = 0;
}

uint32_t tw_sdcard_count(const tw_sdcard *c, uint8_t index) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < c->log_len; i++) n += c->log[i].index == index;
  return n;
}

void tw_sdcard_register_options(void) {
  native_add_command_line_opts(sd_args_);
}

// Returns null when no image was given. An unknown kind or an image that cannot be opened ends the
// process.
tw_sdcard *tw_sdcard_from_options(const device *cs_port, gpio_pin_t cs_pin) {
  if (!option_image_) return nullptr;
  enum tw_sdcard_kind kind;
  if (!strcmp(option_kind_, "v1")) {
    kind = TW_SDCARD_V1;
  } else if (!strcmp(option_kind_, "v2")) {
    kind = TW_SDCARD_V2;
  } else if (!strcmp(option_kind_, "sdhc")) {
    kind = TW_SDCARD_SDHC;
  } else {
    printk("sdcard: unknown kind '%s' (v1, v2 or sdhc)\n", option_kind_);
    exit(1);
  }
  if (tw_sdcard_open_file(&option_card_, kind, option_image_, cs_port, cs_pin) != 0) exit(1);
  return &option_card_;
}

} // extern "C"
