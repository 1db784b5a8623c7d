// Flash area 0 as 512-byte blocks. Writes gather in a RAM copy of one erase page that a flush
// erases and rewrites once; without RAM for it, the area's last page (the scratch page, outside
// the drive) holds the written blocks. A block still erased in flash outside the held page is
// written in place with no erase.
//
// Power cuts. From a page's erase to its last row write, the page's blocks that were already on
// flash (synced files, directory entries) would live only in RAM. So a flush first writes the page
// as it is to become into the scratch page (the copy), marks the copy, erases and rewrites the
// page, and then erases the copy: outside a flush the scratch page is erased, and a copy found at
// start-up means a flush was cut. Start-up, before the drive is mounted, completes a marked copy's
// page from it: the copy's rows go into the page's rows that are still erased, and nothing else is
// written. A row holding anything else is kept as it stands, as the drive may have been edited
// while the board was off (mtools, as the README shows), after the cut and on the torn volume:
// where the edit and the copy claim the same row the edit wins, and a line says so. A copy
// without its mark was cut before its page was erased, so that page holds what it held before the
// flush, and the copy is erased. Rows are written whole by the flash here; a row write cut halfway
// through would count as changed since the cut.
//
// Which page the copy belongs to. A page is exactly as large as the scratch page, so the copy has
// no room for a header in general; but most pages (boot sector, FATs, directories, erased rows,
// most file ends) hold a run: 16 equal bytes on a 16-byte boundary. The copy's first run then
// carries a tag instead: a magic, the page number, the run's place and byte, a CRC over them and
// the row's true bytes, and the erase mark, written just before the page's erase (the tagged row
// itself is written last of the copy). A page without any run is copied as it is, with no tag nor
// mark. An unwritten scratch row is a run, so a copy with neither tag nor run is complete, and one
// with a run but no tag was cut while it was written, before its page was erased. For a copy
// without a tag the page is found by its state: pages with a row the FAT volume must hold (its
// boot sector, FATs and root directory, or a cluster either FAT marks as used) erased where the
// copy holds data, and a row equal to the copy's (rows without runs do not repeat by chance),
// whatever their other rows hold; else pages erased whole but for rows equal to the copy's. One
// such page is completed as a marked copy's is; with none nothing is restored (and the copy is
// erased); with several the copy is kept until the drive is next written, nothing is restored and
// a line says so. Completing a page that was not erased yet only writes rows that were erased
// before the flush, which a FAT volume leaves in free clusters and past file ends. The one thing
// this cannot tell apart: a whole page of 0xFF bytes in used clusters elsewhere, while the copy
// of a page without runs is complete and that page is intact or erased whole, may be taken for the
// copy's page.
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

// The tag of a copy: magic, page number (16 bits), run index within its row, run byte, CRC-32 of
// those and the row's true bytes, and the erase mark: left erased when the tag is written, written
// just before the copy's page is erased.
constexpr size_t RUN = 16;
constexpr size_t TAG_CRC = 8;
constexpr size_t TAG_MARK = 12;
constexpr uint8_t TAG_MAGIC[4] = {'T', 'w', 'C', 'p'};
constexpr uint8_t ERASE_MARK[4] = {'E', 'r', 's', 'd'};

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
// Where the erase mark of the copy in the scratch page goes (NO_CACHE: the copy has no tag), and
// whether it is written.
uint32_t _mark_address = NO_CACHE;  // across runs; cleared with the scratch page
bool _marked;                       // across runs, with _mark_address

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
    if (_scratch_erased) {
        _mark_address = NO_CACHE;
        _marked = false;
    }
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
    tag[4] = static_cast<uint8_t>(number);
    tag[5] = static_cast<uint8_t>(number >> 8);
    tag[6] = static_cast<uint8_t>(run);
    tag[7] = row[run * RUN];
    uint32_t crc = tag_crc(tag, row);
    for (int i = 0; i < 4; ++i) {
        tag[TAG_CRC + i] = static_cast<uint8_t>(crc >> (8 * i));
        tag[TAG_MARK + i] = _erase_value;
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
    _mark_address = static_cast<uint32_t>(scratch_row(row) + run * RUN + TAG_MARK);
    return true;
}

// Marks the copy in the scratch page as one whose page is being erased: from here on a start-up
// completes the page from the copy. A copy without a tag has no mark.
bool write_erase_mark() {
    if (_mark_address == NO_CACHE || _marked) {
        return true;
    }
    _marked = write_flash(_mark_address, ERASE_MARK, sizeof ERASE_MARK);
    return _marked;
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
    if (!write_copy_from_cache() || !write_erase_mark() || !erase_page(_current_page_address)) {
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
    if (!write_erase_mark() || !erase_page(_current_page_address)) {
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
    uint32_t root_start;    // FAT12 and FAT16: the root directory's blocks, up to data_start
    uint32_t root_cluster;  // FAT32: the root directory's first cluster (0 for the others)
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
    v->root_start = reserved + fats * fat_blocks;
    v->root_cluster = v->fat_bits == 32 ? le32(b + 44) : 0;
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
    bool missing;  // some row is erased where the copy holds data
    bool other;    // some row holds data that is not the copy's
    bool needed;   // some missing row is one where the volume must hold data
};

Fit fit_page(uint32_t page, const Volume *volume) {
    Fit fit = {};
    uint8_t copy[FILESYSTEM_BLOCK_SIZE], here[FILESYSTEM_BLOCK_SIZE];
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        uint32_t address = page + i * FILESYSTEM_BLOCK_SIZE;
        if (!read_copy_row(i, copy) || !read_flash(address, here, sizeof here)) {
            fit.other = true;
        } else if (std::memcmp(copy, here, sizeof here) == 0) {
            fit.equal |= !_buffer_is_erased(here, sizeof here);
        } else if (_buffer_is_erased(here, sizeof here)) {
            fit.missing = true;
            fit.needed |= volume != nullptr && must_hold_data(*volume, address / FILESYSTEM_BLOCK_SIZE);
        } else {
            fit.other = true;
        }
    }
    return fit;
}

// ---- Start-up: completing a page, and the directories edited on the torn volume ----

// The page being completed: which of its rows are still erased where the copy holds data, and what
// they are to get (the copy's rows, as the directory fixes below leave them).
struct Completion {
    uint32_t page;
    uint8_t *rows;   // _page_size bytes; null when there was no RAM for it (the copy's rows go as they are)
    uint32_t owned;  // bit i: row i is still erased and gets rows[i]
};

bool owned_row(const Completion &c, uint32_t block, size_t *row) {
    uint32_t address = block * FILESYSTEM_BLOCK_SIZE;
    if (c.rows == nullptr || (address & _page_mask) != c.page) {
        return false;
    }
    *row = row_of(address);
    return (c.owned >> *row) & 1;
}

// A block of the volume as it is to be: the completed rows as they will be, the rest from flash.
const uint8_t *view_block(const Completion &c, uint32_t block, uint8_t *buffer) {
    size_t row;
    if (owned_row(c, block, &row)) {
        return c.rows + row * FILESYSTEM_BLOCK_SIZE;
    }
    return read_flash(block * FILESYSTEM_BLOCK_SIZE, buffer, FILESYSTEM_BLOCK_SIZE) ? buffer : nullptr;
}

// The next cluster of a chain by the first FAT, or 0 where it ends or cannot be read.
uint32_t next_cluster(const Completion &c, const Volume &v, uint32_t cluster) {
    uint32_t at = v.fat_bits == 12 ? cluster + cluster / 2 : cluster * (v.fat_bits / 8);
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE], entry[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < (v.fat_bits == 32 ? 4u : 2u); ++k) {
        uint32_t byte = at + k;
        const uint8_t *b = byte / FILESYSTEM_BLOCK_SIZE < v.fat_blocks
                               ? view_block(c, v.fat_start + byte / FILESYSTEM_BLOCK_SIZE, buffer)
                               : nullptr;
        if (b == nullptr) {
            return 0;
        }
        entry[k] = b[byte % FILESYSTEM_BLOCK_SIZE];
    }
    uint32_t value = v.fat_bits == 12   ? (cluster & 1 ? le16(entry) >> 4 : le16(entry) & 0xFFF)
                     : v.fat_bits == 16 ? le16(entry)
                                        : le32(entry) & 0x0FFFFFFF;
    return value >= 2 && value < v.clusters + 2 ? value : 0;
}

// The blocks of one directory in order: the fixed root region (first cluster 0 on FAT12 and
// FAT16), else a cluster chain, cut off after as many steps as the volume has clusters.
struct DirBlocks {
    const Completion &c;
    const Volume &v;
    uint32_t cluster, in_cluster, steps;
    uint32_t root_next;  // fixed root: the next block

    DirBlocks(const Completion &completion, const Volume &volume, uint32_t first)
        : c(completion), v(volume), cluster(first), in_cluster(0), steps(0), root_next(volume.root_start) {}

    bool next(uint32_t *block) {
        if (cluster == 0) {
            if (root_next >= v.data_start) {
                return false;
            }
            *block = root_next++;
            return true;
        }
        if (in_cluster == v.cluster_blocks) {
            cluster = ++steps > v.clusters ? 0 : next_cluster(c, v, cluster);
            in_cluster = 0;
            if (cluster == 0) {
                root_next = v.data_start;  // the chain ended: nothing more
                return false;
            }
        }
        if (cluster < 2 || cluster >= v.clusters + 2) {
            return false;
        }
        *block = v.data_start + (cluster - 2) * v.cluster_blocks + in_cluster++;
        return true;
    }
};

constexpr size_t ENTRY = 32;
constexpr uint8_t FREE_ENTRY = 0xE5;

bool entry_erased(const uint8_t *e) {
    return _buffer_is_erased(e, ENTRY);
}

bool entry_live(const uint8_t *e) {
    return e[0] != 0 && e[0] != FREE_ENTRY && !entry_erased(e);
}

bool entry_is_long(const uint8_t *e) {
    return (e[11] & 0x3F) == 0x0F;
}

// A file's name as a directory gives it: its long name when long-name entries precede it, else
// its short name as NAME.EXT; ASCII letters folded, as FAT compares names.
struct EntryName {
    uint16_t text[256];
    size_t length;
};

uint16_t fold(uint16_t ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<uint16_t>(ch - 32) : ch;
}

void short_name(const uint8_t *e, EntryName *name) {
    name->length = 0;
    for (size_t i = 0; i < 11; ++i) {
        if (i == 8 && e[8] != ' ') {
            name->text[name->length++] = '.';
        }
        if (e[i] != ' ') {
            name->text[name->length++] = fold(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
        }
    }
}

// Collects the long-name entries before a file's entry; a run broken by anything else is dropped.
struct LongName {
    EntryName name;
    bool valid;
    uint8_t next_order;  // the order number the next entry of the run must carry

    void add(const uint8_t *e) {
        uint8_t order = e[0] & 0x1F;
        if (e[0] & 0x40) {
            valid = order != 0 && order <= 20;
            name.length = 0;
        } else if (!valid || order != next_order) {
            valid = false;
            return;
        }
        next_order = static_cast<uint8_t>(order - 1);
        // Each entry holds 13 characters at fixed places; the run lists them from the end.
        static const uint8_t places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        uint16_t part[13];
        size_t n = 0;
        for (uint8_t at : places) {
            uint16_t ch = static_cast<uint16_t>(le16(e + at));
            if (ch == 0 || ch == 0xFFFF) {
                break;
            }
            part[n++] = fold(ch);
        }
        if (name.length + n > 255) {
            valid = false;
            return;
        }
        std::memmove(name.text + n, name.text, name.length * sizeof(uint16_t));
        std::memcpy(name.text, part, n * sizeof(uint16_t));
        name.length += n;
    }
};

// Each live file entry of a directory, with its name and where its entries lie: fn(name, block of
// the file entry, its offset, block and offset of the first long-name entry) answers false to stop.
template <typename F>
void each_file(const Completion &c, const Volume &v, uint32_t first, F fn) {
    DirBlocks blocks(c, v, first);
    LongName lfn = {};
    uint32_t block, lfn_block = 0;
    size_t lfn_offset = 0;
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    while (blocks.next(&block)) {
        const uint8_t *b = view_block(c, block, buffer);
        if (b == nullptr) {
            return;
        }
        for (size_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
            const uint8_t *e = b + at;
            if (!entry_live(e)) {
                lfn.valid = false;
                continue;
            }
            if (entry_is_long(e)) {
                if (e[0] & 0x40) {
                    lfn_block = block;
                    lfn_offset = at;
                }
                lfn.add(e);
                continue;
            }
            if (e[11] & 0x08) {  // the volume label
                lfn.valid = false;
                continue;
            }
            EntryName name;
            bool with_lfn = lfn.valid && lfn.next_order == 0 && lfn.name.length != 0;
            if (with_lfn) {
                name = lfn.name;
            } else {
                short_name(e, &name);
            }
            lfn.valid = false;
            if (!fn(name, e, block, at, with_lfn ? lfn_block : block, with_lfn ? lfn_offset : at)) {
                return;
            }
        }
    }
}

bool same_name(const EntryName &a, const EntryName &b) {
    return a.length == b.length && std::memcmp(a.text, b.text, a.length * sizeof(uint16_t)) == 0;
}

// Marks free the entries of a file from its first long-name entry to its own entry, in the rows
// being completed only.
void free_entries(Completion &c, const Volume &v, uint32_t first, uint32_t from_block, size_t from_offset,
                  uint32_t to_block, size_t to_offset) {
    DirBlocks blocks(c, v, first);
    uint32_t block;
    bool inside = false;
    while (blocks.next(&block)) {
        size_t row = 0;
        bool owned = owned_row(c, block, &row);
        for (size_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
            inside |= block == from_block && at == from_offset;
            if (inside && owned) {
                c.rows[row * FILESYSTEM_BLOCK_SIZE + at] = FREE_ENTRY;
            }
            if (block == to_block && at == to_offset) {
                return;
            }
        }
    }
}

// One directory that holds rows being completed, made to agree with edits made on the torn volume,
// which saw those rows erased: a file an edit put in the directory after them stays visible (end
// marks in the completed rows become free entries), and a file whose name an edit gave to a file of
// its own in the directory is the edit's (the completed rows' entries for it are freed).
void fix_directory(Completion &c, const Volume &v, uint32_t first) {
    DirBlocks blocks(c, v, first);
    uint32_t block, index = 0, last_live_elsewhere = 0;
    bool any_owned = false, live_elsewhere = false;
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    while (blocks.next(&block)) {
        size_t row = 0;
        bool owned = owned_row(c, block, &row);
        any_owned |= owned;
        const uint8_t *b = owned ? nullptr : view_block(c, block, buffer);
        for (size_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += ENTRY, ++index) {
            if (b != nullptr && entry_live(b + at)) {
                live_elsewhere = true;
                last_live_elsewhere = index;
            }
        }
    }
    if (!any_owned) {
        return;
    }
    if (live_elsewhere) {
        DirBlocks again(c, v, first);
        index = 0;
        while (again.next(&block)) {
            size_t row = 0;
            bool owned = owned_row(c, block, &row);
            for (size_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += ENTRY, ++index) {
                uint8_t *e = owned ? c.rows + row * FILESYSTEM_BLOCK_SIZE + at : nullptr;
                if (e != nullptr && index < last_live_elsewhere && e[0] == 0) {
                    e[0] = FREE_ENTRY;
                }
            }
        }
    }
    each_file(c, v, first,
              [&](const EntryName &name, const uint8_t *, uint32_t file_block, size_t file_offset, uint32_t lfn_block,
                  size_t lfn_offset) {
                  size_t row = 0;
                  if (!owned_row(c, file_block, &row)) {
                      return true;
                  }
                  bool taken = false;
                  each_file(
                      c, v, first,
                      [&](const EntryName &other, const uint8_t *, uint32_t other_block, size_t, uint32_t, size_t) {
                          size_t other_row;
                          taken = !owned_row(c, other_block, &other_row) && same_name(name, other);
                          return !taken;
                      });
                  if (taken) {
                      free_entries(c, v, first, lfn_block, lfn_offset, file_block, file_offset);
                  }
                  return true;
              });
}

// Every directory of the volume, from the root down (as many as fit the list; a directory met again
// is not walked twice), fixed where it holds rows being completed.
void fix_directories(Completion &c, const Volume &v) {
    constexpr size_t MAX_DIRECTORIES = 256;
    uint32_t *dirs = static_cast<uint32_t *>(port_malloc(MAX_DIRECTORIES * sizeof(uint32_t), false));
    if (dirs == nullptr) {
        return;
    }
    size_t count = 0;
    dirs[count++] = v.root_cluster;
    for (size_t i = 0; i < count; ++i) {
        fix_directory(c, v, dirs[i]);
        each_file(c, v, dirs[i], [&](const EntryName &name, const uint8_t *e, uint32_t, size_t, uint32_t, size_t) {
            uint32_t cluster = le16(e + 26) | (v.fat_bits == 32 ? le16(e + 20) << 16 : 0);
            bool dot = name.length <= 2 && name.text[0] == '.' && (name.length == 1 || name.text[1] == '.');
            if ((e[11] & 0x18) != 0x10 || dot || cluster < 2 || cluster >= v.clusters + 2) {
                return true;
            }
            for (size_t k = 0; k < count; ++k) {
                if (dirs[k] == cluster) {
                    return true;
                }
            }
            if (count < MAX_DIRECTORIES) {
                dirs[count++] = cluster;
            }
            return true;
        });
    }
    port_free(dirs);
}

// Completes page from the copy: the copy's rows go into the page's rows that are still erased, and
// nothing else is written. A row that holds anything but the copy's bytes is kept as it stands:
// the drive was changed there since the cut (edited while the board was off), and the edit wins
// over the copy; a line says how many such rows there are. Directories of the volume with rows
// being completed are first made to agree with such edits (fix_directories). Then the copy is
// erased. A failure, or a cut on the way, keeps the copy for the next start-up, which goes on
// where this one stopped.
void restore_page(uint32_t page) {
    Completion c = {page, static_cast<uint8_t *>(port_malloc(_page_size, false)), 0};
    uint8_t copy[FILESYSTEM_BLOCK_SIZE], here[FILESYSTEM_BLOCK_SIZE];
    int kept = 0;
    bool ok = true;
    for (size_t i = 0; i < _blocks_per_page && ok; ++i) {
        ok = read_copy_row(i, copy) && read_flash(page + i * FILESYSTEM_BLOCK_SIZE, here, sizeof here);
        if (!ok || std::memcmp(copy, here, sizeof here) == 0) {
            continue;
        }
        if (!_buffer_is_erased(here, sizeof here)) {
            kept++;
        } else if (c.rows != nullptr) {
            std::memcpy(c.rows + i * FILESYSTEM_BLOCK_SIZE, copy, sizeof copy);
            c.owned |= 1u << i;
        }
    }
    Volume volume;
    uint8_t boot[FILESYSTEM_BLOCK_SIZE];
    const uint8_t *b = ok && c.owned != 0 ? view_block(c, 0, boot) : nullptr;
    if (b != nullptr && parse_volume(b, &volume)) {
        fix_directories(c, volume);
    }
    int restored = 0;
    for (size_t i = 0; i < _blocks_per_page && ok; ++i) {
        uint32_t address = page + i * FILESYSTEM_BLOCK_SIZE;
        if (c.rows != nullptr) {
            if ((c.owned >> i) & 1) {
                ok = write_flash(address, c.rows + i * FILESYSTEM_BLOCK_SIZE, FILESYSTEM_BLOCK_SIZE);
                restored += ok;
            }
            continue;
        }
        ok = read_copy_row(i, copy) && read_flash(address, here, sizeof here);
        if (ok && _buffer_is_erased(here, sizeof here) && !_buffer_is_erased(copy, sizeof copy)) {
            ok = write_flash(address, copy, sizeof copy);
            restored += ok;
        }
    }
    port_free(c.rows);
    int number = static_cast<int>(page / _page_size);
    if (restored != 0) {
        printk("flash: restored %d blocks of page %d from its copy\n", restored, number);
    }
    if (kept != 0) {
        printk("flash: %d blocks of page %d were changed since the power cut; they are kept, not restored\n", kept,
               number);
    }
    if (ok) {
        erase_scratch();
    }
}

enum class Copy { TAGGED, CUT, WHOLE, UNREADABLE };

// What the scratch page holds: a copy with a valid tag (kept in _tag_row, _tag_run, _tag_fill;
// page and whether its erase mark is written set), one cut while it was written (a run, or a magic
// outside a valid tag), or a whole copy of a page without runs.
Copy read_copy(uint32_t *page, bool *marked) {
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
            std::memset(at, tag[7], RUN);
            uint32_t number = le16(tag + 4);
            if (tag[6] == run && le32(tag + TAG_CRC) == tag_crc(tag, row) &&
                number < _scratch_page_address / _page_size) {
                *page = number * static_cast<uint32_t>(_page_size);
                // Anything but erased bytes there counts as the mark: completing the page only
                // writes rows that are still erased, which is safe whatever the page went through.
                *marked = !_buffer_is_erased(tag + TAG_MARK, RUN - TAG_MARK);
                _tag_row = i;
                _tag_run = run;
                _tag_fill = tag[7];
            } else {
                cut = true;
                std::memcpy(at, tag, RUN);
            }
        }
    }
    return _tag_row != NO_ROW ? Copy::TAGGED : cut ? Copy::CUT : Copy::WHOLE;
}

// A whole copy without a tag (nor a mark): the one page where the copy fits a cut's state, with a
// missing row the volume needs. A page with a row equal to the copy's (rows without runs do not
// repeat by chance) fits whatever else its rows hold, as edits since the cut may have changed
// them; a page erased whole but for the copy's rows fits too, when no page of the first kind does.
// Completing either kind writes only rows that are still erased.
void recover_untagged_copy() {
    Volume volume;
    uint8_t boot[FILESYSTEM_BLOCK_SIZE];
    bool known = (read_flash(0, boot, sizeof boot) && parse_volume(boot, &volume)) ||
                 (read_copy_row(0, boot) && parse_volume(boot, &volume));
    uint32_t matched = 0, matched_page = 0, whole = 0, whole_page = 0;
    for (uint32_t page = 0; page < _scratch_page_address; page += static_cast<uint32_t>(_page_size)) {
        Fit fit = fit_page(page, known ? &volume : nullptr);
        if (!fit.other && !fit.missing && fit.equal) {
            erase_scratch();  // the rewrite was done; the copy's erase was cut
            return;
        }
        // Without a volume to ask, the boot sector's page and pages with rows of the copy count.
        if (!fit.missing || !(known ? fit.needed : fit.equal || page == 0)) {
            continue;
        }
        if (fit.equal) {
            matched++;
            matched_page = page;
        } else if (!fit.other) {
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
    _mark_address = NO_CACHE;
    _marked = false;
    bool erased = true;
    for (size_t i = 0; i < _blocks_per_page && erased; ++i) {
        erased = block_erased(scratch_row(i));
    }
    _scratch_erased = erased;
    if (erased) {
        return;
    }
    uint32_t page = 0;
    bool marked = false;
    switch (read_copy(&page, &marked)) {
        case Copy::TAGGED:
            if (marked) {
                restore_page(page);
            } else {
                erase_scratch();  // the page was not erased: it holds what it held before the flush
            }
            break;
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
