// The SD card protocol in SPI mode: wake-up and identification, then 512-byte sectors read with
// CMD17/CMD18 and written in CMD25 streams that continue across calls.
#include "shared-bindings/sdcardio/SDCard.h"

#include <array>
#include <cerrno>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/time/__init__.h"
#include "shared-bindings/util.h"
#include "supervisor/port.h"
#include "supervisor/shared/run.h"
#include "supervisor/shared/tick.h"

namespace {

// The bus is moved in sectors of this size whatever the card's own block length: CMD16 sets it
// during start-up, and `ones` has the same length, so it also bounds each chunk sent by the
// helpers below.
constexpr uint32_t BLOCK_SIZE = 512;
// Cards must be identified at 100 to 400 kHz; the caller's rate replaces this one after init_card
// has succeeded.
constexpr uint32_t INIT_BAUDRATE = 250000;
constexpr uint32_t LOCK_TIMEOUT_MS = 250;
constexpr uint32_t READY_TIMEOUT_MS = 300;
constexpr uint32_t CMD_TIMEOUT_MS = 500;
// Starts each block the card sends (CMD9, CMD17, CMD18). Blocks sent to the card in a CMD25 stream
// start with 0xFC instead, and 0xFD ends that stream.
constexpr uint8_t TOKEN_DATA = 0xFE;
constexpr uint8_t TOKEN_CMD25 = 0xFC;
constexpr uint8_t TOKEN_STOP_TRAN = 0xFD;

constexpr std::array<uint8_t, BLOCK_SIZE> make_ones() {
    std::array<uint8_t, BLOCK_SIZE> a{};
    for (auto &b : a) {
        b = 0xFF;
    }
    return a;
}
// What the host sends while it only listens: every wait reads through it, so that no wait
// allocates (one runs in the finaliser that closes a write stream).
constexpr std::array<uint8_t, BLOCK_SIZE> ones = make_ones();

bool spi_write(sdcardio_sdcard_obj_t *self, const uint8_t *data, size_t len) {
    return common_hal_busio_spi_write(self->bus, data, len);
}

// SPI clocks a byte in for each byte out, so a read sends 0xFF throughout. The length is split to
// stay inside `ones`: 1300 bytes go as 512, 512 and 276. The first failed transfer ends the read,
// leaving the rest of data untouched.
bool spi_read(sdcardio_sdcard_obj_t *self, uint8_t *data, size_t len) {
    for (size_t done = 0; done < len;) {
        size_t n = len - done < BLOCK_SIZE ? len - done : BLOCK_SIZE;
        if (!common_hal_busio_spi_transfer(self->bus, ones.data(), data + done, n)) {
            return false;
        }
        done += n;
    }
    return true;
}

// Raises chip select first, so the card sees these clocks while deselected and takes none of the
// bytes as a command.
void clock_card(sdcardio_sdcard_obj_t *self, size_t bytes) {
    digitalinout_set_value(self->cs, true);
    for (size_t done = 0; done < bytes;) {
        size_t n = bytes - done < BLOCK_SIZE ? bytes - done : BLOCK_SIZE;
        spi_write(self, ones.data(), n);
        done += n;
    }
}

// On true the bus is locked and the card selected, and the caller must end with
// extraclock_and_unlock_bus on every path. On false nothing is held: a deinitialised card, a lock
// not obtained within 250 ms, or no interpreter run for a card that is not a persistent mount.
bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        return false;
    }
    if (!common_hal_busio_spi_wait_for_lock(self->bus, LOCK_TIMEOUT_MS)) {
        return false;
    }
    if (!vm_is_running() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    // Set on each lock because other users of the bus may have left it at another rate or mode.
    common_hal_busio_spi_configure(self->bus, static_cast<uint32_t>(self->baudrate), 0, 0, 8);
    digitalinout_set_value(self->cs, false);
    return true;
}

void lock_bus_or_throw(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        ko_raise_OSError(EAGAIN);
    }
}

// A card lets go of its data line only after it sees clocks with chip select high, so one byte is
// clocked before another device may use the bus.
void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    clock_card(self, 1);
    common_hal_busio_spi_unlock(self->bus);
}

// Polynomial x^7 + x^3 + 1, fed from the top bit. The result is shifted up to make room for the
// end bit, which is 1: CMD0 with argument 0 (40 00 00 00 00) gives 0x4A, sent as 0x95.
uint8_t CRC7(const uint8_t *data, uint8_t n) {
    uint8_t crc = 0;
    for (uint8_t i = 0; i < n; ++i) {
        uint8_t d = data[i];
        for (int j = 0; j < 8; ++j) {
            crc = static_cast<uint8_t>(crc << 1);
            if ((d ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            d = static_cast<uint8_t>(d << 1);
        }
    }
    return static_cast<uint8_t>((crc << 1) | 1);
}

// The first byte b for which ((b & mask) == response) differs from not_match, or -1 when the
// time runs out first.
int32_t wait_for_masked_response(sdcardio_sdcard_obj_t *self, uint8_t mask, uint8_t response, bool not_match,
                                 uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    while (supervisor_ticks_ms64() < deadline) {
        uint8_t b;
        // A failed transfer counts as no answer, and the wait goes on until the deadline. Returned
        // bytes lie in 0 to 255, so even 0xFF stays distinct from -1.
        if (spi_read(self, &b, 1) && (((b & mask) == response) != not_match)) {
            return b;
        }
    }
    return -1;
}

bool wait_for_response(sdcardio_sdcard_obj_t *self, uint8_t response) {
    return wait_for_masked_response(self, 0xFF, response, false, CMD_TIMEOUT_MS) != -1;
}

// A busy card holds its data line low, so a byte of 0xFF means it can take the next command or
// block.
bool wait_for_ready(sdcardio_sdcard_obj_t *self) {
    return wait_for_masked_response(self, 0xFF, 0xFF, false, READY_TIMEOUT_MS) != -1;
}

int cmd_nodata(sdcardio_sdcard_obj_t *self, uint8_t cmd, uint8_t response) {
    uint8_t frame[2] = {cmd, 0xFF};
    spi_write(self, frame, sizeof frame);
    return wait_for_response(self, response) ? 0 : -EIO;
}

int exit_cmd25(sdcardio_sdcard_obj_t *self) {
    if (self->in_cmd25) {
        // Cleared before the token goes out, so a card that fails to answer is not sent a second
        // stop token by the next command.
        self->in_cmd25 = false;
        return cmd_nodata(self, TOKEN_STOP_TRAN, 0x00);
    }
    return 0;
}

// Returns the card's status byte, 0x00 to 0x7F, or a negative errno. A positive value is therefore
// an answer with error or idle bits set, and callers that need success must compare with 0.
// Without response_buf it returns right after the status byte, whatever data_block says. The bus
// must be locked and the card selected.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t cmd, uint32_t arg, uint8_t *response_buf, size_t response_len,
        bool data_block, bool wait) {
    // An open write stream takes no commands, so it is closed first. This is what lets reads and
    // non-adjacent writes follow a write without a sync.
    int r = exit_cmd25(self);
    if (r < 0) {
        return r;
    }
    uint8_t frame[6] = {static_cast<uint8_t>(0x40 | cmd), static_cast<uint8_t>(arg >> 24),
                        static_cast<uint8_t>(arg >> 16),  static_cast<uint8_t>(arg >> 8),
                        static_cast<uint8_t>(arg),        0};
    frame[5] = CRC7(frame, 5);
    if (wait && !wait_for_ready(self)) {
        return -ETIMEDOUT;
    }
    spi_write(self, frame, sizeof frame);
    // A status byte has its top bit clear, which tells it from the 0xFF bytes a card sends before
    // it answers.
    int32_t response = wait_for_masked_response(self, 0x80, 0x00, false, CMD_TIMEOUT_MS);
    if (response == -1) {
        return -EIO;
    }
    if (response_buf == nullptr) {
        return response;
    }
    if (data_block && !wait_for_response(self, TOKEN_DATA)) {
        return -EIO;
    }
    if (!spi_read(self, response_buf, response_len)) {
        return -EIO;
    }
    if (data_block) {
        // The two CRC bytes follow the data on the wire and must be clocked out, or the next
        // exchange would start in the middle of them.
        uint8_t crc[2];
        if (!spi_read(self, crc, sizeof crc)) {
            return -EIO;
        }
    }
    return response;
}

int block_cmd(sdcardio_sdcard_obj_t *self, uint8_t cmd_, uint32_t block, uint8_t *response_buf, size_t response_len) {
    // Sector 3 becomes address 1536 on a byte-addressed card (cdv 512) and stays 3 on a
    // block-addressed one (cdv 1).
    return cmd(self, cmd_, block * static_cast<uint32_t>(self->cdv), response_buf, response_len, true, true);
}

ko_rom_error_text_t init_card_v1(sdcardio_sdcard_obj_t *self) {
    uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
    while (supervisor_ticks_ms64() < deadline) {
        // CMD55 marks the next command as an application command, so the pair is repeated in each
        // round. ACMD41 answers 0x01 while the card is still starting and 0 once it is ready.
        cmd(self, 55, 0, nullptr, 0, false, true);
        if (cmd(self, 41, 0, nullptr, 0, false, true) == 0) {
            return nullptr;
        }
    }
    return KO_ERROR_TEXT("timeout waiting for v1 card");
}

ko_rom_error_text_t init_card_v2(sdcardio_sdcard_obj_t *self) {
    uint8_t ocr[4];
    uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
    while (supervisor_ticks_ms64() < deadline) {
        common_hal_time_delay_ms(50);
        cmd(self, 58, 0, ocr, sizeof ocr, false, true);
        cmd(self, 55, 0, nullptr, 0, false, true);
        // Bit 30 tells the card that the host handles high capacity; without it a high-capacity
        // card would not leave the idle state.
        if (cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0) {
            // The capacity bit is valid only after power-up has finished, so the register is read
            // again here. When it is set, the card counts addresses in blocks.
            cmd(self, 58, 0, ocr, sizeof ocr, false, true);
            if (ocr[0] & 0x40) {
                self->cdv = 1;
            }
            return nullptr;
        }
    }
    return KO_ERROR_TEXT("timeout waiting for v2 card");
}

ko_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    // Ten bytes are 80 clocks, above the 74 a card needs with chip select high before its first
    // command.
    clock_card(self, 10);
    digitalinout_set_value(self->cs, false);
    // Must come before the first cmd(), which tests the flag and would otherwise send a stop token
    // to a card that has no stream open.
    self->in_cmd25 = false;
    bool idle = false;
    // CMD0 with the card selected switches it to SPI mode, and 0x01 means idle. A card may miss
    // the first tries. Each round waits at most 300 ms for ready and 500 ms for the answer, so
    // five failures take about 4 s at worst.
    for (int i = 0; i < 5 && !idle; ++i) {
        wait_for_ready(self);
        idle = cmd(self, 0, 0, nullptr, 0, false, false) == 0x01;
    }
    if (!idle) {
        return KO_ERROR_TEXT("no SD card");
    }
    uint8_t rb7[4];
    // Version 2 cards know CMD8 and answer 0x01. Older ones answer 0x05, idle plus illegal
    // command; the four further bytes are read in that case too.
    int response = cmd(self, 8, 0x1AA, rb7, sizeof rb7, false, true);
    ko_rom_error_text_t result;
    if (response == 0x01) {
        result = init_card_v2(self);
    } else if (response == 0x05) {
        result = init_card_v1(self);
    } else {
        return KO_ERROR_TEXT("couldn't determine SD card version");
    }
    if (result != nullptr) {
        return result;
    }
    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof csd, true, true) != 0) {
        return KO_ERROR_TEXT("no response from SD card");
    }
    int csd_version = (csd[0] & 0xC0) >> 6;
    if (csd_version > 1) {
        return KO_ERROR_TEXT("SD card CSD format not supported");
    }
    if (csd_version == 1) {
        // All 22 bits of C_SIZE: cards over 32 GiB set the six high ones.
        uint32_t c_size = (static_cast<uint32_t>(csd[7] & 0x3F) << 16) | (static_cast<uint32_t>(csd[8]) << 8) | csd[9];
        // C_SIZE counts units of 512 KiB, less one, and each unit is 1024 sectors: 15159 gives
        // 15160 * 1024 = 15523840 sectors.
        self->sectors = (c_size + 1) * 1024;
    } else {
        uint32_t block_length = 1u << (csd[5] & 0x0F);
        uint32_t c_size =
            (static_cast<uint32_t>(csd[6] & 0x03) << 10) | (static_cast<uint32_t>(csd[7]) << 2) | (csd[8] >> 6);
        uint32_t mult = 1u << ((((csd[9] & 0x03) << 1) | (csd[10] >> 7)) + 2);
        // Capacity is (C_SIZE + 1) * multiplier blocks, converted to 512-byte sectors. With
        // 1024-byte blocks, a multiplier of 512 and C_SIZE 4095 this is 2 * 512 * 4096 = 4194304
        // sectors, or 2 GiB.
        self->sectors = (block_length >> 9) * mult * (c_size + 1);
    }
    // A byte-addressed card may start with a longer block, such as 1024 bytes, while the transfers
    // here count on 512.
    if (cmd(self, 16, BLOCK_SIZE, nullptr, 0, false, true) != 0) {
        return KO_ERROR_TEXT("can't set 512 block size");
    }
    return nullptr;
}

int readinto(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t size) {
    if (!wait_for_response(self, TOKEN_DATA)) {
        return -EIO;
    }
    spi_read(self, buf, size);
    uint8_t checksum[2];
    spi_read(self, checksum, sizeof checksum);
    return 0;
}

int _write(sdcardio_sdcard_obj_t *self, uint8_t token, const uint8_t *buf, size_t size) {
    if (!wait_for_ready(self)) {
        return -ETIMEDOUT;
    }
    spi_write(self, &token, 1);
    spi_write(self, buf, size);
    // Two filler bytes take the place of the block's CRC.
    spi_write(self, ones.data(), 2);
    uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
    bool accepted = false;
    while (!accepted && supervisor_ticks_ms64() < deadline) {
        uint8_t b;
        // The data response has the form xxx0sss1, so 0xFF and 0x00 are passed over. Status 010
        // means accepted: 0xE5 & 0x1F is 0x05, whereas 0x0B (CRC error) and 0x0D (write error) end
        // in -EIO.
        if (spi_read(self, &b, 1) && (b & 0x11) == 0x01) {
            if ((b & 0x1F) != 0x05) {
                return -EIO;
            }
            accepted = true;
        }
    }
    if (!accepted) {
        return -EIO;
    }
    // The card holds the line at 0x00 while it programs the block; the first other byte ends the
    // wait.
    if (wait_for_masked_response(self, 0xFF, 0x00, true, CMD_TIMEOUT_MS) == -1) {
        return -EIO;
    }
    return 0;
}

// A pin object that the caller supplied is left as it is, and just the reference to it is dropped.
void release_cs(sdcardio_sdcard_obj_t *self) {
    if (self->own_cs) {
        digitalinout_deinit(self->cs);
        tarnwick_free_obj(self->cs);
        self->own_cs = false;
    }
    self->cs = KO_OBJ_NULL;
}

}  // namespace

// A card that fails to start is reported by the returned text, with the object already marked
// deinitialised. A bus that cannot be locked raises OSError instead.
ko_rom_error_text_t sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, ko_obj_t cs,
                                              int baudrate, bool persistent_mount) {
    self->persistent_mount = persistent_mount;
    // A card object outside the collected heap would not keep a chip-select object on that heap
    // alive, so the latter is then allocated from the port.
    bool use_port_allocation = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    self->cs = digitalinout_protocol_from_pin(cs, KO_QSTR_cs, false, use_port_allocation, &self->own_cs);
    self->bus = bus;
    digitalinout_switch_to_output(self->cs, true, DRIVE_MODE_PUSH_PULL);
    self->cdv = 512;
    self->sectors = 0;
    self->baudrate = INIT_BAUDRATE;
    lock_bus_or_throw(self);
    ko_rom_error_text_t result = init_card(self);
    extraclock_and_unlock_bus(self);
    if (result != nullptr) {
        release_cs(self);
        common_hal_sdcardio_sdcard_mark_deinit(self);
        return result;
    }
    self->baudrate = baudrate;
    return nullptr;
}

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, ko_obj_t cs,
                                          int baudrate) {
    ko_rom_error_text_t result = sdcardio_sdcard_construct(self, bus, cs, baudrate, false);
    if (result != nullptr) {
        ko_raise_OSError_msg(result);
    }
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) {
    return self->bus == nullptr || common_hal_busio_spi_deinited(self->bus);
}

void common_hal_sdcardio_sdcard_mark_deinit(sdcardio_sdcard_obj_t *self) {
    self->bus = nullptr;
}

void common_hal_sdcardio_check_for_deinit(sdcardio_sdcard_obj_t *self) {
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        raise_deinited_error();
    }
}

// Ends the open write stream, if there is one. A negative result means the bus was not available
// or the card did not answer the stop token.
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        return -ETIMEDOUT;
    }
    int r = exit_cmd25(self);
    extraclock_and_unlock_bus(self);
    return r;
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        return;
    }
    // Must run while bus and cs are still set, since the stop token travels over them.
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    release_cs(self);
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) {
    common_hal_sdcardio_check_for_deinit(self);
    return self->sectors;
}

static void check_whole_blocks(const ko_buffer_info_t *buf) {
    if (buf->len % BLOCK_SIZE != 0) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("Buffer must be a multiple of %d bytes"), BLOCK_SIZE);
    }
}

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, ko_buffer_info_t *buf) {
    check_whole_blocks(buf);
    // The block functions carry negative errno values in an unsigned word; the cast back to int
    // restores the sign.
    return static_cast<int>(sdcardio_sdcard_readblocks(KO_OBJ_FROM_PTR(self), static_cast<uint8_t *>(buf->buf),
                                                       start_block, static_cast<uint32_t>(buf->len / BLOCK_SIZE)));
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, ko_buffer_info_t *buf) {
    check_whole_blocks(buf);
    return static_cast<int>(sdcardio_sdcard_writeblocks(KO_OBJ_FROM_PTR(self), static_cast<const uint8_t *>(buf->buf),
                                                        start_block, static_cast<uint32_t>(buf->len / BLOCK_SIZE)));
}

ko_uint_t sdcardio_sdcard_readblocks(ko_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    auto *self = static_cast<sdcardio_sdcard_obj_t *>(KO_OBJ_TO_PTR(self_in));
    if (!lock_and_configure_bus(self)) {
        return static_cast<ko_uint_t>(-ETIMEDOUT);
    }
    int r;
    // Keeps the first error of the transfer, because r is overwritten by the answer to the stop
    // command.
    int data_failure = 0;
    if (nblocks == 1) {
        r = block_cmd(self, 17, start_block, buf, BLOCK_SIZE);
    } else {
        r = block_cmd(self, 18, start_block, nullptr, 0);
        if (r < 0) {
            data_failure = r;
        }
        uint8_t *ptr = buf;
        for (uint32_t i = 0; i < nblocks && r >= 0; ++i) {
            r = readinto(self, ptr, BLOCK_SIZE);
            if (r != 0) {
                data_failure = r;
                break;
            }
            ptr += BLOCK_SIZE;
        }
        // CMD12 also goes out after a lost block, to end the card's stream. It skips the ready
        // wait, as a card in the middle of sending data need not show 0xFF.
        r = cmd(self, 12, 0, nullptr, 0, false, false);
        // A card stuck in the stop answers for ever: give it the time of any other answer.
        uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
        while (r != 0) {
            if (supervisor_ticks_ms64() >= deadline) {
                r = -ETIMEDOUT;
                break;
            }
            uint8_t single;
            spi_read(self, &single, 1);
            if (single & 0x80) {
                break;
            }
            r = single;
        }
    }
    extraclock_and_unlock_bus(self);
    return static_cast<ko_uint_t>(data_failure != 0 ? data_failure : r);
}

ko_uint_t sdcardio_sdcard_writeblocks(ko_obj_t self_in, const uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    auto *self = static_cast<sdcardio_sdcard_obj_t *>(KO_OBJ_TO_PTR(self_in));
    if (!lock_and_configure_bus(self)) {
        return static_cast<ko_uint_t>(-ETIMEDOUT);
    }
    // A stream stays open between calls: three blocks written at 100 leave next_block at 103, so a
    // write at 103 goes on without a command. A write at 200 sends a new CMD25, and cmd() closes
    // the old stream first.
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r = block_cmd(self, 25, start_block, nullptr, 0);
        if (r < 0) {
            extraclock_and_unlock_bus(self);
            return static_cast<ko_uint_t>(r);
        }
        self->in_cmd25 = true;
    }
    self->next_block = start_block;
    const uint8_t *ptr = buf;
    for (uint32_t i = 0; i < nblocks; ++i) {
        int r = _write(self, TOKEN_CMD25, ptr, BLOCK_SIZE);
        if (r < 0) {
            // A card that refused a block waits for the stop token before it takes commands again.
            exit_cmd25(self);
            extraclock_and_unlock_bus(self);
            return static_cast<ko_uint_t>(r);
        }
        self->next_block++;
        ptr += BLOCK_SIZE;
    }
    extraclock_and_unlock_bus(self);
    return 0;
}

// Requests 2 and 3 both close the write stream, and 4 raises if the card is deinitialised. The
// result of a failed or unknown request is false with *out_value at 0.
bool sdcardio_sdcard_ioctl(ko_obj_t self_in, uint32_t cmd, uint32_t arg, size_t *out_value) {
    (void)arg;
    auto *self = static_cast<sdcardio_sdcard_obj_t *>(KO_OBJ_TO_PTR(self_in));
    *out_value = 0;
    switch (cmd) {
        case 2:
        case 3: return common_hal_sdcardio_sdcard_sync(self) == 0;
        case 4: *out_value = common_hal_sdcardio_sdcard_get_blockcount(self); return true;
        case 5: *out_value = BLOCK_SIZE; return true;
        default: return false;
    }
}
