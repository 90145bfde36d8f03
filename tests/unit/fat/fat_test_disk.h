// Test disks for the FAT library: a RAM disk behind the disk callbacks (optionally
// loaded from and saved to an image file), with write protection, a write budget that
// simulates losing power, and helpers to run the host's FAT tools on images.
#pragma once

#include "platform/fat/ff.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fat_test {

struct ram_disk {
    std::vector<uint8_t> data;
    uint16_t sector_size = 512;
    bool protect = false;      // status reports write protection
    bool not_ready = false;    // initialisation fails
    long write_budget = -1;    // sector writes left before "power loss" (-1: unlimited)
    unsigned writes = 0;       // sector writes so far
    unsigned reads = 0;        // sector reads so far

    explicit ram_disk(size_t sectors = 0) : data(sectors * 512, 0) {}
    uint32_t sectors() const { return uint32_t(data.size() / 512); }
    uint8_t *sector(uint32_t s) { return data.data() + size_t(s) * 512; }
    bool load(const std::string &path);
    bool save(const std::string &path) const;
};

// Value get_fattime returns to the library (FAT date high, time low).
extern uint32_t fattime;
constexpr uint32_t pack_fattime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return uint32_t(y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
}

// A volume record over a disk.
inline FATFS volume_on(ram_disk &disk, uint8_t part = 0) {
    FATFS fs{};
    fs.drv = &disk;
    fs.part = part;
    return fs;
}

// Whole-file helpers (the test fails on errors).
FRESULT write_file(FATFS *fs, const char *path, const std::string &content, uint8_t mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT read_file(FATFS *fs, const char *path, std::string *content);
// Names in a directory, in order.
std::vector<std::string> list_dir(FATFS *fs, const char *path);
// Deterministic pseudo-random bytes.
std::string pattern(size_t n, uint32_t seed);

// ---- host tools ---------------------------------------------------------------------

// Whether a program is on the PATH (or in /sbin, /usr/sbin).
bool have_tool(const char *name);
// Runs a shell command, capturing stdout and stderr; returns the exit status.
int run(const std::string &cmd, std::string *output = nullptr);
// A fresh file name in the test's temporary directory.
std::string temp_path(const std::string &name);

} // namespace fat_test
