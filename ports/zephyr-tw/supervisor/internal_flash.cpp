// Flash area 0 as 512-byte blocks. Writes gather in a RAM copy of one erase page that a flush
// erases and rewrites once; without RAM for it, the area's last page (the scratch page, outside
// the drive) holds the written blocks. A block still erased in flash outside the held page is
// written in place with no erase.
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

constexpr uint8_t ROW_HELD = 0x01;
constexpr uint8_t ROW_DIRTY = 0x02;
constexpr uint8_t ROW_ERASED = 0x04;

const struct flash_area *filesystem_area;
size_t _page_size;
uint8_t _erase_value;
size_t _blocks_per_page;
uint32_t _page_mask;
uint32_t _current_page_address = NO_CACHE;
uint32_t _scratch_page_address;
uint8_t *_row_flags;
uint8_t **flash_cache_table;
K_MUTEX_DEFINE(_mutex);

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

bool copy_block(uint32_t source, uint32_t destination) {
    uint8_t buffer[FILESYSTEM_BLOCK_SIZE];
    return read_flash(source, buffer, sizeof buffer) && write_flash(destination, buffer, sizeof buffer);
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

bool _load_block_into_cache(size_t row) {
    uint8_t *dest = flash_cache_table[row];
    if (!read_flash(_current_page_address + row * FILESYSTEM_BLOCK_SIZE, dest, FILESYSTEM_BLOCK_SIZE)) {
        return false;
    }
    _row_flags[row] |= ROW_HELD;
    if (_buffer_is_erased(dest, FILESYSTEM_BLOCK_SIZE)) {
        _row_flags[row] |= ROW_ERASED;
    }
    return true;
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
    _current_page_address = NO_CACHE;
    _clear_row_flags();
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
    _clear_row_flags();
    _current_page_address = NO_CACHE;
    return success;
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
    // Everything is read before the erase: from there to the last row write the page exists only
    // in RAM.
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!(_row_flags[i] & ROW_HELD) && !_load_block_into_cache(i)) {
            return false;
        }
    }
    if (!erase_page(_current_page_address)) {
        return false;
    }
    bool written = true;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!(_row_flags[i] & ROW_ERASED)) {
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
    if (!keep_cache) {
        release_ram_cache();
    }
    return true;
}

// The held page from the scratch page: the rows still only in the held page are copied to the
// scratch page, then the held page is erased and rewritten from it. Only rows that were copied
// count as held, and dirty rows stay dirty until the rewrite has succeeded.
bool flush_scratch_flash() {
    if (_current_page_address == NO_CACHE) {
        return true;
    }
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        if (!(_row_flags[i] & ROW_HELD)) {
            uint32_t offset = i * FILESYSTEM_BLOCK_SIZE;
            if (!copy_block(_current_page_address + offset, _scratch_page_address + offset)) {
                return false;
            }
            _row_flags[i] |= ROW_HELD;
        }
    }
    if (!_any_dirty()) {
        return true;
    }
    if (!erase_page(_current_page_address)) {
        return false;
    }
    bool copied = true;
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        uint32_t offset = i * FILESYSTEM_BLOCK_SIZE;
        copied &= copy_block(_scratch_page_address + offset, _current_page_address + offset);
    }
    if (!copied) {
        return false;
    }
    for (size_t i = 0; i < _blocks_per_page; ++i) {
        _row_flags[i] &= static_cast<uint8_t>(~ROW_DIRTY);
    }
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
        return read_flash(_scratch_page_address + row * FILESYSTEM_BLOCK_SIZE, dest, FILESYSTEM_BLOCK_SIZE);
    }
    return read_flash(static_cast<uint32_t>(address), dest, FILESYSTEM_BLOCK_SIZE);
}

// Makes page the held page, in the RAM cache when it can be had, else in the freshly erased
// scratch page. The page held before must have been flushed.
bool hold_page(uint32_t page) {
    if (flash_cache_table == nullptr && !allocate_ram_cache() && !erase_page(_scratch_page_address)) {
        return false;
    }
    _current_page_address = page;
    _clear_row_flags();
    return true;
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
    } else if (flash_cache_table == nullptr && (_row_flags[row] & ROW_HELD)) {
        // The scratch row holds data and flash rows are written only once after an erase: bring
        // the held page up to date and start the scratch page afresh.
        if (!flush_scratch_flash() || !erase_page(_scratch_page_address)) {
            return false;
        }
        _clear_row_flags();
    }
    if (flash_cache_table != nullptr) {
        std::memcpy(flash_cache_table[row], data, FILESYSTEM_BLOCK_SIZE);
        _row_flags[row] = ROW_HELD | ROW_DIRTY;
        return true;
    }
    if (!write_flash(_scratch_page_address + row * FILESYSTEM_BLOCK_SIZE, data, FILESYSTEM_BLOCK_SIZE)) {
        return false;
    }
    _row_flags[row] = ROW_HELD | ROW_DIRTY;
    return true;
}

} // namespace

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
