// The flash model: 256 pages of 4096 bytes, erased value 0xFF, writes in aligned 4-byte units.
// NOR rules: an erase sets a whole page to 0xFF; a write may only go to erased bytes, and a write
// that touches a byte that is not erased fails with -EIO and changes nothing. The bytes live in a
// host file (exactly the flash, no header; each write and erase reaches it whole, even when the
// process is killed from outside) or, for tests, in memory. The option --flash-kill-at=N
// kills the process with SIGKILL just before its N-th write or erase (power-cut tests).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TW_FLASH_SIZE (1024 * 1024)
#define TW_FLASH_PAGE_SIZE 4096
#define TW_FLASH_PAGE_COUNT (TW_FLASH_SIZE / TW_FLASH_PAGE_SIZE)
#define TW_FLASH_WRITE_BLOCK 4
#define TW_FLASH_ERASE_VALUE 0xFF

// Backs the flash with a file, created all erased when missing or empty; a file of any other size
// than the flash's is refused. The file is locked for this process alone (another holding it is
// -EBUSY) and its descriptor is above the standard streams and closed on exec. 0, or a negative
// errno after a message on stderr.
int tw_flash_open_file(const char *path);
// Backs the flash with fresh erased memory.
void tw_flash_use_memory(void);
// Writes the flash out to its file and lets go of it.
void tw_flash_close(void);
void tw_flash_sync(void);

// Direct view of the bytes (tests).
uint8_t *tw_flash_bytes(void);
uint32_t tw_flash_erase_count(uint32_t page);
// Writes and pages erased since the process started (benchmarks).
uint32_t tw_flash_writes(void);
uint32_t tw_flash_erases(void);

// Timing (benchmarks; off by default, when the flash takes no simulated time): the CPU then
// waits in simulated time, interrupts held off, 41 us for each 4-byte word written and 85 ms for
// each page erased (the figures of the nRF52 and nRF53 flash controllers).
void tw_flash_set_timing(bool on);

// A power cut within one process (tests): after n more writes and erases every later one fails
// with -EIO and changes nothing, until the faults are cleared. tw_flash_clear_faults lifts it.
void tw_flash_cut_after(uint32_t n);

// Fault injection: the next `count` operations of a kind in ops whose range covers `offset` fail
// with `err` and change nothing (count UINT32_MAX: for ever).
#define TW_FLASH_OP_READ 1u
#define TW_FLASH_OP_WRITE 2u
#define TW_FLASH_OP_ERASE 4u
int tw_flash_inject_fault(unsigned ops, uint32_t offset, uint32_t count, int err);
void tw_flash_clear_faults(void);

#ifdef __cplusplus
}
#endif
