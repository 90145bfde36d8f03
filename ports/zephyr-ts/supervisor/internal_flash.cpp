// The internal drive's flash on this board: finds a uniform region on a flash device
// that carries no partitions, and presents it as 512-byte blocks through a one-page
// write-back cache.
//
// Flash pages (4 KiB on the external NOR) are erased as a whole, so changing one block
// means reading the page, erasing it and programming it again. The cache holds the page
// being changed: a 512-byte port-heap buffer per block, or, when RAM is short, the
// region's last page (the scratch page, never part of the drive). A block written into
// erased flash outside the cached page is simply programmed in place.
//
// Writing a page back erases it, which for a moment destroys the blocks that did not
// change as well: power lost then would take other files' directory entries and FAT
// sectors with it. So a write-back is journaled: the page's new content is first
// complete in the scratch page, then a commit record naming the page is programmed
// into the journal page (the page before the scratch page, also never part of the
// drive), then the page is erased and programmed, then a done record follows. Start-up
// finishes a write-back that has a commit record but no done record. Every block thus
// reads either its old or its new content, whenever power goes.
//
// Every operation holds `_mutex`: the USB host's disk thread and the main thread both
// come here.
#include "ports/zephyr-ts/supervisor/internal_flash.h"

#include <string.h>

#include "platform/platform.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 512;
// A smaller uniform region is not worth a drive.
constexpr uint64_t MIN_REGION_SIZE = 65536;
constexpr uint32_t NO_PAGE = 0xFFFFFFFF;

// Row flags, one byte per block of the cached page.
constexpr uint8_t ROW_CACHED = 0x01;    // the block's current content is in the cache
constexpr uint8_t ROW_MODIFIED = 0x02;  // and differs from flash
constexpr uint8_t ROW_ERASED = 0x04;    // entirely erased: need not be programmed back

// The board's flash devices, in the order they are considered for the drive.
constexpr const char *flash_device_names[] = {"mram-controller@5f092000", "mx25uw6345g@0"};
constexpr size_t FLASH_DEVICE_COUNT = sizeof(flash_device_names) / sizeof(flash_device_names[0]);

k_mutex _mutex;
bool _mutex_ready;
bool _initialized;

const flash_area *filesystem_area;
flash_area _dynamic_area;
uint32_t _page_size;
uint32_t _blocks_per_page;
uint32_t _page_mask;
uint8_t _erase_value;
uint32_t _scratch_page_address;
// The journal's records, one per block, and the first block that holds none yet.
uint32_t _journal_page_address;
uint32_t _journal_next_slot;
uint32_t _current_page_address = NO_PAGE;
uint8_t *_row_flags;
// One buffer per block of the page, or null: then the scratch page is the cache.
uint8_t **flash_cache_table;
// A block read to test whether flash is erased (under the mutex).
uint8_t _block_buffer[BLOCK_SIZE];

void ensure_mutex() {
    if (!_mutex_ready) {
        k_mutex_init(&_mutex);
        _mutex_ready = true;
    }
}

// Platform access with the log lines of a failure; true on success.
bool flash_read(uint32_t address, void *dest, uint32_t len) {
    int rc = flash_area_read(filesystem_area, static_cast<off_t>(address), dest, len);
    if (rc != 0) {
        printk("flash read failed: %d\n", rc);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
    }
    return rc == 0;
}

bool flash_program(uint32_t address, const void *src, uint32_t len) {
    int rc = flash_area_write(filesystem_area, static_cast<off_t>(address), src, len);
    if (rc != 0) {
        printk("flash write failed: %d\n", rc);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
    }
    return rc == 0;
}

bool flash_erase_page(uint32_t address) {
    int rc = flash_area_erase(filesystem_area, static_cast<off_t>(address), _page_size);
    if (rc != 0) {
        printk("Erase of %d failed: %d\n", static_cast<int>(address), rc);
    }
    return rc == 0;
}

// The first 4 bytes settle most blocks that hold data.
bool block_is_erased(const uint8_t *block) {
    for (uint32_t i = 0; i < 4; i++) {
        if (block[i] != _erase_value) {
            return false;
        }
    }
    // Every byte equals its neighbour exactly when all equal the first, which is erased.
    return memcmp(block, block + 1, BLOCK_SIZE - 1) == 0;
}

// Programs one block unless it is erased content (programming it would change nothing
// and spend a program operation on the cell).
bool program_block(uint32_t address, const uint8_t *block) {
    return block_is_erased(block) || flash_program(address, block, BLOCK_SIZE);
}

uint32_t block_count() { return filesystem_area != nullptr ? _journal_page_address / BLOCK_SIZE : 0; }

// A journal record; the rest of its block stays erased.
constexpr uint32_t JOURNAL_MAGIC = 0x4A524E4C;
enum : uint32_t { JOURNAL_COMMIT = 1, JOURNAL_DONE = 2 };
struct journal_record {
    uint32_t magic;
    uint32_t kind;
    uint32_t page_address;
    uint32_t check;  // tells a whole record from a torn one
};

uint32_t record_check(const journal_record &r) { return ~(r.magic ^ (r.kind << 24) ^ r.page_address); }

// Programs a record into the next free slot; a commit needs room for its done record
// too. A journal without the room is erased first: it then holds only finished
// write-backs (a done record is appended only once its page is rewritten).
bool append_journal_record(uint32_t kind, uint32_t page_address) {
    uint32_t needed = kind == JOURNAL_COMMIT ? 2 : 1;
    if (_journal_next_slot + needed > _blocks_per_page) {
        if (!flash_erase_page(_journal_page_address)) {
            return false;
        }
        _journal_next_slot = 0;
    }
    journal_record r = {JOURNAL_MAGIC, kind, page_address, 0};
    r.check = record_check(r);
    memset(_block_buffer, _erase_value, BLOCK_SIZE);
    memcpy(_block_buffer, &r, sizeof r);
    bool ok = flash_program(_journal_page_address + _journal_next_slot * BLOCK_SIZE, _block_buffer, BLOCK_SIZE);
    _journal_next_slot++;
    return ok;
}

// Erases `page_address` and programs the scratch page's content into it.
bool copy_scratch_to(uint32_t page_address) {
    bool ok = flash_erase_page(page_address);
    for (uint32_t i = 0; i < _blocks_per_page && ok; i++) {
        ok = flash_read(_scratch_page_address + i * BLOCK_SIZE, _block_buffer, BLOCK_SIZE) &&
             program_block(page_address + i * BLOCK_SIZE, _block_buffer);
    }
    return ok;
}

// The scratch page holds the new content of `page_address`: commit, rewrite the page
// from `source` (RAM buffers, or the scratch page when null), record it done.
bool journaled_rewrite(uint32_t page_address, uint8_t *const *source) {
    if (!append_journal_record(JOURNAL_COMMIT, page_address)) {
        return false;
    }
    bool ok;
    if (source == nullptr) {
        ok = copy_scratch_to(page_address);
    } else {
        ok = flash_erase_page(page_address);
        for (uint32_t i = 0; i < _blocks_per_page && ok; i++) {
            ok = program_block(page_address + i * BLOCK_SIZE, source[i]);
        }
    }
    return ok && append_journal_record(JOURNAL_DONE, page_address);
}

// Start-up: finds the journal's next free slot and finishes a write-back that power
// cut short.
void recover_journal() {
    journal_record last = {};
    _journal_next_slot = _blocks_per_page;
    for (uint32_t slot = 0; slot < _blocks_per_page; slot++) {
        if (!flash_read(_journal_page_address + slot * BLOCK_SIZE, _block_buffer, BLOCK_SIZE)) {
            return;
        }
        if (block_is_erased(_block_buffer)) {
            _journal_next_slot = slot;
            break;
        }
        journal_record r;
        memcpy(&r, _block_buffer, sizeof r);
        if (r.magic == JOURNAL_MAGIC && r.check == record_check(r)) {
            last = r;
        }
    }
    if (last.magic == JOURNAL_MAGIC && last.kind == JOURNAL_COMMIT && last.page_address < _journal_page_address &&
        (last.page_address & ~_page_mask) == 0) {
        printk("Finishing the write-back of %x\n", static_cast<unsigned>(last.page_address));
        if (copy_scratch_to(last.page_address)) {
            append_journal_record(JOURNAL_DONE, last.page_address);
        }
    }
}

void free_ram_cache() {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Allocates the RAM cache; false (nothing kept) when the port heap cannot give it all.
bool allocate_ram_cache() {
    flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
    if (flash_cache_table == nullptr) {
        return false;
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = static_cast<uint8_t *>(port_malloc(BLOCK_SIZE, false));
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            free_ram_cache();
            return false;
        }
    }
    return true;
}

// Writes the cached page back to flash. The RAM cache stays when `keep`; the scratch
// page never stays current, so the next write starts by erasing it again and no flash
// cell is ever programmed twice between erases.
void flush_keep_cache(bool keep) {
    if (_current_page_address == NO_PAGE) {
        return;
    }
    if (flash_cache_table != nullptr) {
        bool modified = false;
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            modified = modified || (_row_flags[i] & ROW_MODIFIED) != 0;
        }
        bool ok = true;
        if (modified) {
            for (uint32_t i = 0; i < _blocks_per_page && ok; i++) {
                if ((_row_flags[i] & ROW_CACHED) == 0) {
                    ok = flash_read(_current_page_address + i * BLOCK_SIZE, flash_cache_table[i], BLOCK_SIZE);
                    _row_flags[i] = ROW_CACHED;
                    if (ok && block_is_erased(flash_cache_table[i])) {
                        _row_flags[i] |= ROW_ERASED;
                    }
                }
            }
            // The page's new content goes to the scratch page first (see the journal above).
            ok = ok && flash_erase_page(_scratch_page_address);
            for (uint32_t i = 0; i < _blocks_per_page && ok; i++) {
                if ((_row_flags[i] & ROW_ERASED) == 0) {
                    ok = program_block(_scratch_page_address + i * BLOCK_SIZE, flash_cache_table[i]);
                }
            }
            ok = ok && journaled_rewrite(_current_page_address, flash_cache_table);
            if (ok) {
                for (uint32_t i = 0; i < _blocks_per_page; i++) {
                    _row_flags[i] &= static_cast<uint8_t>(~ROW_MODIFIED);
                }
            }
        }
        if (keep) {
            return;
        }
        free_ram_cache();
    } else {
        // Gather the page's unchanged blocks next to the changed ones, then move the
        // whole page back. A copy that fails leaves the page as it was in flash.
        bool ok = true;
        for (uint32_t i = 0; i < _blocks_per_page && ok; i++) {
            if ((_row_flags[i] & ROW_MODIFIED) == 0) {
                ok = flash_read(_current_page_address + i * BLOCK_SIZE, _block_buffer, BLOCK_SIZE) &&
                     program_block(_scratch_page_address + i * BLOCK_SIZE, _block_buffer);
            }
            _row_flags[i] = ROW_CACHED;
        }
        if (ok) {
            journaled_rewrite(_current_page_address, nullptr);
        }
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = NO_PAGE;
}

// Makes the page at `page_address` the cached one, in RAM or in the (erased) scratch
// page. False when the scratch page cannot be erased.
bool start_caching(uint32_t page_address) {
    if (_current_page_address != NO_PAGE) {
        supervisor_flash_flush();
    }
    if (flash_cache_table == nullptr && !allocate_ram_cache()) {
        if (!flash_erase_page(_scratch_page_address)) {
            return false;
        }
    }
    _current_page_address = page_address;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

bool write_block(const uint8_t *src, uint32_t block) {
    uint32_t address = block * BLOCK_SIZE;
    uint32_t page_address = address & _page_mask;
    uint32_t row = (address - page_address) / BLOCK_SIZE;
    // In the scratch page a block can be programmed only once per erase: a second write
    // of the same block first writes the page back and starts over.
    if (page_address == _current_page_address && flash_cache_table == nullptr &&
        (_row_flags[row] & ROW_CACHED) != 0) {
        supervisor_flash_flush();
    }
    if (page_address != _current_page_address) {
        if (!flash_read(address, _block_buffer, BLOCK_SIZE)) {
            return false;
        }
        if (block_is_erased(_block_buffer)) {
            return program_block(address, src);
        }
        if (!start_caching(page_address)) {
            return false;
        }
    }
    // Assigned, not or-ed in: a block the last write-back found erased is erased no
    // longer once it is written.
    _row_flags[row] = ROW_CACHED | ROW_MODIFIED;
    if (flash_cache_table != nullptr) {
        memcpy(flash_cache_table[row], src, BLOCK_SIZE);
        return true;
    }
    return program_block(_scratch_page_address + row * BLOCK_SIZE, src);
}

bool read_block(uint8_t *dest, uint32_t block) {
    uint32_t address = block * BLOCK_SIZE;
    uint32_t page_address = address & _page_mask;
    uint32_t row = (address - page_address) / BLOCK_SIZE;
    if (page_address == _current_page_address && (_row_flags[row] & ROW_CACHED) != 0) {
        if (flash_cache_table != nullptr) {
            memcpy(dest, flash_cache_table[row], BLOCK_SIZE);
            return true;
        }
        return flash_read(_scratch_page_address + row * BLOCK_SIZE, dest, BLOCK_SIZE);
    }
    return flash_read(address, dest, BLOCK_SIZE);
}

// Notes which candidate devices carry a partition.
void note_partition(const flash_area *fa, void *user_data) {
    bool *has_partition = static_cast<bool *>(user_data);
    const device *dev = flash_area_get_device(fa);
    for (size_t i = 0; i < FLASH_DEVICE_COUNT; i++) {
        if (dev != nullptr && dev == device_get_binding(flash_device_names[i])) {
            has_partition[i] = true;
        }
    }
}

// Bytes of uniform pages at the start of `dev`: all pages when the first and the last
// are the same size, else those before the first page of another size.
uint64_t uniform_region_size(const device *dev) {
    size_t pages = flash_get_page_count(dev);
    flash_pages_info first;
    flash_pages_info last;
    if (pages == 0 || flash_get_page_info_by_idx(dev, 0, &first) != 0 ||
        flash_get_page_info_by_idx(dev, static_cast<uint32_t>(pages - 1), &last) != 0) {
        return 0;
    }
    size_t uniform = pages;
    if (last.size != first.size) {
        uniform = 1;
        flash_pages_info info;
        while (uniform < pages && flash_get_page_info_by_idx(dev, static_cast<uint32_t>(uniform), &info) == 0 &&
               info.size == first.size) {
            uniform++;
        }
    }
    return static_cast<uint64_t>(uniform) * first.size;
}

void find_region() {
    bool has_partition[FLASH_DEVICE_COUNT] = {};
    flash_area_foreach(note_partition, has_partition);
    for (size_t i = 0; i < FLASH_DEVICE_COUNT; i++) {
        const device *dev = device_get_binding(flash_device_names[i]);
        if (dev == nullptr || !device_is_ready(dev) || has_partition[i] || dev->api == nullptr) {
            continue;
        }
        uint64_t size = uniform_region_size(dev);
        if (size > MIN_REGION_SIZE - 1) {
            _dynamic_area = flash_area{0, 0, 0, static_cast<size_t>(size), dev, nullptr};
            filesystem_area = &_dynamic_area;
            return;
        }
        printk("Uniform region too small\n");
    }
}

}  // namespace

void supervisor_flash_lock(void) {
    ensure_mutex();
    k_mutex_lock(&_mutex, K_FOREVER);
}

void supervisor_flash_unlock(void) { k_mutex_unlock(&_mutex); }

void supervisor_flash_init(void) {
    supervisor_flash_lock();
    if (!_initialized) {
        _initialized = true;
        find_region();
        if (filesystem_area != nullptr) {
            const flash_parameters *params = flash_get_parameters(filesystem_area->fa_dev);
            _erase_value = params != nullptr ? params->erase_value : 0xFF;
            flash_pages_info info;
            _page_size = BLOCK_SIZE;
            if (flash_get_page_info_by_offs(filesystem_area->fa_dev, filesystem_area->fa_off, &info) == 0 &&
                info.size > BLOCK_SIZE) {
                _page_size = static_cast<uint32_t>(info.size);
            }
            _blocks_per_page = _page_size / BLOCK_SIZE;
            _page_mask = ~(_page_size - 1);
            _scratch_page_address = static_cast<uint32_t>(filesystem_area->fa_size - BLOCK_SIZE) & _page_mask;
            _journal_page_address = _scratch_page_address >= _page_size ? _scratch_page_address - _page_size : 0;
            _current_page_address = NO_PAGE;
            _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
            if (_row_flags == nullptr) {
                filesystem_area = nullptr;
            } else {
                memset(_row_flags, 0, _blocks_per_page);
                recover_journal();
            }
        }
    }
    supervisor_flash_unlock();
}

void port_internal_flash_deinit(void) {
    supervisor_flash_lock();
    if (filesystem_area != nullptr) {
        flush_keep_cache(false);
    }
    port_free(_row_flags);
    _row_flags = nullptr;
    filesystem_area = nullptr;
    _current_page_address = NO_PAGE;
    _initialized = false;
    supervisor_flash_unlock();
}

uint32_t supervisor_flash_get_block_size(void) { return BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) { return block_count(); }

uint32_t port_internal_flash_region_size(void) {
    return filesystem_area != nullptr ? static_cast<uint32_t>(filesystem_area->fa_size) : 0;
}

uint32_t port_internal_flash_page_size(void) { return _page_size; }

bool port_internal_flash_using_scratch_page(void) {
    return _current_page_address != NO_PAGE && flash_cache_table == nullptr;
}

pv_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    supervisor_flash_lock();
    pv_uint_t result = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (block + i >= block_count() || !read_block(dest + i * BLOCK_SIZE, block + i)) {
            printk("error reading block %04d\n", static_cast<int>(block + i));
            result = 1;
            break;
        }
    }
    supervisor_flash_unlock();
    return result;
}

pv_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    supervisor_flash_lock();
    pv_uint_t result = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (block + i >= block_count() || !write_block(src + i * BLOCK_SIZE, block + i)) {
            printk("error writing block %04d\n", static_cast<int>(block + i));
            result = 1;
            break;
        }
    }
    supervisor_flash_unlock();
    return result;
}

bool supervisor_flash_is_blank(void) {
    supervisor_flash_lock();
    bool blank = filesystem_area != nullptr;
    if (blank) {
        flush_keep_cache(true);
    }
    for (uint32_t address = 0; blank && address < _journal_page_address; address += BLOCK_SIZE) {
        blank = flash_read(address, _block_buffer, BLOCK_SIZE) && block_is_erased(_block_buffer);
    }
    supervisor_flash_unlock();
    return blank;
}

void port_internal_flash_flush(void) {
    supervisor_flash_lock();
    if (filesystem_area != nullptr) {
        flush_keep_cache(true);
    }
    supervisor_flash_unlock();
}

void supervisor_flash_release_cache(void) {
    supervisor_flash_lock();
    if (filesystem_area != nullptr) {
        flush_keep_cache(false);
    }
    supervisor_flash_unlock();
}
