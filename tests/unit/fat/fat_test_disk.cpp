// Disk callbacks over ram_disk, and the test helpers.
#include "tests/unit/fat/fat_test_disk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

using fat_test::ram_disk;

namespace fat_test {

// The seconds field counts two-second units, so 34 is stored as 17 and an odd second would be
// rounded down.
uint32_t fattime = pack_fattime(2016, 9, 1, 16, 43, 34);

// Opening at the end makes tellg the file size. An image that isn't a whole number of 512-byte
// sectors is refused, but data has been replaced by then, so a disk whose load returned false no
// longer holds its old content.
bool ram_disk::load(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    data.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(data.data()), std::streamsize(data.size()));
    return bool(in) && data.size() % 512 == 0;
}

bool ram_disk::save(const std::string &path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

// A full volume makes f_write return FR_OK with a short count, so the count is compared here and a
// shortfall becomes FR_DENIED.
FRESULT write_file(FATFS *fs, const char *path, const std::string &content, uint8_t mode) {
    FIL f;
    FRESULT res = f_open(fs, &f, path, mode);
    if (res != FR_OK) return res;
    unsigned bw = 0;
    res = f_write(&f, content.data(), unsigned(content.size()), &bw);
    if (res == FR_OK && bw != content.size()) res = FR_DENIED;
    // The file is closed even after a failed write, and the earlier error takes precedence over
    // the result of closing.
    FRESULT closed = f_close(&f);
    return res != FR_OK ? res : closed;
}

// The string is sized from the open file's length, and a read that returns fewer bytes is turned
// into FR_INT_ERR. If the open fails, content keeps its old value.
FRESULT read_file(FATFS *fs, const char *path, std::string *content) {
    FIL f;
    FRESULT res = f_open(fs, &f, path, FA_READ);
    if (res != FR_OK) return res;
    content->assign(f_size(&f), '\0');
    unsigned br = 0;
    res = f_read(&f, content->data(), unsigned(content->size()), &br);
    if (res == FR_OK && br != content->size()) res = FR_INT_ERR;
    f_close(&f);
    return res;
}

std::vector<std::string> list_dir(FATFS *fs, const char *path) {
    std::vector<std::string> names;
    DIR d;
    FILINFO fno;
    EXPECT_EQ(f_opendir(fs, &d, path), FR_OK) << path;
    while (f_readdir(&d, &fno) == FR_OK && fno.fname[0]) names.push_back(fno.fname);
    f_closedir(&d);
    return names;
}

// A linear congruential generator, with unsigned wrap-around as its modulus. Bytes come from bits
// 16 to 23 because the low bits repeat after short periods. With one seed, a shorter result is a
// prefix of a longer one.
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

bool have_tool(const char *name) {
    std::string cmd = std::string("PATH=$PATH:/sbin:/usr/sbin command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Returns -1 when the shell can't be started or doesn't exit normally. Output is drained before
// pclose, so a talkative program can't block on a full pipe.
int run(const std::string &cmd, std::string *output) {
    std::string full = "PATH=$PATH:/sbin:/usr/sbin; " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The process's scratch directory for images, removed when the process ends.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        // mkdtemp replaces the X characters in place, which needs a writable array rather than a
        // literal.
        char tmpl[] = "/tmp/fat_test_XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~scratch_dir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

} // namespace

// The static makes the directory on the first call and removes it at exit. Parameterised tests
// have slashes in their names, which would read as subdirectories, so they become underscores. The
// same name asked for twice in one test gives the same path.
std::string temp_path(const std::string &name) {
    static scratch_dir scratch;
    const std::string &dir = scratch.path;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = info ? std::string(info->test_suite_name()) + "_" + info->name() + "_" : "";
    for (auto &c : prefix) {
        if (c == '/') c = '_';
    }
    return dir + "/" + prefix + name;
}

} // namespace fat_test

// ---- the library's callbacks ------------------------------------------------------------

DRESULT disk_read(void *drv, uint8_t *buff, LBA_t sector, unsigned count) {
    auto *d = static_cast<ram_disk *>(drv);
    // The sum is made in size_t so that a sector number near the 32-bit limit doesn't wrap on a
    // 64-bit host and pass the check.
    if (size_t(sector) + count > d->sectors()) return RES_PARERR;
    std::memcpy(buff, d->sector(sector), size_t(count) * 512);
    d->reads += count;
    return RES_OK;
}

// The budget is spent sector by sector, so a multi-sector write can be torn: with 2 left and a
// count of 5, two sectors are stored and the call returns RES_ERROR.
DRESULT disk_write(void *drv, const uint8_t *buff, LBA_t sector, unsigned count) {
    auto *d = static_cast<ram_disk *>(drv);
    if (d->protect) return RES_WRPRT;
    if (size_t(sector) + count > d->sectors()) return RES_PARERR;
    for (unsigned i = 0; i < count; i++) {
        // Power is lost: this and every later write vanish.
        if (d->write_budget == 0) return RES_ERROR;
        // A negative budget is left alone and stays unlimited; one that reaches 0 stays there.
        if (d->write_budget > 0) d->write_budget--;
        std::memcpy(d->sector(sector + i), buff + size_t(i) * 512, 512);
        d->writes++;
    }
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buff) {
    auto *d = static_cast<ram_disk *>(drv);
    switch (cmd) {
    // Sync fails as soon as the budget is used up, even if no further write was tried.
    case CTRL_SYNC: return d->write_budget == 0 ? RES_ERROR : RES_OK;
    case GET_SECTOR_COUNT: *static_cast<LBA_t *>(buff) = d->sectors(); return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<uint16_t *>(buff) = d->sector_size; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<uint32_t *>(buff) = 1; return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS:
        *static_cast<DSTATUS *>(buff) = DSTATUS((d->not_ready ? STA_NOINIT : 0) | (d->protect ? STA_PROTECT : 0));
        return RES_OK;
    }
    return RES_PARERR;
}

uint32_t get_fattime(void) { return fat_test::fattime; }
