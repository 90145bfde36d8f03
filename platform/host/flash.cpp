// Host flash: the board's two flash devices and their partitions.
//
//   "mram-controller@5f092000"  internal non-volatile memory, 2 MiB in 4 KiB pages,
//                               carrying the firmware partition "slot0_partition";
//                               kept in process memory (its content does not matter)
//   "mx25uw6345g@0"             external NOR flash, 8 MiB in uniform 4 KiB pages and
//                               no partitions, kept in the flash file (or, for
//                               `tessaly run`, in process memory only)
//
// Both behave like NOR flash: erased bytes read 0xFF, programming can only clear bits
// (a 0 bit programmed back to 1 is a driver fault and aborts), erasing sets whole pages
// to 0xFF. The flash file is read and written with pread/pwrite and nothing is
// buffered in the process, so whatever was programmed survives a killed simulator.
#include "platform/host/flash.h"

#include "platform/host/devices.h"
#include "platform/host/host.h"
#include "platform/host/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace host {
namespace {

constexpr size_t kib = 1024;
constexpr size_t mib = 1024 * kib;

struct flash_driver {
    driver_api base;  // first: devices are checked for their kind through it
    size_t size;
    size_t page_size;
    flash_parameters parameters;
    const char *label;  // for fault messages
};

bool mram_ready(const device *) { return true; }
bool nor_ready(const device *);

constexpr flash_driver mram_driver{{device_kind::flash, mram_ready}, 2 * mib, 4 * kib, {16, 0xFF}, "MRAM"};
constexpr flash_driver nor_driver{{device_kind::flash, nor_ready}, 8 * mib, 4 * kib, {1, 0xFF}, "NOR flash"};

}  // namespace

const device mram_flash_device{"mram-controller@5f092000", &mram_driver.base, nullptr};
const device nor_flash_device{"mx25uw6345g@0", &nor_driver.base, nullptr};

namespace {

// Partition ids start at 1, so the id 0 of an area record the port builds for a whole
// device never names a partition.
constexpr flash_area partitions[] = {
    {1, 0, 0x30000, 1 * mib, &mram_flash_device, "slot0_partition"},
};

// The contents of one device and the lock that serialises access to it.
struct flash_store {
    std::mutex lock;
    int fd = -1;                  // file-backed device: the flash file
    std::vector<uint8_t> memory;  // memory-backed device: allocated on first use
    std::string path;             // absolute path of the flash file
    bool in_memory = false;       // the NOR device is ready without a file
    platform_host_flash_trace_t trace = nullptr;
    void *trace_data = nullptr;
};

// Never destroyed: platform threads may still use them while the process exits.
flash_store &mram_store() {
    static flash_store *s = new flash_store;
    return *s;
}
flash_store &nor_store() {
    static flash_store *s = new flash_store;
    return *s;
}

bool nor_ready(const device *) {
    auto &store = nor_store();
    std::lock_guard lk(store.lock);
    return store.fd >= 0 || store.in_memory;
}

const flash_driver *flash_driver_of(const device *dev) {
    return reinterpret_cast<const flash_driver *>(driver_of(dev, device_kind::flash));
}

flash_store &store_of(const flash_driver *drv) { return drv == &mram_driver ? mram_store() : nor_store(); }

// Reads `len` bytes at device offset `off`; false on an I/O error. Store lock held.
bool store_read(const flash_driver *drv, flash_store &store, size_t off, uint8_t *dst, size_t len) {
    if (store.fd < 0) {
        if (store.memory.empty()) store.memory.assign(drv->size, drv->parameters.erase_value);
        std::memcpy(dst, store.memory.data() + off, len);
        return true;
    }
    while (len > 0) {
        ssize_t n = pread(store.fd, dst, len, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dst += n;
        off += static_cast<size_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool store_write(const flash_driver *drv, flash_store &store, size_t off, const uint8_t *src, size_t len) {
    if (store.fd < 0) {
        if (store.memory.empty()) store.memory.assign(drv->size, drv->parameters.erase_value);
        std::memcpy(store.memory.data() + off, src, len);
        return true;
    }
    while (len > 0) {
        ssize_t n = pwrite(store.fd, src, len, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        src += n;
        off += static_cast<size_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Resolves an area access to its device and device offset; 0 or a negative errno.
int resolve(const flash_area *fa, off_t off, size_t len, const flash_driver *&drv, size_t &dev_off) {
    if (fa == nullptr) return -EINVAL;
    drv = flash_driver_of(fa->fa_dev);
    if (drv == nullptr || !drv->base.is_ready(fa->fa_dev)) return -ENODEV;
    if (off < 0 || fa->fa_off < 0) return -EINVAL;
    uint64_t start = static_cast<uint64_t>(fa->fa_off) + static_cast<uint64_t>(off);
    if (static_cast<uint64_t>(off) + len > fa->fa_size || start + len > drv->size) return -EINVAL;
    dev_off = static_cast<size_t>(start);
    return 0;
}

// Reports an operation on the NOR device to the trace hook. Store lock held.
void trace(const flash_driver *drv, flash_store &store, char op, size_t off, size_t len) {
    if (drv == &nor_driver && store.trace != nullptr) store.trace(store.trace_data, op, off, len);
}

// Chunk for read-check-write and erase loops, one page.
constexpr size_t chunk_size = 4 * kib;

}  // namespace

const char *flash_file_path() { return nor_store().path.c_str(); }

}  // namespace host

using host::flash_driver_of;

// ---- Host set-up --------------------------------------------------------------------

int platform_host_flash_open(const char *path) {
    platform_host_flash_close();
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        std::fprintf(stderr, "tessaly: cannot open flash file %s: %s\n", path, std::strerror(err));
        return -err;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        std::fprintf(stderr, "tessaly: flash file %s is in use by another simulator\n", path);
        close(fd);
        return -err;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "tessaly: flash file %s is not a regular file\n", path);
        close(fd);
        return -EINVAL;
    }
    const size_t size = host::nor_driver.size;
    if (st.st_size == 0) {
        std::vector<uint8_t> erased(64 * host::kib, host::nor_driver.parameters.erase_value);
        for (size_t off = 0; off < size; off += erased.size()) {
            ssize_t n = pwrite(fd, erased.data(), erased.size(), static_cast<off_t>(off));
            if (n != static_cast<ssize_t>(erased.size())) {
                int err = n < 0 ? errno : ENOSPC;
                std::fprintf(stderr, "tessaly: cannot create flash file %s: %s\n", path, std::strerror(err));
                close(fd);
                return -err;
            }
        }
        printk("tessaly: created flash file %s (8 MiB, erased)\n", path);
    } else if (static_cast<uint64_t>(st.st_size) != size) {
        std::fprintf(stderr, "tessaly: flash file %s holds %lld bytes, not %zu; refusing to use it\n", path,
                     static_cast<long long>(st.st_size), size);
        close(fd);
        return -EINVAL;
    }
    char resolved[PATH_MAX];
    auto &store = host::nor_store();
    std::lock_guard lk(store.lock);
    store.fd = fd;
    store.path = realpath(path, resolved) != nullptr ? resolved : path;
    return 0;
}

void platform_host_flash_open_memory(void) {
    platform_host_flash_close();
    auto &store = host::nor_store();
    std::lock_guard lk(store.lock);
    store.memory.assign(host::nor_driver.size, host::nor_driver.parameters.erase_value);
    store.in_memory = true;
}

void platform_host_flash_close(void) {
    auto &store = host::nor_store();
    std::lock_guard lk(store.lock);
    if (store.fd >= 0) close(store.fd);
    store.fd = -1;
    store.path.clear();
    store.in_memory = false;
    std::vector<uint8_t>().swap(store.memory);
}

void platform_host_flash_set_trace(platform_host_flash_trace_t trace, void *user_data) {
    auto &store = host::nor_store();
    std::lock_guard lk(store.lock);
    store.trace = trace;
    store.trace_data = user_data;
}

// ---- Partitions ---------------------------------------------------------------------

void flash_area_foreach(flash_area_cb_t cb, void *user_data) {
    for (const flash_area &fa : host::partitions) cb(&fa, user_data);
}

const char *flash_area_label(const flash_area *fa) { return fa->fa_label; }

const device *flash_area_get_device(const flash_area *fa) { return fa->fa_dev; }

int flash_area_get_sectors(int fa_id, uint32_t *count, flash_sector *sectors) {
    for (const flash_area &fa : host::partitions) {
        if (fa.fa_id != fa_id) continue;
        const size_t page = flash_driver_of(fa.fa_dev)->page_size;
        const uint32_t n = static_cast<uint32_t>(fa.fa_size / page);
        if (*count < n) return -ENOMEM;
        for (uint32_t i = 0; i < n; ++i) sectors[i] = flash_sector{static_cast<off_t>(i * page), page};
        *count = n;
        return 0;
    }
    return -ENOENT;
}

// ---- Device layout ------------------------------------------------------------------

size_t flash_get_page_count(const device *dev) {
    const host::flash_driver *drv = flash_driver_of(dev);
    return drv != nullptr ? drv->size / drv->page_size : 0;
}

const flash_parameters *flash_get_parameters(const device *dev) {
    const host::flash_driver *drv = flash_driver_of(dev);
    return drv != nullptr ? &drv->parameters : nullptr;
}

int flash_get_page_info_by_idx(const device *dev, uint32_t page_index, flash_pages_info *info) {
    const host::flash_driver *drv = flash_driver_of(dev);
    if (drv == nullptr) return -ENODEV;
    if (page_index >= drv->size / drv->page_size) return -EINVAL;
    *info = flash_pages_info{static_cast<off_t>(page_index * drv->page_size), drv->page_size, page_index};
    return 0;
}

int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info) {
    const host::flash_driver *drv = flash_driver_of(dev);
    if (drv == nullptr) return -ENODEV;
    if (offset < 0 || static_cast<uint64_t>(offset) >= drv->size) return -EINVAL;
    return flash_get_page_info_by_idx(dev, static_cast<uint32_t>(static_cast<size_t>(offset) / drv->page_size), info);
}

// ---- Access -------------------------------------------------------------------------

int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len) {
    const host::flash_driver *drv;
    size_t dev_off;
    if (int rc = host::resolve(fa, off, len, drv, dev_off); rc != 0) return rc;
    auto &store = host::store_of(drv);
    std::lock_guard lk(store.lock);
    host::trace(drv, store, 'r', dev_off, len);
    return host::store_read(drv, store, dev_off, static_cast<uint8_t *>(dst), len) ? 0 : -EIO;
}

int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len) {
    const host::flash_driver *drv;
    size_t dev_off;
    if (int rc = host::resolve(fa, off, len, drv, dev_off); rc != 0) return rc;
    if (dev_off % drv->parameters.write_block_size != 0 || len % drv->parameters.write_block_size != 0) {
        return -EINVAL;
    }
    auto &store = host::store_of(drv);
    std::lock_guard lk(store.lock);
    host::trace(drv, store, 'w', dev_off, len);
    auto *bytes = static_cast<const uint8_t *>(src);
    uint8_t current[host::chunk_size];
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof current ? len - done : sizeof current;
        if (!host::store_read(drv, store, dev_off + done, current, n)) return -EIO;
        for (size_t i = 0; i < n; ++i) {
            if ((bytes[done + i] & ~current[i]) != 0) {
                host::fatal("%s fault: programming 0x%02x over 0x%02x at offset 0x%zx would set bits; "
                            "erase the page first",
                            drv->label, bytes[done + i], current[i], dev_off + done + i);
            }
        }
        if (!host::store_write(drv, store, dev_off + done, bytes + done, n)) return -EIO;
        done += n;
    }
    return 0;
}

int flash_area_erase(const flash_area *fa, off_t off, size_t len) {
    const host::flash_driver *drv;
    size_t dev_off;
    if (int rc = host::resolve(fa, off, len, drv, dev_off); rc != 0) return rc;
    if (dev_off % drv->page_size != 0 || len % drv->page_size != 0) return -EINVAL;
    auto &store = host::store_of(drv);
    std::lock_guard lk(store.lock);
    host::trace(drv, store, 'e', dev_off, len);
    uint8_t erased[host::chunk_size];
    std::memset(erased, drv->parameters.erase_value, sizeof erased);
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof erased ? len - done : sizeof erased;
        if (!host::store_write(drv, store, dev_off + done, erased, n)) return -EIO;
        done += n;
    }
    return 0;
}
