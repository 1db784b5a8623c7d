// Flash area 0 as 512-byte blocks. Writes gather in a RAM copy of one erase page that a flush
// erases and rewrites once; without RAM for it, the area's last page (the scratch page, outside
// the drive) holds the written blocks. A block still erased in flash outside the held page is
// written in place with no erase.
//
// Power cuts. From a page's erase to its last row write, the page's blocks that were already on
// flash (synced files, directory entries) would live only in RAM. So a flush first writes the page
// as it is to become into the scratch page (the copy), erases and rewrites the page, and then
// erases the copy: outside a flush the scratch page is erased, and a copy found at start-up means
// a flush was cut. Start-up, before the drive is mounted, completes the copy's page from it when
// the cut left that page in a state only a cut leaves (each row equal to the copy's row, erased,
// or on its way there as a write cut inside the row leaves it; some row short of the copy's);
// otherwise it writes nothing. Completing leaves such a state too until it is done, so a cut inside
// it is resolved at the next start-up, and a page changed since the cut (a drive edited with
// mtools while the board was off) is never written back.
//
// Which page the copy belongs to. A page is exactly as large as the scratch page, so the copy has
// no room for a header in general; but most pages (boot sector, FATs, directories, erased rows,
// most file ends) hold a run: 16 equal bytes on a 16-byte boundary. The copy's first run then
// carries a tag instead: a magic, the page number, the run's place and byte, and a CRC over them
// and the row's true bytes; the tagged row is written last. A page without any run is copied as
// it is. An unwritten scratch row is a run, so a copy with neither tag nor run is complete, and
// one with a run but no tag was cut while it was written, before its page was erased. For a copy
// without a tag the page is found by its state: among the pages in a cut's state, those where the
// FAT volume must hold data in a row that is erased (its boot sector, FATs and root directory, or
// a cluster either FAT marks as used), preferring pages with a row equal to the copy's (rows
// without runs do not repeat by chance) over pages erased whole. One such page is completed;
// with none nothing is restored (and the copy is erased); with several the copy is kept until the
// drive is next written, nothing is restored and a line says so. The one thing this cannot tell
// apart: a whole page of 0xFF bytes in used clusters elsewhere, while the copy of a page without
// runs is complete and that page is intact or erased whole, may be taken for the copy's page.
//
// Wear: a flush erases the scratch page once besides its own page, so the scratch page is
// erased once for every flush of any page.
#include <cstring>

#include <zephyr/drivers/flash.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include "supervisor/flash.h"
#include "supervisor/port_heap.h"

namespace {

constexpr uint32_t FILESYSTEM_BLOCK_SIZE = 512;
constexpr uint32_t NO_CACHE = 0xFFFFFFFF;
constexpr size_t NO_ROW = SIZE_MAX;

constexpr uint8_t ROW_HELD = 0x01;
constexpr uint8_t ROW_DIRTY = 0x02;

// The tag of a copy: magic, page number (16 bits), run index within its row, run byte, CRC-32.
constexpr size_t RUN = 16;
constexpr size_t TAG_CRC = 12;
constexpr uint8_t TAG_MAGIC[8] = {'T', 'w', 'C', 'o', 'p', 'y', 'O', 'f'};

const struct flash_area *filesystem_area;   // across runs: the drive's geometry, set once by supervisor_flash_init
size_t _page_size;                          // across runs, with filesystem_area
uint8_t _erase_value;                       // across runs, with filesystem_area
size_t _blocks_per_page;                    // across runs, with filesystem_area
uint32_t _page_mask;                        // across runs, with filesystem_area
uint32_t _current_page_address = NO_CACHE;  // across runs; the flush at each run's start and end drops the held page
uint32_t _scratch_page_address;             // across runs, with filesystem_area
uint8_t *_row_flags;                        // across runs: taken once by supervisor_flash_init
uint8_t **flash_cache_table;  // across runs; supervisor_flash_release_cache frees it at each run's start and end
K_MUTEX_DEFINE(_mutex);       // across runs
// Whether the scratch page is known to be all erased.
bool _scratch_erased;  // across runs
// The scratch row that carries the tag of the held page (scratch mode), its run and the run's byte.
size_t _tag_row = NO_ROW;  // across runs; dropped with the held page
size_t _tag_run;           // across runs, with _tag_row
uint8_t _tag_fill;         // across runs, with _tag_row

bool read_flash(uint32_t address, uint8_t *data, size_t len) {
    int rc = flash_area_read(filesystem_area, address, data, len);
    if (rc != 0) {
        printk("flash read failed: %d\n", rc);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
    }
    return rc == 0;
}

bool write_flash(uint32_t address, const uint8_t *data, size_t len) {
    int rc = flash_area_write(filesystem_area, address, data, len);
    if (rc != 0) {
        printk("flash write failed: %d\n", rc);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
    }
    return rc == 0;
}

bool erase_page(uint32_t page_address) {
    int rc = flash_area_erase(filesystem_area, page_address, _page_size);
    if (rc != 0) {
        printk("Erase of %d failed: %d\n", static_cast<int>(page_address), rc);
    }
    return rc == 0;
}

bool erase_scratch() {
    _scratch_erased = erase_page(_scratch_page_address);
    return _scratch_erased;
}

bool _buffer_is_erased(const uint8_t *buffer, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

bool block_erased(uint32_t address) {
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    // Four bytes settle it for most blocks that hold data.
    if (!read_flash(address, buffer, 4) || !_buffer_is_erased(buffer, 4)) {
        return false;
    }
    return read_flash(address, buffer, sizeof buffer) && _buffer_is_erased(buffer, sizeof buffer);
}

bool _any_dirty() {
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

void _clear_row_flags() {
    if (_row_flags != nullptr) {
        std::memset(_row_flags, 0, _blocks_per_page);
    }
}

uint32_t scratch_row(size_t row) {
    return _scratch_page_address + row * FILESYSTEM_BLOCK_SIZE;
}

// ---- Copies in the scratch page ----

uint32_t crc32(uint32_t crc, const uint8_t *data, size_t len) {
    crc = ~crc;
    while (len--) {
        crc ^= *data++;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// The index of the row's first run, or NO_ROW.
size_t find_run(const uint8_t *row) {
    for (size_t run = 0; run < FILESYSTEM_BLOCK_SIZE / RUN; ++run) {
        const uint8_t *at = row + run * RUN;
        size_t i = 1;
        while (i < RUN && at[i] == at[0]) {
            ++i;
        }
        if (i == RUN) {
            return run;
        }
    }
    return NO_ROW;
}

uint32_t tag_crc(const uint8_t *tag, const uint8_t *row) {
    return crc32(crc32(0, tag, TAG_CRC), row, FILESYSTEM_BLOCK_SIZE);
}

// Puts the tag of page into the run of row (a 512-byte buffer holding the row's true bytes).
void put_tag(uint8_t *row, uint32_t page, size_t run) {
    uint8_t tag[RUN];
    std::memcpy(tag, TAG_MAGIC, sizeof TAG_MAGIC);
    uint32_t number = page / _page_size;
    tag[8] = static_cast<uint8_t>(number);
    tag[9] = static_cast<uint8_t>(number >> 8);
    tag[10] = static_cast<uint8_t>(run);
    tag[11] = row[run * RUN];
    uint32_t crc = tag_crc(tag, row);
    for (int i = 0; i < 4; ++i) {
        tag[TAG_CRC + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    std::memcpy(row + run * RUN, tag, RUN);
}

// Writes a row of the copy of page; the first row with a run when the copy has no tag yet takes it.
bool write_copy_row(size_t row, const uint8_t *data, uint32_t page, bool may_tag) {
    size_t run = may_tag ? find_run(data) : NO_ROW;
    _scratch_erased = false;
    if (run == NO_ROW) {
        return write_flash(scratch_row(row), data, FILESYSTEM_BLOCK_SIZE);
    }
    uint8_t tagged[FILESYSTEM_BLOCK_SIZE];
    std::memcpy(tagged, data, sizeof tagged);
    put_tag(tagged, page, run);
    if (!write_flash(scratch_row(row), tagged, sizeof tagged)) {
        return false;
    }
    _tag_row = row;
    _tag_run = run;
    _tag_fill = data[run * RUN];
    return true;
}

// A row of the copy with its true bytes (the tag's run put back).
bool read_copy_row(size_t row, uint8_t *dest) {
    if (!read_flash(scratch_row(row), dest, FILESYSTEM_BLOCK_SIZE)) {
        return false;
    }
    if (row == _tag_row) {
        std::memset(dest + _tag_run * RUN, _tag_fill, RUN);
    }
    return true;
}

bool _load_block_into_cache(size_t row) {
    uint8_t *dest = flash_cache_table[row];
    if (!read_flash(_current_page_address + row * FILESYSTEM_BLOCK_SIZE, dest, FILESYSTEM_BLOCK_SIZE)) {
        return false;
    }
    _row_flags[row] |= ROW_HELD;
    return true;
}

void drop_held_page() {
    _current_page_address = NO_CACHE;
    _clear_row_flags();
    _tag_row = NO_ROW;
}

void release_ram_cache() {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (size_t i = 0; i < _blocks_per_page && flash_cache_table[i] != nullptr; ++i) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
    drop_held_page();
}

bool allocate_ram_cache() {
    flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    std::memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    bool success = true;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        flash_cache_table[i] = static_cast<uint8_t *>(port_malloc(FILESYSTEM_BLOCK_SIZE, false));
        if (flash_cache_table[i] == nullptr) {
            success = false;
            break;
        }
    }
    if (!success) {
        printk("Unable to allocate ram cache pages\n");
        release_ram_cache();
    }
    drop_held_page();
    return success;
}

// The copy of the held page from the RAM cache: every row that holds data, a row with a run last
// and tagged (a row with data preferred to an erased one).
bool write_copy_from_cache() {
    if (!_scratch_erased && !erase_scratch()) {
        return false;
    }
    size_t tag_row = NO_ROW;
    for (int with_data = 1; with_data >= 0 && tag_row == NO_ROW; --with_data) {
        for (size_t i = 0; i < _blocks_per_page && tag_row == NO_ROW; ++i) {
            const uint8_t *row = flash_cache_table[i];
            if (_buffer_is_erased(row, FILESYSTEM_BLOCK_SIZE) != bool(with_data) && find_run(row) != NO_ROW) {
                tag_row = i;
            }
        }
    }
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (i != tag_row && !_buffer_is_erased(flash_cache_table[i], FILESYSTEM_BLOCK_SIZE) &&
            !write_copy_row(i, flash_cache_table[i], _current_page_address, false)) {
            return false;
        }
    }
    bool written =
        tag_row == NO_ROW || write_copy_row(tag_row, flash_cache_table[tag_row], _current_page_address, true);
    _tag_row = NO_ROW;  // reads of the page come from the cache, not from the copy
    return written;
}

// The held page from the RAM cache. A failure leaves every dirty row dirty and the cache kept,
// so that nothing written is lost and the next flush tries again.
bool flush_ram_cache(bool keep_cache) {
    if (flash_cache_table == nullptr) {
        return true;
    }
    if (_current_page_address == NO_CACHE || !_any_dirty()) {
        if (!keep_cache) {
            release_ram_cache();
        }
        return true;
    }
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!(_row_flags[i] & ROW_HELD) && !_load_block_into_cache(i)) {
            return false;
        }
    }
    if (!write_copy_from_cache() || !erase_page(_current_page_address)) {
        return false;
    }
    // Erased rows are not written: the page erase gave them their contents.
    bool written = true;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!_buffer_is_erased(flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
            written &= write_flash(_current_page_address + i * FILESYSTEM_BLOCK_SIZE, flash_cache_table[i],
                                   FILESYSTEM_BLOCK_SIZE);
        }
    }
    if (!written) {
        return false;
    }
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        _row_flags[i] &= static_cast<uint8_t>(~ROW_DIRTY);
    }
    // The page is whole again: its copy goes, or a later start-up would take it for a cut one.
    erase_scratch();
    if (!keep_cache) {
        release_ram_cache();
    }
    return true;
}

// The held page from the scratch page, where its written rows are: the rows still only in the held
// page are copied there too (one with a run last and tagged, unless a written row took the tag),
// the held page is erased and rewritten from the copy, and the copy erased; the page is then no
// longer held. Only rows that were copied count as held, and dirty rows stay dirty until the
// rewrite has succeeded.
bool flush_scratch_flash() {
    if (_current_page_address == NO_CACHE) {
        return true;
    }
    if (!_any_dirty()) {
        drop_held_page();
        return true;
    }
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    size_t tag_row = NO_ROW, erased_row = NO_ROW;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (_row_flags[i] & ROW_HELD) {
            continue;
        }
        if (!read_flash(_current_page_address + i * FILESYSTEM_BLOCK_SIZE, buffer, sizeof buffer)) {
            return false;
        }
        if (_buffer_is_erased(buffer, sizeof buffer)) {
            erased_row = erased_row == NO_ROW ? i : erased_row;
        } else if (_tag_row == NO_ROW && tag_row == NO_ROW && find_run(buffer) != NO_ROW) {
            tag_row = i;
            continue;
        } else if (!write_copy_row(i, buffer, _current_page_address, false)) {
            return false;
        }
        _row_flags[i] |= ROW_HELD;
    }
    if (_tag_row == NO_ROW) {
        tag_row = tag_row == NO_ROW ? erased_row : tag_row;
        if (tag_row != NO_ROW) {
            if (!read_flash(_current_page_address + tag_row * FILESYSTEM_BLOCK_SIZE, buffer, sizeof buffer) ||
                !write_copy_row(tag_row, buffer, _current_page_address, true)) {
                return false;
            }
            _row_flags[tag_row] |= ROW_HELD;
        }
    }
    if (!erase_page(_current_page_address)) {
        return false;
    }
    bool copied = true;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!read_copy_row(i, buffer)) {
            copied = false;
        } else if (!_buffer_is_erased(buffer, sizeof buffer)) {
            copied &= write_flash(_current_page_address + i * FILESYSTEM_BLOCK_SIZE, buffer, sizeof buffer);
        }
    }
    if (!copied) {
        return false;
    }
    erase_scratch();
    drop_held_page();
    return true;
}

bool _flush_keep_cache(bool keep_cache) {
    return flash_cache_table != nullptr ? flush_ram_cache(keep_cache) : flush_scratch_flash();
}

int32_t convert_block_to_flash_addr(uint32_t block) {
    if (block < supervisor_flash_get_block_count()) {
        return static_cast<int32_t>(block * FILESYSTEM_BLOCK_SIZE);
    }
    return -1;
}

size_t row_of(uint32_t address) {
    return (address / FILESYSTEM_BLOCK_SIZE) % _blocks_per_page;
}

bool _flash_read_block(uint8_t *dest, uint32_t block) {
    int32_t address = convert_block_to_flash_addr(block);
    if (address == -1) {
        return false;
    }
    uint32_t page = static_cast<uint32_t>(address) & _page_mask;
    size_t row = row_of(static_cast<uint32_t>(address));
    if (page == _current_page_address && (_row_flags[row] & ROW_HELD)) {
        if (flash_cache_table != nullptr) {
            std::memcpy(dest, flash_cache_table[row], FILESYSTEM_BLOCK_SIZE);
            return true;
        }
        return read_copy_row(row, dest);
    }
    return read_flash(static_cast<uint32_t>(address), dest, FILESYSTEM_BLOCK_SIZE);
}

// Makes page the held page, in the RAM cache when it can be had, else in the erased scratch page.
// The page held before must have been flushed.
bool hold_page(uint32_t page) {
    if (flash_cache_table == nullptr && !allocate_ram_cache() && !_scratch_erased && !erase_scratch()) {
        return false;
    }
    drop_held_page();
    _current_page_address = page;
    return true;
}

// Whether a row of the page held in the scratch page can take data there now. Flash rows are
// written only once after an erase; and a write that would fill the scratch page with rows and no
// tag would leave what a start-up takes for a complete copy while the page is intact.
bool scratch_row_free(size_t row, const uint8_t *data) {
    if (_row_flags[row] & ROW_HELD) {
        return false;
    }
    bool others_held = true, others_dirty = false;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (i != row) {
            others_held &= (_row_flags[i] & ROW_HELD) != 0;
            others_dirty |= (_row_flags[i] & ROW_DIRTY) != 0;
        }
    }
    return !(others_held && others_dirty && _tag_row == NO_ROW && find_run(data) == NO_ROW);
}

bool _flash_write_block(const uint8_t *data, uint32_t block) {
    int32_t address = convert_block_to_flash_addr(block);
    if (address == -1) {
        return false;
    }
    uint32_t page = static_cast<uint32_t>(address) & _page_mask;
    size_t row = row_of(static_cast<uint32_t>(address));
    if (page != _current_page_address) {
        if (block_erased(static_cast<uint32_t>(address))) {
            return write_flash(static_cast<uint32_t>(address), data, FILESYSTEM_BLOCK_SIZE);
        }
        // The drive stays dirty through the move (the new page's row is pending next), so its
        // hold on the tick is kept.
        if (_current_page_address != NO_CACHE && !_flush_keep_cache(true)) {
            return false;
        }
        if (!hold_page(page)) {
            return false;
        }
    } else if (flash_cache_table == nullptr && !scratch_row_free(row, data)) {
        if (!flush_scratch_flash() || !hold_page(page)) {
            return false;
        }
    }
    if (flash_cache_table != nullptr) {
        std::memcpy(flash_cache_table[row], data, FILESYSTEM_BLOCK_SIZE);
        _row_flags[row] = ROW_HELD | ROW_DIRTY;
        return true;
    }
    if (!write_copy_row(row, data, page, _tag_row == NO_ROW)) {
        return false;
    }
    _row_flags[row] = ROW_HELD | ROW_DIRTY;
    return true;
}

// ---- Start-up: a copy a power cut left ----

// Where the FAT volume must hold data. Its sector n is flash block n (drive block 0 is the made-up
// boot record in front of it).
struct Volume {
    uint32_t data_start;  // the first block of cluster 2: boot sector, FATs and root directory lie before it
    uint32_t cluster_blocks;
    uint32_t clusters;
    uint32_t fat_start;
    uint32_t fat_blocks;
    uint32_t fats;
    uint32_t fat_bits;
};

uint32_t le16(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const uint8_t *p) {
    return le16(p) | le16(p + 2) << 16;
}

// The volume a boot sector describes, when it is one that fits the drive.
bool parse_volume(const uint8_t *b, Volume *v) {
    uint32_t cluster_blocks = b[13], reserved = le16(b + 14), fats = b[16], roots = le16(b + 17);
    uint32_t total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
    uint32_t fat_blocks = le16(b + 22) ? le16(b + 22) : le32(b + 36);
    if (b[510] != 0x55 || b[511] != 0xAA || le16(b + 11) != FILESYSTEM_BLOCK_SIZE || cluster_blocks == 0 ||
        (cluster_blocks & (cluster_blocks - 1)) != 0 || reserved == 0 || fats == 0 || fats > 2 || fat_blocks == 0 ||
        total > supervisor_flash_get_block_count() || fat_blocks > total) {
        return false;
    }
    uint32_t root_blocks = (roots * 32 + FILESYSTEM_BLOCK_SIZE - 1) / FILESYSTEM_BLOCK_SIZE;
    uint32_t data_start = reserved + fats * fat_blocks + root_blocks;
    if (data_start >= total) {
        return false;
    }
    v->data_start = data_start;
    v->cluster_blocks = cluster_blocks;
    v->clusters = (total - data_start) / cluster_blocks;
    v->fat_start = reserved;
    v->fat_blocks = fat_blocks;
    v->fats = fats;
    v->fat_bits = v->clusters < 4085 ? 12 : v->clusters < 65525 ? 16 : 32;
    return true;
}

// Whether either FAT marks the cluster as used; a FAT block that is erased says nothing.
bool cluster_used(const Volume &v, uint32_t cluster) {
    uint32_t at = v.fat_bits == 12 ? cluster + cluster / 2 : cluster * (v.fat_bits / 8);
    uint32_t size = v.fat_bits == 32 ? 4 : 2;
    for (uint32_t k = 0; k < v.fats; ++k) {
        uint32_t address = (v.fat_start + k * v.fat_blocks) * FILESYSTEM_BLOCK_SIZE + at;
        uint8_t entry[4];
        if (at + size > v.fat_blocks * FILESYSTEM_BLOCK_SIZE || block_erased(address & ~(FILESYSTEM_BLOCK_SIZE - 1)) ||
            !read_flash(address, entry, size)) {
            continue;
        }
        uint32_t value = v.fat_bits == 12   ? (cluster & 1 ? le16(entry) >> 4 : le16(entry) & 0xFFF)
                         : v.fat_bits == 16 ? le16(entry)
                                            : le32(entry) & 0x0FFFFFFF;
        if (value != 0) {
            return true;
        }
    }
    return false;
}

bool must_hold_data(const Volume &v, uint32_t block) {
    if (block < v.data_start) {
        return true;
    }
    uint32_t cluster = (block - v.data_start) / v.cluster_blocks + 2;
    return cluster < v.clusters + 2 && cluster_used(v, cluster);
}

// How a page of the drive stands to the copy, row by row.
struct Fit {
    bool equal;    // some row that holds data equals the copy's
    bool missing;  // some row is erased, or half written, where the copy holds data
    bool torn;     // some missing row is half written
    bool other;    // some row is none of these
    bool needed;   // some missing row is one where the volume must hold data
};

// Whether a write cut short could have left the row on its way from erased to the copy's row:
// every bit that differs from the erased value is one that the copy's row has so.
bool on_the_way(const uint8_t *here, const uint8_t *copy) {
    for (size_t i = 0; i < FILESYSTEM_BLOCK_SIZE; ++i) {
        if ((here[i] ^ _erase_value) & ~(copy[i] ^ _erase_value)) {
            return false;
        }
    }
    return true;
}

Fit fit_page(uint32_t page, const Volume *volume) {
    Fit fit = {};
    uint8_t copy[FILESYSTEM_BLOCK_SIZE], here[FILESYSTEM_BLOCK_SIZE];
    for (size_t i = 0; i < _blocks_per_page && !fit.other; ++i) {
        uint32_t address = page + i * FILESYSTEM_BLOCK_SIZE;
        if (!read_copy_row(i, copy) || !read_flash(address, here, sizeof here)) {
            fit.other = true;
        } else if (std::memcmp(copy, here, sizeof here) == 0) {
            fit.equal |= !_buffer_is_erased(here, sizeof here);
        } else if (on_the_way(here, copy)) {
            fit.missing = true;
            fit.torn |= !_buffer_is_erased(here, sizeof here);
            fit.needed |= volume != nullptr && must_hold_data(*volume, address / FILESYSTEM_BLOCK_SIZE);
        } else {
            fit.other = true;
        }
    }
    return fit;
}

// Completes page from the copy: writes the copy's rows into the page's erased rows (erasing the
// page first when a row is half written), then erases the copy. A failure keeps the copy for the
// next start-up.
void restore_page(uint32_t page) {
    if (fit_page(page, nullptr).torn && !erase_page(page)) {
        return;
    }
    uint8_t copy[FILESYSTEM_BLOCK_SIZE], here[FILESYSTEM_BLOCK_SIZE];
    int restored = 0;
    bool ok = true;
    for (size_t i = 0; i < _blocks_per_page && ok; ++i) {
        uint32_t address = page + i * FILESYSTEM_BLOCK_SIZE;
        ok = read_copy_row(i, copy) && read_flash(address, here, sizeof here);
        if (ok && _buffer_is_erased(here, sizeof here) && !_buffer_is_erased(copy, sizeof copy)) {
            ok = write_flash(address, copy, sizeof copy);
            restored += ok;
        }
    }
    printk("flash: restored %d blocks of page %d from its copy\n", restored, static_cast<int>(page / _page_size));
    if (ok) {
        erase_scratch();
    }
}

enum class Copy { TAGGED, CUT, WHOLE, UNREADABLE };

// What the scratch page holds: a copy with a valid tag (kept in _tag_row, _tag_run, _tag_fill;
// page set), one cut while it was written (a run, or a magic outside a valid tag), or a whole copy
// of a page without runs.
Copy read_copy(uint32_t *page) {
    uint8_t row[FILESYSTEM_BLOCK_SIZE];
    bool cut = false;
    _tag_row = NO_ROW;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!read_flash(scratch_row(i), row, sizeof row)) {
            return Copy::UNREADABLE;
        }
        cut |= find_run(row) != NO_ROW;
        for (size_t run = 0; run < FILESYSTEM_BLOCK_SIZE / RUN && _tag_row == NO_ROW; ++run) {
            uint8_t *at = row + run * RUN;
            if (std::memcmp(at, TAG_MAGIC, sizeof TAG_MAGIC) != 0) {
                continue;
            }
            uint8_t tag[RUN];
            std::memcpy(tag, at, RUN);
            std::memset(at, tag[11], RUN);
            uint32_t number = le16(tag + 8);
            if (tag[10] == run && le32(tag + TAG_CRC) == tag_crc(tag, row) &&
                number < _scratch_page_address / _page_size) {
                *page = number * static_cast<uint32_t>(_page_size);
                _tag_row = i;
                _tag_run = run;
                _tag_fill = tag[11];
            } else {
                cut = true;
                std::memcpy(at, tag, RUN);
            }
        }
    }
    return _tag_row != NO_ROW ? Copy::TAGGED : cut ? Copy::CUT : Copy::WHOLE;
}

// A whole copy without a tag: the one page in a cut's state with a missing row the volume needs.
void recover_untagged_copy() {
    Volume volume;
    uint8_t boot[FILESYSTEM_BLOCK_SIZE];
    bool known = (read_flash(0, boot, sizeof boot) && parse_volume(boot, &volume)) ||
                 (read_copy_row(0, boot) && parse_volume(boot, &volume));
    uint32_t matched = 0, matched_page = 0, whole = 0, whole_page = 0;
    for (uint32_t page = 0; page < _scratch_page_address; page += static_cast<uint32_t>(_page_size)) {
        Fit fit = fit_page(page, known ? &volume : nullptr);
        if (!fit.other && !fit.missing) {
            erase_scratch();  // the rewrite was done; the copy's erase was cut
            return;
        }
        // Without a volume to ask, the boot sector's page and pages with rows of the copy count.
        if (fit.other || !fit.missing || !(known ? fit.needed : fit.equal || page == 0)) {
            continue;
        }
        if (fit.equal) {
            matched++;
            matched_page = page;
        } else {
            whole++;
            whole_page = page;
        }
    }
    if (matched + whole == 0) {
        erase_scratch();
    } else if (matched == 1 || (matched == 0 && whole == 1)) {
        restore_page(matched == 1 ? matched_page : whole_page);
    } else {
        printk("flash: the page copy fits %d pages of the drive; nothing restored, the copy is kept\n",
               static_cast<int>(matched ? matched : whole));
    }
}

// Resolves a copy that a power cut left in the scratch page.
void recover() {
    bool erased = true;
    for (size_t i = 0; i < _blocks_per_page && erased; ++i) {
        erased = block_erased(scratch_row(i));
    }
    _scratch_erased = erased;
    if (erased) {
        return;
    }
    uint32_t page = 0;
    switch (read_copy(&page)) {
        case Copy::TAGGED: {
            Fit fit = fit_page(page, nullptr);
            if (!fit.other && fit.missing) {
                restore_page(page);
            } else {
                erase_scratch();  // the page was not erased yet, or was rewritten whole
            }
            break;
        }
        case Copy::CUT:
            erase_scratch();  // its page was not erased yet
            break;
        case Copy::WHOLE: recover_untagged_copy(); break;
        case Copy::UNREADABLE: break;
    }
    _tag_row = NO_ROW;
}

}  // namespace

void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    int rc = flash_area_open(0, &filesystem_area);
    if (rc != 0) {
        printk("Unable to open TARNWICK flash area: %d\n", rc);
    }
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    const struct device *dev = flash_area_get_device(filesystem_area);
    _erase_value = flash_get_parameters(dev)->erase_value;
    struct flash_pages_info first_page, last_page;
    flash_get_page_info_by_offs(dev, filesystem_area->fa_off, &first_page);
    flash_get_page_info_by_offs(dev, filesystem_area->fa_off + filesystem_area->fa_size - FILESYSTEM_BLOCK_SIZE,
                                &last_page);
    _page_size = first_page.size < FILESYSTEM_BLOCK_SIZE ? FILESYSTEM_BLOCK_SIZE : first_page.size;
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    _page_mask = ~(static_cast<uint32_t>(_page_size) - 1);
    printk("  erase page size %d\n", static_cast<int>(_page_size));
    printk("  blocks per page %d\n", static_cast<int>(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", static_cast<int>(_blocks_per_page));
        filesystem_area = nullptr;
        return;
    }
    std::memset(_row_flags, 0, _blocks_per_page);
    _scratch_page_address = static_cast<uint32_t>(last_page.start_offset - filesystem_area->fa_off);
    _current_page_address = NO_CACHE;
    supervisor_flash_power_on();
}

void supervisor_flash_power_on(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    release_ram_cache();
    drop_held_page();
    recover();
    k_mutex_unlock(&_mutex);
}

uint32_t supervisor_flash_get_block_size(void) {
    return FILESYSTEM_BLOCK_SIZE;
}

uint32_t supervisor_flash_get_block_count(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    return _scratch_page_address / FILESYSTEM_BLOCK_SIZE;
}

void port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    _flush_keep_cache(true);
    k_mutex_unlock(&_mutex);
}

void supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    _flush_keep_cache(false);
    k_mutex_unlock(&_mutex);
}

ko_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    for (uint32_t i = 0; i < num_blocks; ++i) {
        if (!_flash_read_block(dest + i * FILESYSTEM_BLOCK_SIZE, block + i)) {
            k_mutex_unlock(&_mutex);
            printk("error reading block %04d\n", static_cast<int>(block + i));
            return 1;
        }
    }
    k_mutex_unlock(&_mutex);
    return 0;
}

ko_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    for (uint32_t i = 0; i < num_blocks; ++i) {
        if (!_flash_write_block(src + i * FILESYSTEM_BLOCK_SIZE, block + i)) {
            printk("error writing block %04d\n", static_cast<int>(block + i));
            k_mutex_unlock(&_mutex);
            return 1;
        }
    }
    k_mutex_unlock(&_mutex);
    return 0;
}
