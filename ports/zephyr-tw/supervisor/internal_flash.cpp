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
// where the edit and the copy claim the same row the edit wins, and a line says so. The erase
// mark names the page's rows that lie in free clusters as the flush leaves the drive: they hold
// nothing a file needs, and are left as the start-up finds them (a block of 0xFF bytes an edit put
// there stays). The repair reads the edit from the torn volume itself: a file it wrote keeps its
// blocks of 0xFF bytes, its directory entries win over the copy's, and a FAT row it wrote back
// while the row read as erased takes the copy's values where the edit left all ones (rewriting the
// page whole). What it cannot read: a block of 0xFF bytes an edit wrote over the last rows the
// cut's rewrite wrote, in a cluster a file held, leaves the page as a cut a row earlier does, and
// the row gets the copy's bytes. A copy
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

#include "lib/fatfs/diskio.h"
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
// just before the copy's page is erased. The mark is "Er", then the rows of the page that lie in
// clusters both FATs mark free as the flush leaves the drive (bit i: row i), then that byte's
// complement; a mark of other bytes ("Ersd", as drives cut before this record came carry) names
// no row.
constexpr size_t RUN = 16;
constexpr size_t TAG_CRC = 8;
constexpr size_t TAG_MARK = 12;
constexpr uint8_t TAG_MAGIC[4] = {'T', 'w', 'C', 'p'};
constexpr uint8_t ERASE_MARK[2] = {'E', 'r'};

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
// The rows the mark of the copy found at start-up names as lying in free clusters.
uint32_t _copy_free_rows;  // one start-up's recovery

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

uint32_t free_rows_of_held_page();

// Marks the copy in the scratch page as one whose page is being erased: from here on a start-up
// completes the page from the copy. A copy without a tag has no mark.
bool write_erase_mark() {
    if (_mark_address == NO_CACHE || _marked) {
        return true;
    }
    uint8_t rows = static_cast<uint8_t>(free_rows_of_held_page());
    const uint8_t mark[4] = {ERASE_MARK[0], ERASE_MARK[1], rows, static_cast<uint8_t>(~rows)};
    _marked = write_flash(_mark_address, mark, sizeof mark);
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

// FAT entries: where entry e lies from the start of its FAT, how many bytes it spans, the bits of
// its k-th byte that are its own, its value from its bytes, and the value with all its bits set.
uint32_t fat_entry_offset(const Volume &v, uint32_t e) {
    return v.fat_bits == 12 ? e + e / 2 : e * (v.fat_bits / 8);
}

uint32_t fat_entry_size(const Volume &v) {
    return v.fat_bits == 32 ? 4 : 2;
}

uint8_t fat_entry_mask(const Volume &v, uint32_t e, uint32_t k) {
    if (v.fat_bits != 12) {
        return 0xFF;
    }
    return (e & 1) != 0 ? (k == 0 ? 0xF0 : 0xFF) : (k == 0 ? 0xFF : 0x0F);
}

uint32_t fat_entry_value(const Volume &v, uint32_t e, const uint8_t *bytes) {
    return v.fat_bits == 12   ? (e & 1 ? le16(bytes) >> 4 : le16(bytes) & 0xFFF)
           : v.fat_bits == 16 ? le16(bytes)
                              : le32(bytes) & 0x0FFFFFFF;
}

uint32_t fat_all_ones(const Volume &v) {
    return v.fat_bits == 12 ? 0xFFF : v.fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// Whether either FAT marks the cluster as used; a FAT block that is erased says nothing.
bool cluster_used(const Volume &v, uint32_t cluster) {
    uint32_t at = fat_entry_offset(v, cluster);
    uint32_t size = fat_entry_size(v);
    for (uint32_t k = 0; k < v.fats; ++k) {
        uint32_t address = (v.fat_start + k * v.fat_blocks) * FILESYSTEM_BLOCK_SIZE + at;
        uint8_t entry[4];
        if (at + size > v.fat_blocks * FILESYSTEM_BLOCK_SIZE || block_erased(address & ~(FILESYSTEM_BLOCK_SIZE - 1)) ||
            !read_flash(address, entry, size)) {
            continue;
        }
        if (fat_entry_value(v, cluster, entry) != 0) {
            return true;
        }
    }
    return false;
}

// The rows of the held page that lie in clusters both FATs mark free, the drive read as the
// flush leaves it (the held page as it is to be): they hold nothing a file needs. None when the
// drive holds no volume, or when the page has more rows than the mark has bits.
uint32_t free_rows_of_held_page() {
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    Volume v;
    if (_blocks_per_page > 8 || !_flash_read_block(block, 0) || !parse_volume(block, &v)) {
        return 0;
    }
    uint32_t rows = 0, loaded = NO_CACHE;
    uint32_t first = _current_page_address / FILESYSTEM_BLOCK_SIZE;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        uint32_t cluster = (first + i - v.data_start) / v.cluster_blocks + 2;
        if (first + i < v.data_start || cluster >= v.clusters + 2 ||
            fat_entry_offset(v, cluster) + fat_entry_size(v) > v.fat_blocks * FILESYSTEM_BLOCK_SIZE) {
            continue;
        }
        bool free = true;
        for (uint32_t k = 0; k < v.fats && free; ++k) {
            uint8_t entry[4] = {0, 0, 0, 0};
            for (uint32_t n = 0; n < fat_entry_size(v) && free; ++n) {
                uint32_t byte = fat_entry_offset(v, cluster) + n;
                uint32_t at = v.fat_start + k * v.fat_blocks + byte / FILESYSTEM_BLOCK_SIZE;
                if (at != loaded) {
                    free = _flash_read_block(block, at);
                    loaded = free ? at : NO_CACHE;
                }
                entry[n] = block[byte % FILESYSTEM_BLOCK_SIZE];
            }
            free = free && fat_entry_value(v, cluster, entry) == 0;
        }
        rows |= free ? 1u << i : 0;
    }
    return rows;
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
    uint32_t kept;   // bit i: row i was written since the cut (it holds neither the copy's bytes nor erased ones)
    uint32_t merged;  // bit i: a kept row of the FAT that gets rows[i], which rewrites the page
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
    uint32_t address = block * FILESYSTEM_BLOCK_SIZE;
    if (c.rows != nullptr && (address & _page_mask) == c.page && (((c.owned | c.merged) >> row_of(address)) & 1)) {
        return c.rows + row_of(address) * FILESYSTEM_BLOCK_SIZE;
    }
    return read_flash(block * FILESYSTEM_BLOCK_SIZE, buffer, FILESYSTEM_BLOCK_SIZE) ? buffer : nullptr;
}

// The next cluster of a chain by the first FAT, or 0 where it ends or cannot be read.
uint32_t next_cluster(const Completion &c, const Volume &v, uint32_t cluster) {
    uint32_t at = fat_entry_offset(v, cluster);
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE], entry[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < fat_entry_size(v); ++k) {
        uint32_t byte = at + k;
        const uint8_t *b = byte / FILESYSTEM_BLOCK_SIZE < v.fat_blocks
                               ? view_block(c, v.fat_start + byte / FILESYSTEM_BLOCK_SIZE, buffer)
                               : nullptr;
        if (b == nullptr) {
            return 0;
        }
        entry[k] = b[byte % FILESYSTEM_BLOCK_SIZE];
    }
    uint32_t value = fat_entry_value(v, cluster, entry);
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

// The characters of one long-name entry (13 at fixed places, up to the first end), folded; their
// number.
size_t long_name_part(const uint8_t *e, uint16_t *part) {
    static const uint8_t places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    size_t n = 0;
    for (uint8_t at : places) {
        uint16_t ch = static_cast<uint16_t>(le16(e + at));
        if (ch == 0 || ch == 0xFFFF) {
            break;
        }
        part[n++] = fold(ch);
    }
    return n;
}

// Puts a part in front of a name being gathered (a run lists a name's parts from its end); false
// when the name grows too long.
bool prepend_part(EntryName *name, const uint8_t *e) {
    uint16_t part[13];
    size_t n = long_name_part(e, part);
    if (name->length + n > 255) {
        return false;
    }
    std::memmove(name->text + n, name->text, name->length * sizeof(uint16_t));
    std::memcpy(name->text, part, n * sizeof(uint16_t));
    name->length += n;
    return true;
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
        valid = prepend_part(&name, e);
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

// Calls fn(entry, owned) for each entry of a directory from one place to another, both included:
// entry points into the rows being completed where owned, else it is null.
template <typename F>
void each_entry_between(Completion &c, const Volume &v, uint32_t first, uint32_t from_block, size_t from_offset,
                        uint32_t to_block, size_t to_offset, F fn) {
    DirBlocks blocks(c, v, first);
    uint32_t block;
    bool inside = false;
    while (blocks.next(&block)) {
        size_t row = 0;
        bool owned = owned_row(c, block, &row);
        for (size_t at = 0; at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
            inside |= block == from_block && at == from_offset;
            if (inside) {
                fn(owned ? c.rows + row * FILESYSTEM_BLOCK_SIZE + at : nullptr);
            }
            if (block == to_block && at == to_offset) {
                return;
            }
        }
    }
}

// Marks free the entries of a file from its first long-name entry to its own entry, in the rows
// being completed only.
void free_entries(Completion &c, const Volume &v, uint32_t first, uint32_t from_block, size_t from_offset,
                  uint32_t to_block, size_t to_offset) {
    each_entry_between(c, v, first, from_block, from_offset, to_block, to_offset, [](uint8_t *e) {
        if (e != nullptr) {
            e[0] = FREE_ENTRY;
        }
    });
}

uint8_t short_name_checksum(const uint8_t *e) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
    }
    return sum;
}

// Whether a live entry of the directory other than skip has the 11 bytes of short name, among the
// rows not being completed only when outside is set.
bool short_name_taken(const Completion &c, const Volume &v, uint32_t first, const uint8_t *name, const uint8_t *skip,
                      bool outside) {
    DirBlocks blocks(c, v, first);
    uint32_t block;
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    while (blocks.next(&block)) {
        size_t row;
        if (outside && owned_row(c, block, &row)) {
            continue;
        }
        const uint8_t *b = view_block(c, block, buffer);
        for (size_t at = 0; b != nullptr && at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
            const uint8_t *e = b + at;
            if (e != skip && entry_live(e) && !entry_is_long(e) && (e[11] & 0x08) == 0 &&
                std::memcmp(e, name, 11) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Gives a file entry being completed a short name no other entry of its directory has: the first
// letters of its own before any ~, then ~N for the first N free. Its long-name entries, which must
// all be in the rows being completed, get the new name's checksum; false when they are not.
bool give_free_short_name(Completion &c, const Volume &v, uint32_t first, uint8_t *e, uint32_t file_block,
                          size_t file_offset, uint32_t lfn_block, size_t lfn_offset) {
    bool all_owned = true;
    each_entry_between(c, v, first, lfn_block, lfn_offset, file_block, file_offset,
                       [&](uint8_t *entry) { all_owned &= entry != nullptr; });
    if (!all_owned) {
        return false;
    }
    size_t stem = 0;
    while (stem < 8 && e[stem] != ' ' && e[stem] != '~') {
        ++stem;
    }
    uint8_t name[11];
    for (uint32_t n = 1; n < 1000; ++n) {  // past that, the name stays as it is
        char tail[8];
        size_t digits = 0;
        for (uint32_t rest = n; rest != 0; rest /= 10) {
            tail[digits++] = static_cast<char>('0' + rest % 10);
        }
        size_t keep = stem < 7 - digits ? stem : 7 - digits;
        std::memcpy(name, e, keep);
        name[keep] = '~';
        for (size_t i = 0; i < digits; ++i) {
            name[keep + 1 + i] = static_cast<uint8_t>(tail[digits - 1 - i]);
        }
        std::memset(name + keep + 1 + digits, ' ', 7 - keep - digits);
        std::memcpy(name + 8, e + 8, 3);
        if (!short_name_taken(c, v, first, name, e, false)) {
            std::memcpy(e, name, 8);
            uint8_t sum = short_name_checksum(e);
            each_entry_between(c, v, first, lfn_block, lfn_offset, file_block, file_offset, [&](uint8_t *entry) {
                if (entry != e && entry_is_long(entry)) {
                    entry[13] = sum;
                }
            });
            return true;
        }
    }
    return false;
}

// Whether a deleted entry outside the rows being completed is one an edit deleted since the cut:
// in the page being completed, it differs from the copy's entry there; elsewhere, it carries
// another date than the one the board stamps its files with (it has no clock), as a tool on the
// host stamps the files it writes.
bool deleted_since_cut(const Completion &c, uint32_t block, size_t at, const uint8_t *e) {
    uint32_t address = block * FILESYSTEM_BLOCK_SIZE;
    if ((address & _page_mask) == c.page) {
        uint8_t copy[FILESYSTEM_BLOCK_SIZE];
        return read_copy_row(row_of(address), copy) && std::memcmp(copy + at, e, ENTRY) != 0;
    }
    return le16(e + 24) != get_fattime() >> 16;
}

// Whether e is the one live short entry of the directory whose name but for its first letter is
// e's.
bool only_short_tail(const Completion &c, const Volume &v, uint32_t first, const uint8_t *e) {
    DirBlocks blocks(c, v, first);
    uint32_t block;
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    while (blocks.next(&block)) {
        const uint8_t *b = view_block(c, block, buffer);
        for (size_t at = 0; b != nullptr && at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
            const uint8_t *other = b + at;
            if (other != e && entry_live(other) && !entry_is_long(other) && (other[11] & 0x08) == 0 &&
                std::memcmp(other + 1, e + 1, 10) == 0) {
                return false;
            }
        }
    }
    return true;
}

// Whether an edit since the cut deleted a file of the directory that had the name of a file entry
// being completed, e: a deleted entry outside the rows being completed with its long name (a
// deleted run keeps its characters in order; the order numbers are gone) or, for a file without
// one, its short name but for the first letter, which deleting overwrites; that one counts only
// when no other file of the directory has it too, as it cannot tell them apart.
bool deleted_by_edit(const Completion &c, const Volume &v, uint32_t first, const EntryName &name, bool with_lfn,
                     const uint8_t *e) {
    DirBlocks blocks(c, v, first);
    EntryName lfn;
    lfn.length = 0;
    bool run = false, run_valid = false;
    uint8_t run_sum = 0;
    uint32_t block;
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    while (blocks.next(&block)) {
        size_t row;
        if (owned_row(c, block, &row)) {
            run = false;
            continue;
        }
        const uint8_t *b = view_block(c, block, buffer);
        for (size_t at = 0; b != nullptr && at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
            const uint8_t *d = b + at;
            if (d[0] != FREE_ENTRY || entry_erased(d)) {
                run = false;
                continue;
            }
            if (entry_is_long(d)) {
                if (!run) {
                    run = run_valid = true;
                    run_sum = d[13];
                    lfn.length = 0;
                }
                run_valid = run_valid && d[13] == run_sum && prepend_part(&lfn, d);
                continue;
            }
            bool has_lfn = run && run_valid && lfn.length != 0;
            run = false;
            if ((d[11] & 0x08) != 0) {
                continue;
            }
            bool same = has_lfn ? with_lfn && same_name(name, lfn)
                                : !with_lfn && std::memcmp(d + 1, e + 1, 10) == 0 && d[12] == e[12] &&
                                      only_short_tail(c, v, first, e);
            if (same && deleted_since_cut(c, block, at, d)) {
                return true;
            }
        }
    }
    return false;
}

// One directory that holds rows being completed, made to agree with edits made on the torn volume,
// which saw those rows erased: a file an edit put in the directory after them stays visible (end
// marks in the completed rows become free entries); a file whose name an edit gave to a file of
// its own in the directory, or that an edit deleted or renamed away, is the edit's (the completed
// rows' entries for it are freed); and a completed file whose short name an edit gave to another
// file gets a free one.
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
                  uint8_t *e = c.rows + row * FILESYSTEM_BLOCK_SIZE + file_offset;
                  bool with_lfn = lfn_block != file_block || lfn_offset != file_offset;
                  bool taken = false;
                  each_file(
                      c, v, first,
                      [&](const EntryName &other, const uint8_t *, uint32_t other_block, size_t, uint32_t, size_t) {
                          size_t other_row;
                          taken = !owned_row(c, other_block, &other_row) && same_name(name, other);
                          return !taken;
                      });
                  if (taken || deleted_by_edit(c, v, first, name, with_lfn, e)) {
                      free_entries(c, v, first, lfn_block, lfn_offset, file_block, file_offset);
                  } else if (short_name_taken(c, v, first, e, e, true)) {
                      give_free_short_name(c, v, first, e, file_block, file_offset, lfn_block, lfn_offset);
                  }
                  return true;
              });
}

// Calls fn(first cluster) for every directory of the volume, from the root down (as many as fit
// the list; a directory met again is not walked twice).
template <typename F>
void each_directory(const Completion &c, const Volume &v, F fn) {
    constexpr size_t MAX_DIRECTORIES = 256;
    uint32_t *dirs = static_cast<uint32_t *>(port_malloc(MAX_DIRECTORIES * sizeof(uint32_t), false));
    if (dirs == nullptr) {
        return;
    }
    size_t count = 0;
    dirs[count++] = v.root_cluster;
    for (size_t i = 0; i < count; ++i) {
        fn(dirs[i]);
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

void fix_directories(Completion &c, const Volume &v) {
    each_directory(c, v, [&](uint32_t first) { fix_directory(c, v, first); });
}

// A file's first cluster, for a file entry (not a folder, nor the volume label); 0 for none.
uint32_t file_first_cluster(const Volume &v, const uint8_t *e) {
    uint32_t cluster = le16(e + 26) | (v.fat_bits == 32 ? le16(e + 20) << 16 : 0);
    return (e[11] & 0x18) == 0 && cluster >= 2 && cluster < v.clusters + 2 ? cluster : 0;
}

// Calls fn(cluster, position) along a chain, for as many clusters as the volume has at most and
// as the budget (steps shared by every chain a walk of the volume follows, so that chains crossed
// over and over on a damaged drive cannot hold the start-up up) allows; fn answers false to stop.
template <typename F>
void each_cluster(const Completion &c, const Volume &v, uint32_t cluster, uint32_t *budget, F fn) {
    for (uint32_t position = 0; cluster != 0 && position < v.clusters && *budget != 0; ++position, --*budget) {
        if (!fn(cluster, position)) {
            return;
        }
        cluster = next_cluster(c, v, cluster);
    }
}

// The steps a walk of every chain of the volume may take: each cluster a few times over.
uint32_t chain_budget(const Volume &v) {
    return 4 * v.clusters + 1024;
}

// Rows of a file an edit wrote on the torn volume stay as the edit left them, erased-looking ones
// too (a block of 0xFF bytes in it): a file whose chain holds a row of this page written since the
// cut is the edit's, all of it, as a tool on the host writes a file whole. (Folders are edited in
// place, and rows a cut left halfway written tell nothing.)
void keep_edited_rows(Completion &c, const Volume &v, uint32_t edited) {
    if (edited == 0 || c.owned == 0) {
        return;
    }
    uint32_t budget = chain_budget(v);
    each_directory(c, v, [&](uint32_t dir) {
        each_file(c, v, dir, [&](const EntryName &, const uint8_t *e, uint32_t, size_t, uint32_t, size_t) {
            uint32_t rows = 0;
            each_cluster(c, v, file_first_cluster(v, e), &budget, [&](uint32_t cluster, uint32_t) {
                for (uint32_t k = 0; k < v.cluster_blocks; ++k) {
                    uint32_t address = (v.data_start + (cluster - 2) * v.cluster_blocks + k) * FILESYSTEM_BLOCK_SIZE;
                    if ((address & _page_mask) == c.page) {
                        rows |= 1u << row_of(address);
                    }
                }
                return true;
            });
            if ((rows & edited) != 0) {
                c.owned &= ~rows;
            }
            return true;
        });
    });
}

// ---- Start-up: FAT rows an edit wrote on the torn volume ----

// The page being completed as flash holds it and as its copy holds it.
struct PageViews {
    uint8_t *raw;
    uint8_t *copy;
};

enum class Source { RAW, COPY, RESULT };

// Byte o of the page: as flash holds it, as the copy holds it, or as it is to be.
uint8_t *page_byte(const Completion &c, const PageViews &p, Source source, uint32_t o) {
    size_t row = o / FILESYSTEM_BLOCK_SIZE;
    if (source == Source::COPY) {
        return p.copy + o;
    }
    if (source == Source::RESULT && (((c.owned | c.merged) >> row) & 1)) {
        return c.rows + o;
    }
    return p.raw + o;
}

// One FAT's entries that lie whole in the page being completed.
struct PageFat {
    const Completion &c;
    const PageViews &p;
    const Volume &v;
    uint32_t base;  // the FAT's first byte, as a flash address

    // The entry's first byte within the page, or false when it does not lie whole in it.
    bool offset(uint32_t e, uint32_t *o) const {
        uint32_t address = base + fat_entry_offset(v, e);
        if (e >= v.clusters + 2 || address < c.page || address + fat_entry_size(v) > c.page + _page_size) {
            return false;
        }
        *o = address - c.page;
        return true;
    }
    uint32_t value(Source source, uint32_t e, uint32_t o) const {
        uint8_t bytes[4];
        for (uint32_t k = 0; k < fat_entry_size(v); ++k) {
            bytes[k] = *page_byte(c, p, source, o + k);
        }
        return fat_entry_value(v, e, bytes);
    }
    // Whether every byte of the entry is in a row of the mask.
    bool in_rows(uint32_t o, uint32_t mask) const {
        for (uint32_t k = 0; k < fat_entry_size(v); ++k) {
            if (((mask >> ((o + k) / FILESYSTEM_BLOCK_SIZE)) & 1) == 0) {
                return false;
            }
        }
        return true;
    }
    // Gives the entry, where it is to be, the bits of value's bytes, in the rows of the mask only.
    void put(uint32_t e, uint32_t o, const uint8_t *bytes, uint32_t mask) const {
        for (uint32_t k = 0; k < fat_entry_size(v); ++k) {
            if ((mask >> ((o + k) / FILESYSTEM_BLOCK_SIZE)) & 1) {
                uint8_t *b = page_byte(c, p, Source::RESULT, o + k);
                uint8_t m = fat_entry_mask(v, e, k);
                *b = static_cast<uint8_t>((*b & ~m) | (bytes[k] & m));
            }
        }
    }
    // Whether the entry, as it is to be, holds the copy's value where the flash holds another:
    // it is in rows being completed, or all ones in a merged row.
    bool from_copy(uint32_t e, uint32_t o) const {
        if (in_rows(o, c.owned)) {
            return true;
        }
        return in_rows(o, c.owned | c.merged) && value(Source::RAW, e, o) == fat_all_ones(v) &&
               value(Source::RESULT, e, o) == value(Source::COPY, e, o);
    }
    // Frees the chain from cluster on where the page holds it as the copy gave it: the rest of a
    // file whose start an edit freed, or a chain past a file's end an edit made.
    void free_from(uint32_t cluster) const {
        static const uint8_t zero[4] = {0, 0, 0, 0};
        uint32_t o;
        for (uint32_t steps = 0; steps < v.clusters && cluster >= 2 && offset(cluster, &o) && from_copy(cluster, o);
             ++steps) {
            uint32_t next = value(Source::COPY, cluster, o);
            put(cluster, o, zero, c.owned | c.merged);
            cluster = next;
        }
    }
};

// A FAT row written on the torn volume by a tool that read the page's erased rows as they were:
// every entry there read as used (all ones), and the tool wrote back the row it changed with those
// all-ones entries in it. Such a row agrees with the copy in no entry where the copy holds other
// than all ones, and holds all ones over more such entries than it changed. Each all-ones entry of
// it is one the tool never touched and gets the copy's value. Returns whether any row is merged so
// (the page must then be rewritten).
bool merge_torn_fats(Completion &c, const Volume &v, const PageViews &p) {
    uint32_t fat_begin = v.fat_start * FILESYSTEM_BLOCK_SIZE, fat_bytes = v.fat_blocks * FILESYSTEM_BLOCK_SIZE;
    uint32_t ones = fat_all_ones(v);
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        uint32_t address = c.page + static_cast<uint32_t>(i) * FILESYSTEM_BLOCK_SIZE;
        if (((c.kept >> i) & 1) == 0 || address < fat_begin || address >= fat_begin + v.fats * fat_bytes) {
            continue;
        }
        PageFat fat = {c, p, v, fat_begin + (address - fat_begin) / fat_bytes * fat_bytes};
        uint32_t agree = 0, over = 0, changed = 0, o;
        for (uint32_t e = 0; e < v.clusters + 2; ++e) {
            if (!fat.offset(e, &o) || !fat.in_rows(o, 1u << i)) {
                continue;
            }
            uint32_t was = fat.value(Source::COPY, e, o), now = fat.value(Source::RAW, e, o);
            if (was != ones) {
                agree += now == was;
                over += now == ones;
                changed += now != was && now != ones;
            }
        }
        if (agree == 0 && over != 0 && over >= changed) {
            std::memcpy(c.rows + i * FILESYSTEM_BLOCK_SIZE, p.raw + i * FILESYSTEM_BLOCK_SIZE, FILESYSTEM_BLOCK_SIZE);
            c.merged |= 1u << i;
        }
    }
    if (c.merged == 0) {
        return false;
    }
    for (uint32_t k = 0; k < v.fats; ++k) {
        PageFat fat = {c, p, v, fat_begin + k * fat_bytes};
        uint32_t o;
        for (uint32_t e = 0; e < v.clusters + 2; ++e) {
            if (fat.offset(e, &o) && fat.in_rows(o, c.owned | c.merged) && !fat.in_rows(o, c.owned) &&
                fat.value(Source::RAW, e, o) == ones && fat.value(Source::COPY, e, o) != ones) {
                fat.put(e, o, p.copy + o, c.merged);
            }
        }
        // An entry across the page's start or end: its bits in a merged row, all ones there, are
        // ones the tool never touched.
        uint32_t page_end = c.page + static_cast<uint32_t>(_page_size);
        for (uint32_t e = 0; e < v.clusters + 2; ++e) {
            uint32_t first = fat.base + fat_entry_offset(v, e), last = first + fat_entry_size(v);
            if (!(first < c.page && last > c.page) && !(first < page_end && last > page_end)) {
                continue;
            }
            for (uint32_t byte = first; byte < last; ++byte) {
                uint8_t m = fat_entry_mask(v, e, byte - first);
                if (byte >= c.page && byte < page_end &&
                    ((c.merged >> ((byte - c.page) / FILESYSTEM_BLOCK_SIZE)) & 1) != 0 &&
                    (p.raw[byte - c.page] & m) == m) {
                    uint8_t *to = page_byte(c, p, Source::RESULT, byte - c.page);
                    *to = static_cast<uint8_t>((*to & ~m) | (p.copy[byte - c.page] & m));
                }
            }
        }
    }
    return true;
}

// Where an edit freed a cluster in a FAT row it wrote since the cut, the rest of that chain whose
// entries read as erased to it (it saw its end there) is freed too, where the page holds it.
void free_chains_edits_removed(Completion &c, const Volume &v, const PageViews &p) {
    uint32_t fat_begin = v.fat_start * FILESYSTEM_BLOCK_SIZE, fat_bytes = v.fat_blocks * FILESYSTEM_BLOCK_SIZE;
    for (uint32_t k = 0; k < v.fats && c.kept != 0; ++k) {
        PageFat fat = {c, p, v, fat_begin + k * fat_bytes};
        uint32_t o;
        for (uint32_t e = 2; e < v.clusters + 2; ++e) {
            if (fat.offset(e, &o) && fat.in_rows(o, c.kept) && fat.value(Source::RAW, e, o) == 0) {
                fat.free_from(fat.value(Source::COPY, e, o));
            }
        }
    }
}

// A FAT row still erased whose twin in the other FAT lies in the page and was written since the
// cut gets the twin's bytes as they are to be, rather than the copy's: the two FATs go alike, and a
// tool on the host writes both (a start-up cut inside its rewrite of the page may have put back
// only one of them).
void mirror_fat_rows(Completion &c, const Volume &v, const PageViews &p, uint32_t edited) {
    for (size_t i = 0; i < _blocks_per_page && v.fats == 2; ++i) {
        uint32_t block = c.page / FILESYSTEM_BLOCK_SIZE + static_cast<uint32_t>(i);
        if (((c.owned >> i) & 1) == 0 || block < v.fat_start || block >= v.fat_start + 2 * v.fat_blocks) {
            continue;
        }
        uint32_t twin = block < v.fat_start + v.fat_blocks ? block + v.fat_blocks : block - v.fat_blocks;
        size_t j = twin - c.page / FILESYSTEM_BLOCK_SIZE;
        if (twin * FILESYSTEM_BLOCK_SIZE >= c.page && j < _blocks_per_page && ((edited >> j) & 1) != 0) {
            const uint8_t *from = ((c.merged >> j) & 1) != 0 ? c.rows : p.raw;
            std::memcpy(c.rows + i * FILESYSTEM_BLOCK_SIZE, from + j * FILESYSTEM_BLOCK_SIZE, FILESYSTEM_BLOCK_SIZE);
        }
    }
}

// Puts back the end of chain an edit wrote at cluster last, where a row of rows (merged rows, or
// rows being completed too) gave it the copy's value, and frees the chain the copy went on with.
void end_chain_at(Completion &c, const Volume &v, const PageViews &p, uint32_t last, uint32_t rows) {
    uint32_t fat_begin = v.fat_start * FILESYSTEM_BLOCK_SIZE, fat_bytes = v.fat_blocks * FILESYSTEM_BLOCK_SIZE;
    for (uint32_t k = 0; last != 0 && k < v.fats; ++k) {
        PageFat fat = {c, p, v, fat_begin + k * fat_bytes};
        uint32_t o;
        if (fat.offset(last, &o) && fat.in_rows(o, rows) && fat.value(Source::RAW, last, o) == fat_all_ones(v) &&
            fat.value(Source::RESULT, last, o) != fat_all_ones(v)) {
            uint32_t next = fat.value(Source::RESULT, last, o);
            fat.put(last, o, p.raw + o, rows);
            fat.free_from(next);
        }
    }
}

// Whether a cluster's first block reads as folder entries: none in use with attribute bits a FAT
// volume never sets.
bool holds_folder_entries(const Completion &c, const Volume &v, uint32_t cluster) {
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    const uint8_t *b = view_block(c, v.data_start + (cluster - 2) * v.cluster_blocks, buffer);
    for (size_t at = 0; b != nullptr && at < FILESYSTEM_BLOCK_SIZE; at += ENTRY) {
        if (b[at] != 0 && b[at] != FREE_ENTRY && (b[at + 11] & 0xC0) != 0) {
            return false;
        }
    }
    return b != nullptr;
}

// A file or folder an edit made through a merged row may end on a cluster whose all-ones entry was
// the edit's end of chain (it had freed that cluster first): where a file's last cluster by its
// size got the copy's value so, or a folder not made by the board goes on so into a cluster that
// holds no folder entries (the rest of the file the edit removed), its end is put back and the
// chain the copy went on with is freed.
void end_edited_chains(Completion &c, const Volume &v, const PageViews &p) {
    uint32_t cluster_bytes = v.cluster_blocks * FILESYSTEM_BLOCK_SIZE, budget = chain_budget(v), fat_rows = 0;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        uint32_t block = c.page / FILESYSTEM_BLOCK_SIZE + static_cast<uint32_t>(i);
        fat_rows |= block >= v.fat_start && block < v.fat_start + v.fats * v.fat_blocks ? 1u << i : 0;
    }
    if (((c.owned | c.merged) & fat_rows) == 0) {
        return;
    }
    each_directory(c, v, [&](uint32_t dir) {
        each_file(c, v, dir, [&](const EntryName &name, const uint8_t *e, uint32_t, size_t, uint32_t, size_t) {
            uint32_t size = le32(e + 28), last = 0;
            uint32_t first = le16(e + 26) | (v.fat_bits == 32 ? le16(e + 20) << 16 : 0);
            bool dot = name.length <= 2 && name.text[0] == '.' && (name.length == 1 || name.text[1] == '.');
            if ((e[11] & 0x18) == 0x10 && !dot && first >= 2 && first < v.clusters + 2 &&
                le16(e + 24) != get_fattime() >> 16) {
                uint32_t before = 0;
                each_cluster(c, v, first, &budget, [&](uint32_t cluster, uint32_t) {
                    if (before != 0 && !holds_folder_entries(c, v, cluster)) {
                        end_chain_at(c, v, p, before, c.owned | c.merged);
                        return false;
                    }
                    before = cluster;
                    return true;
                });
            }
            if (size == 0 || c.merged == 0) {
                return true;
            }
            uint32_t clusters = (size - 1) / cluster_bytes;
            each_cluster(c, v, file_first_cluster(v, e), &budget, [&](uint32_t cluster, uint32_t position) {
                last = position == clusters ? cluster : 0;
                return position < clusters;
            });
            end_chain_at(c, v, p, last, c.merged);
            return true;
        });
    });
}

// Whether a row that holds neither the copy's bytes nor erased ones is one a cut left halfway
// written: the copy's bytes up to a point, one byte with some of its bits still unprogrammed, then
// erased bytes.
bool torn_by_cut(const uint8_t *here, const uint8_t *copy) {
    size_t k = 0;
    while (k < FILESYSTEM_BLOCK_SIZE && here[k] == copy[k]) {
        ++k;
    }
    if (k < FILESYSTEM_BLOCK_SIZE && (here[k] & copy[k]) == copy[k]) {
        ++k;
    }
    return _buffer_is_erased(here + k, FILESYSTEM_BLOCK_SIZE - k);
}

// Rewrites the page whole as it is to be, while its marked copy stays in the scratch page: the
// rows written since the cut go first, so that a cut on the way leaves rows that a later start-up
// keeps again and completes the rest as this one did. Counts the rows that got the copy's bytes.
bool rewrite_page(const Completion &c, const PageViews &p, int *restored) {
    if (!erase_page(c.page)) {
        return false;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < _blocks_per_page; ++i) {
            if (bool((c.kept >> i) & 1) != (pass == 0)) {
                continue;
            }
            const uint8_t *row = (((c.owned | c.merged) >> i) & 1 ? c.rows : p.raw) + i * FILESYSTEM_BLOCK_SIZE;
            if (_buffer_is_erased(row, FILESYSTEM_BLOCK_SIZE)) {
                continue;
            }
            if (!write_flash(c.page + static_cast<uint32_t>(i) * FILESYSTEM_BLOCK_SIZE, row, FILESYSTEM_BLOCK_SIZE)) {
                return false;
            }
            *restored += (c.owned >> i) & 1;
        }
    }
    return true;
}

// Completes page from the copy: the copy's rows go into the page's rows that are still erased (but
// those its mark names as lying in free clusters), and nothing else is written. A row that holds anything but the copy's bytes is kept as it stands:
// the drive was changed there since the cut (edited while the board was off), and the edit wins
// over the copy; a line says how many such rows there are. The volume is first made to agree with
// such edits: erased-looking rows of a file the edit wrote stay so (keep_edited_rows), directories
// with rows being completed agree with the edit's entries (fix_directories), and FAT rows the
// edit wrote over the page's erased rows take the copy's entries the edit never touched
// (merge_torn_fats), which rewrites the page whole, chains the edit ended stay ended
// (end_edited_chains) and the two FATs' rows go alike (mirror_fat_rows). Then the copy is erased. A failure, or a cut
// on the way, keeps the copy for the next start-up, which goes on where this one stopped.
void restore_page(uint32_t page) {
    Completion c = {page, static_cast<uint8_t *>(port_malloc(_page_size, false)), 0, 0, 0};
    PageViews views = {static_cast<uint8_t *>(port_malloc(_page_size, false)),
                       static_cast<uint8_t *>(port_malloc(_page_size, false))};
    bool fixes = c.rows != nullptr && views.raw != nullptr && views.copy != nullptr;
    uint8_t copy[FILESYSTEM_BLOCK_SIZE], here[FILESYSTEM_BLOCK_SIZE];
    int kept = 0;
    uint32_t edited = 0, written = 0;  // written: rows that hold the copy's bytes, erased ones aside
    bool ok = true;
    for (size_t i = 0; i < _blocks_per_page && ok; ++i) {
        ok = read_copy_row(i, copy) && read_flash(page + i * FILESYSTEM_BLOCK_SIZE, here, sizeof here);
        if (ok && fixes) {
            std::memcpy(views.copy + i * FILESYSTEM_BLOCK_SIZE, copy, sizeof copy);
            std::memcpy(views.raw + i * FILESYSTEM_BLOCK_SIZE, here, sizeof here);
        }
        if (!ok || std::memcmp(copy, here, sizeof here) == 0) {
            written |= ok && !_buffer_is_erased(here, sizeof here) ? 1u << i : 0;
            continue;
        }
        if (!_buffer_is_erased(here, sizeof here)) {
            kept++;
            c.kept |= 1u << i;
            edited |= torn_by_cut(here, copy) ? 0 : 1u << i;
        } else if (c.rows != nullptr && ((_copy_free_rows >> i) & 1) == 0) {
            std::memcpy(c.rows + i * FILESYSTEM_BLOCK_SIZE, copy, sizeof copy);
            c.owned |= 1u << i;
        }
    }
    Volume volume;
    uint8_t boot[FILESYSTEM_BLOCK_SIZE];
    const uint8_t *b = ok && c.rows != nullptr && (c.owned | c.kept) != 0 ? view_block(c, 0, boot) : nullptr;
    if (b != nullptr && parse_volume(b, &volume)) {
        // A page is rewritten from its first row to its last (a restore's rewrite writes the rows
        // an edit wrote first, and no row the copy holds erased), so a row of file data the copy
        // holds, before a row of file data that holds the copy's bytes, was written before the
        // cut: erased now, it is an edit's block of 0xFF bytes. (Not so for the FAT and the
        // directories, where a tool writes back what a row held.)
        uint32_t data = 0;
        for (size_t i = 0; i < _blocks_per_page; ++i) {
            data |= page / FILESYSTEM_BLOCK_SIZE + i >= volume.data_start ? 1u << i : 0;
        }
        for (size_t i = 0; i < _blocks_per_page; ++i) {
            if (((data >> i) & 1) != 0 && ((written & data) >> (i + 1)) != 0) {
                c.owned &= ~(1u << i);
            }
        }
        if (fixes) {
            merge_torn_fats(c, volume, views);
            free_chains_edits_removed(c, volume, views);
            end_edited_chains(c, volume, views);
        }
        if (fixes) {
            mirror_fat_rows(c, volume, views, edited);
        }
        keep_edited_rows(c, volume, edited);
        fix_directories(c, volume);
    }
    int restored = 0, merged = 0;
    if (ok && c.merged != 0) {
        ok = rewrite_page(c, views, &restored);
        for (size_t i = 0; i < _blocks_per_page; ++i) {
            merged += (c.merged >> i) & 1;
        }
        kept -= merged;
    }
    for (size_t i = 0; i < _blocks_per_page && ok && c.merged == 0; ++i) {
        uint32_t address = page + i * FILESYSTEM_BLOCK_SIZE;
        if (c.rows != nullptr) {
            if ((c.owned >> i) & 1) {
                ok = write_flash(address, c.rows + i * FILESYSTEM_BLOCK_SIZE, FILESYSTEM_BLOCK_SIZE);
                restored += ok;
            }
            continue;
        }
        ok = read_copy_row(i, copy) && read_flash(address, here, sizeof here);
        if (ok && ((_copy_free_rows >> i) & 1) == 0 && _buffer_is_erased(here, sizeof here) &&
            !_buffer_is_erased(copy, sizeof copy)) {
            ok = write_flash(address, copy, sizeof copy);
            restored += ok;
        }
    }
    port_free(c.rows);
    port_free(views.raw);
    port_free(views.copy);
    int number = static_cast<int>(page / _page_size);
    if (restored != 0) {
        printk("flash: restored %d blocks of page %d from its copy\n", restored, number);
    }
    if (merged != 0) {
        printk("flash: %d FAT blocks of page %d were written since the power cut over blocks it left erased; "
               "their entries left untouched are restored from its copy\n",
               merged, number);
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
    _copy_free_rows = 0;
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
                const uint8_t *mark = tag + TAG_MARK;
                _copy_free_rows = mark[0] == ERASE_MARK[0] && mark[1] == ERASE_MARK[1] &&
                                          static_cast<uint8_t>(mark[2] ^ mark[3]) == 0xFF
                                      ? mark[2]
                                      : 0;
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
    uint32_t matched = 0, matched_page = 0, whole = 0, whole_page = 0, changed = 0;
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
        } else {
            changed++;
        }
    }
    if (matched + whole == 0) {
        if (changed != 0) {
            // Its page may be one an edit changed all through: what the copy held there is the
            // edit's to decide.
            printk("flash: the page copy fits no page of the drive, as pages were changed since the power cut; "
                   "the copy is dropped\n");
        }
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
