// Losing power in the middle of writing: for every point at which the disk may stop
// taking writes during a scenario (creating and writing a file in a full directory,
// appending to another, making a directory), the volume must still mount, everything
// not being written must be intact, the files being written must hold a correct
// prefix of their data, and the structure must have no cross-linked, looping or
// dangling chains (checked here from the raw sectors, and by fsck.fat when present).
#include "tests/unit/fat/fat_test_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using namespace fat_test;

namespace {

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

// Raw view of a mounted volume's structures, independent of the library's walking.
struct raw_volume {
    ram_disk &disk;
    const FATFS &fs;

    uint32_t entry(uint32_t c) const {
        const uint8_t *fat = disk.sector(fs.fatbase);
        switch (fs.fs_type) {
        case FS_FAT12: {
            uint32_t w = fat[c + c / 2] | fat[c + c / 2 + 1] << 8;
            uint32_t v = (c & 1) ? w >> 4 : w & 0xFFF;
            return v >= 0xFF8 ? 0x0FFFFFFF : v;
        }
        case FS_FAT16: {
            uint32_t v = le16(fat + 2 * c);
            return v >= 0xFFF8 ? 0x0FFFFFFF : v;
        }
        default: return le32(fat + 4 * c) & 0x0FFFFFFF;
        }
    }
    uint8_t *cluster(uint32_t c) const { return disk.sector(fs.database + (c - 2) * fs.csize); }
    uint32_t cluster_bytes() const { return fs.csize * 512u; }
};

struct checker {
    raw_volume vol;
    std::set<std::string> being_written; // short names whose chain may outrun their size
    std::map<uint32_t, std::string> owner;
    std::vector<std::string> problems;

    // Follows a chain, claiming its clusters; returns its length (0 on a fault).
    uint32_t claim(uint32_t first, const std::string &path) {
        uint32_t n = 0;
        for (uint32_t c = first;;) {
            if (c < 2 || c >= vol.fs.n_fatent) {
                problems.push_back(path + ": chain leaves the volume at " + std::to_string(c));
                return 0;
            }
            auto [it, fresh] = owner.emplace(c, path);
            if (!fresh) {
                problems.push_back(path + ": cluster " + std::to_string(c) + " also in " + it->second);
                return 0;
            }
            n++;
            uint32_t next = vol.entry(c);
            if (next == 0x0FFFFFFF) return n;
            if (next == 0) {
                problems.push_back(path + ": chain runs into a free cluster");
                return 0;
            }
            c = next;
        }
    }
    // Entries of a directory given by its chain (0: the fixed root).
    void walk(uint32_t first, const std::string &path, uint32_t parent) {
        std::vector<const uint8_t *> entries;
        if (first == 0 && vol.fs.fs_type != FS_FAT32) {
            for (unsigned i = 0; i < vol.fs.n_rootdir; i++) entries.push_back(vol.disk.sector(vol.fs.dirbase) + 32 * i);
        } else {
            uint32_t c = first ? first : vol.fs.dirbase;
            if (!claim(c, path + "/")) return;
            for (; c != 0x0FFFFFFF; c = vol.entry(c)) {
                for (unsigned i = 0; i < vol.cluster_bytes() / 32; i++) entries.push_back(vol.cluster(c) + 32 * i);
            }
        }
        if (first) {
            if (std::string(reinterpret_cast<const char *>(entries[0]), 11) != ".          " ||
                std::string(reinterpret_cast<const char *>(entries[1]), 11) != "..         ") {
                problems.push_back(path + ": no dot entries");
                return;
            }
            uint32_t up = le16(entries[1] + 26) | (vol.fs.fs_type == FS_FAT32 ? le16(entries[1] + 20) << 16 : 0);
            if (up != parent) problems.push_back(path + ": \"..\" names " + std::to_string(up));
        }
        for (size_t i = first ? 2 : 0; i < entries.size(); i++) {
            const uint8_t *e = entries[i];
            if (e[0] == 0) break;
            if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || (e[11] & 0x08)) continue;
            std::string name(reinterpret_cast<const char *>(e), 8);
            name = name.substr(0, name.find_last_not_of(' ') + 1);
            std::string ext(reinterpret_cast<const char *>(e) + 8, 3);
            ext = ext.substr(0, ext.find_last_not_of(' ') + 1);
            if (!ext.empty()) name += "." + ext;
            std::string sub = path + "/" + name;
            uint32_t c = le16(e + 26) | (vol.fs.fs_type == FS_FAT32 ? le16(e + 20) << 16 : 0);
            uint32_t size = le32(e + 28);
            if (e[11] & 0x10) {
                walk(c, sub, first);
                continue;
            }
            if (c == 0) {
                if (size) problems.push_back(sub + ": size without clusters");
                continue;
            }
            uint32_t n = claim(c, sub);
            if (!n) continue;
            uint64_t room = uint64_t(n) * vol.cluster_bytes();
            bool exact = size > room - vol.cluster_bytes() && size <= room;
            if (!exact && !(being_written.count(name) && size <= room)) {
                problems.push_back(sub + ": size " + std::to_string(size) + " for " + std::to_string(n) + " clusters");
            }
        }
    }
    void check_fsinfo() {
        if (vol.fs.fs_type != FS_FAT32) return;
        uint32_t nfree = 0;
        for (uint32_t c = 2; c < vol.fs.n_fatent; c++) nfree += vol.entry(c) == 0;
        uint32_t recorded = le32(vol.disk.sector(vol.fs.fsi_sect) + 488);
        if (recorded != 0xFFFFFFFF && recorded != nfree) {
            problems.push_back("FSInfo says " + std::to_string(recorded) + " free, really " + std::to_string(nfree));
        }
    }
};

struct scenario_data {
    std::string keep = pattern(5000, 1), inner = pattern(3000, 2), log = pattern(1500, 3);
    std::string fresh = pattern(10000, 4), appended = pattern(2000, 5), inside = pattern(1200, 6);
};

// The volume before power is lost: some files, and a directory whose first cluster
// is full, so that a new name makes it grow. Returns the names in that directory.
std::vector<std::string> prepare(FATFS *fs, const scenario_data &d, uint8_t opt, uint32_t au) {
    std::vector<std::string> names = {"inner.txt"};
    uint8_t work[512];
    EXPECT_EQ(f_mkfs(fs, opt, au, work, sizeof work), FR_OK);
    EXPECT_EQ(write_file(fs, "/keep.txt", d.keep), FR_OK);
    EXPECT_EQ(write_file(fs, "/log.txt", d.log), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/dir"), FR_OK);
    EXPECT_EQ(write_file(fs, "/dir/inner.txt", d.inner), FR_OK);
    unsigned per_cluster = fs->csize * 512 / 32;
    for (unsigned i = 3; i < per_cluster; i++) {
        names.push_back("f" + std::to_string(i));
        EXPECT_EQ(write_file(fs, ("/dir/" + names.back()).c_str(), "x"), FR_OK);
    }
    EXPECT_EQ(f_umount(fs), FR_OK);
    return names;
}

// What the program does when power fails; errors are ignored (the disk is gone).
void run_scenario(FATFS *fs, const scenario_data &d) {
    FIL f;
    unsigned bw;
    if (f_open(fs, &f, "/dir/New file being written.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        for (size_t at = 0; at < d.fresh.size(); at += 700) {
            f_write(&f, d.fresh.data() + at, unsigned(std::min<size_t>(700, d.fresh.size() - at)), &bw);
            if (at == 4900) f_sync(&f);
        }
        f_close(&f);
    }
    write_file(fs, "/log.txt", d.appended, FA_WRITE | FA_OPEN_APPEND);
    f_mkdir(fs, "/Made while writing");
    write_file(fs, "/Made while writing/inside.txt", d.inside);
}

// A file being written holds a prefix of its data (after `base`, which it keeps).
void expect_prefix(FATFS *fs, const char *path, const std::string &base, const std::string &data, bool may_vanish) {
    std::string got;
    FRESULT res = read_file(fs, path, &got);
    if (res == FR_NO_FILE && may_vanish) return;
    ASSERT_EQ(res, FR_OK) << path;
    ASSERT_GE(got.size(), base.size()) << path;
    std::string whole = base + data;
    ASSERT_LE(got.size(), whole.size()) << path;
    EXPECT_EQ(got, whole.substr(0, got.size())) << path;
}

struct loss_case {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint32_t au;
};

class PowerLoss : public ::testing::TestWithParam<loss_case> {};

TEST_P(PowerLoss, OnlyTheFilesBeingWrittenAreAffected) {
    const loss_case &p = GetParam();
    scenario_data d;
    // Old junk everywhere, so that a cluster used before it is cleared shows.
    ram_disk base(p.sectors);
    std::string junk = pattern(base.data.size(), 99);
    std::copy(junk.begin(), junk.end(), base.data.begin());
    FATFS prep = volume_on(base);
    std::vector<std::string> dir_names = prepare(&prep, d, p.opt, p.au);
    ASSERT_FALSE(HasFailure());

    // How many writes the whole scenario makes.
    ram_disk full = base;
    FATFS fs_full = volume_on(full);
    unsigned writes_before = full.writes;
    run_scenario(&fs_full, d);
    unsigned total = full.writes - writes_before;
    ASSERT_GT(total, 20u);

    bool fsck = have_tool("fsck.fat") && p.sectors <= 8192;
    std::string image = temp_path("crash.img");
    ram_disk disk = base;
    for (unsigned budget = 0; budget <= total; budget++) {
        SCOPED_TRACE("power lost after " + std::to_string(budget) + " of " + std::to_string(total) + " writes");
        disk.data = base.data; // reuses the buffer
        disk.write_budget = budget;
        FATFS fs = volume_on(disk);
        run_scenario(&fs, d);
        disk.write_budget = -1;

        FATFS after = volume_on(disk);
        ASSERT_EQ(f_mount(&after), FR_OK);
        std::string got;
        ASSERT_EQ(read_file(&after, "/keep.txt", &got), FR_OK);
        EXPECT_EQ(got, d.keep);
        ASSERT_EQ(read_file(&after, "/dir/inner.txt", &got), FR_OK);
        EXPECT_EQ(got, d.inner);
        expect_prefix(&after, "/dir/New file being written.txt", "", d.fresh, true);
        expect_prefix(&after, "/log.txt", d.log, d.appended, false);
        FILINFO fno;
        if (f_stat(&after, "/Made while writing", &fno) == FR_OK) {
            EXPECT_TRUE(fno.fattrib & AM_DIR);
            expect_prefix(&after, "/Made while writing/inside.txt", "", d.inside, true);
        }
        // The grown directory still lists what it held.
        std::vector<std::string> listed = list_dir(&after, "/dir");
        for (const std::string &name : dir_names) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        }

        checker check{{disk, after}, {"NEWFIL~1.TXT", "LOG.TXT", "INSIDE.TXT"}, {}, {}};
        check.walk(0, "", 0);
        check.check_fsinfo();
        for (const auto &problem : check.problems) ADD_FAILURE() << problem;

        if (fsck) {
            // fsck may report lost clusters and the files being written, nothing else.
            ASSERT_TRUE(disk.save(image));
            std::string out;
            run("fsck.fat -n '" + image + "'", &out);
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);) {
                if (line.empty() || line[0] != '/' || line.rfind(image, 0) == 0) continue;
                bool allowed = line.find("NEWFIL~1.TXT") != std::string::npos ||
                               line.find("New file being written.txt") != std::string::npos ||
                               line.find("LOG.TXT") != std::string::npos || line.find("log.txt") != std::string::npos ||
                               line.find("inside.txt") != std::string::npos;
                EXPECT_TRUE(allowed) << out;
            }
            EXPECT_EQ(out.find("ross-linked"), std::string::npos) << out;
        }
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, PowerLoss,
                         ::testing::Values(loss_case{"fat12", 4096, FM_ANY | FM_SFD, 0},
                                           loss_case{"fat16_2k", 8192, FM_FAT | FM_SFD, 2048},
                                           loss_case{"fat32", 70000, FM_FAT32 | FM_SFD, 0}),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
