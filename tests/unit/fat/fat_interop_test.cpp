// The FAT library against the host's tools: volumes it formats and fills pass
// `fsck.fat -n` and list with mtools; volumes made by mkfs.fat and filled by mtools
// are read by it, changed by it, and still accepted by both tools.
#include "tests/unit/fat/fat_test_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace fat_test;

namespace {

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so rc_ and image_
        // may stay empty without being used.
        for (const char *tool : {"fsck.fat", "mkfs.fat", "mdir", "mcopy", "mtype", "mmd", "mren", "mdel"}) {
            if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        // mtools' own default code page is 850; the library's short names are 437.
        rc_ = temp_path("mtoolsrc");
        // The temporary stream is closed at the end of the statement, so the settings are on disk
        // before a tool reads them.
        std::ofstream(rc_) << "DEFAULT_CODEPAGE=437\n";
        image_ = temp_path("volume.img");
    }

    // The arguments go to the shell as they are, so callers put paths with spaces in single
    // quotes, and a path must not contain a single quote itself.
    std::string mt(const std::string &tool, const std::string &args) {
        return "MTOOLS_SKIP_CHECK=1 MTOOLSRC='" + rc_ + "' LC_ALL=C.UTF-8 " + tool + " -i '" + image_ + "' " + args;
    }
    // Runs an mtools command that must succeed; returns its output.
    std::string mtool(const std::string &tool, const std::string &args) {
        std::string out;
        // The function returns a value, which rules out ASSERT macros. A failed command is
        // recorded and the test goes on with whatever output there was.
        EXPECT_EQ(run(mt(tool, args), &out), 0) << tool << " " << args << "\n" << out;
        return out;
    }
    // fsck.fat -n finds nothing to report: just its version line and the summary.
    void expect_clean() {
        std::string out;
        int rc = run("fsck.fat -n '" + image_ + "'", &out);
        EXPECT_EQ(rc, 0) << out;
        // Counting lines catches remarks that leave the exit status at zero, since one extra line
        // makes the count 3.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    }
    // Every path on the volume as mtools lists it (directories end in "/").
    std::set<std::string> tool_paths() {
        std::istringstream in(mtool("mdir", "-b -/ ::"));
        std::set<std::string> paths;
        for (std::string line; std::getline(in, line);) {
            // Lines without the "::/" prefix are dropped, and the prefix is cut off, so "::/Docs/"
            // becomes "Docs/". The library's listing and the expected sets use the same form.
            if (line.rfind("::/", 0) == 0) paths.insert(line.substr(3));
        }
        return paths;
    }
    // Every path as the library lists it, with sizes of files.
    void our_paths(FATFS *fs, const std::string &dir, std::set<std::string> *paths) {
        // The root is passed as an empty string so that joining gives "/name" and not "//name";
        // the leading slash is then cut before a path is stored.
        for (const std::string &name : list_dir(fs, dir.empty() ? "/" : dir.c_str())) {
            std::string path = dir + "/" + name;
            FILINFO fno;
            ASSERT_EQ(f_stat(fs, path.c_str(), &fno), FR_OK) << path;
            if (fno.fattrib & AM_DIR) {
                paths->insert(path.substr(1) + "/");
                our_paths(fs, path, paths);
            } else {
                paths->insert(path.substr(1));
            }
        }
    }
    // The volume part of a disk as the image file the tools work on.
    void save_volume(const ram_disk &disk, const FATFS &fs) {
        ram_disk vol;
        // The tools expect the boot sector at byte 0 of the image, so whatever lies before the
        // volume is left out. A volbase of 63 would skip 32256 bytes, and an unpartitioned volume
        // with volbase 0 is copied whole. fs must have been mounted, as that is where volbase
        // comes from.
        vol.data.assign(disk.data.begin() + size_t(fs.volbase) * 512, disk.data.end());
        ASSERT_TRUE(vol.save(image_));
    }

    std::string rc_, image_;
};

// Writes a tree with long, non-ASCII and short names, a directory spanning several
// clusters, a large file, and a rename, an unlink and a utime; returns path -> content.
std::map<std::string, std::string> populate(FATFS *fs) {
    std::map<std::string, std::string> files;
    // Each file is recorded under its path without the leading slash, matching the form that
    // tool_paths returns.
    auto put = [&](const std::string &path, const std::string &data) {
        EXPECT_EQ(write_file(fs, ("/" + path).c_str(), data), FR_OK) << path;
        files[path] = data;
    };
    EXPECT_EQ(f_mkdir(fs, "/Sub Dir"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/Sub Dir/Nested ünïcode"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/empty"), FR_OK);
    put("readme.txt", "read me\n");
    put("Mixed Case Long Name.TXT", "mixed\n");
    put("Sub Dir/data.bin", pattern(50000, 1));
    put("Sub Dir/Nested ünïcode/Ärger über Öl.txt", "umlauts\n");
    // Each of these names takes two long-name entries and a short one, 96 bytes in all, so the
    // thirty files need 2880 bytes and overflow a directory cluster of 512 bytes several times.
    for (int i = 0; i < 30; i++) put("Sub Dir/member file " + std::to_string(i) + ".dat", std::to_string(i));
    EXPECT_EQ(f_rename(fs, "/readme.txt", "/Sub Dir/README moved here.txt"), FR_OK);
    files["Sub Dir/README moved here.txt"] = files["readme.txt"];
    files.erase("readme.txt");
    // Removing a file from the middle leaves a gap of deleted entries in the directory, which the
    // tools must step over.
    EXPECT_EQ(f_unlink(fs, "/Sub Dir/member file 7.dat"), FR_OK);
    files.erase("Sub Dir/member file 7.dat");
    FILINFO when{};
    // FAT stores seconds in steps of two, so 58 is kept exactly.
    uint32_t t = pack_fattime(1999, 12, 31, 23, 59, 58);
    when.fdate = uint16_t(t >> 16), when.ftime = uint16_t(t);
    EXPECT_EQ(f_utime(fs, "/Mixed Case Long Name.TXT", &when), FR_OK);
    EXPECT_EQ(f_setlabel(fs, "Tessaly"), FR_OK);
    return files;
}

std::set<std::string> with_dirs(const std::map<std::string, std::string> &files) {
    // These directories repeat the f_mkdir calls in populate, and the two places have to change
    // together.
    std::set<std::string> paths = {"Sub Dir/", "Sub Dir/Nested ünïcode/", "empty/"};
    for (const auto &[path, data] : files) paths.insert(path);
    return paths;
}

// The fields opt and au go straight to f_mkfs, where an au of 0 leaves the cluster size to the
// library; type is the FAT type the mount must then report.
struct our_format {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint32_t au;
    uint8_t type;
};

class OurVolumes : public ToolTest, public ::testing::WithParamInterface<our_format> {};

TEST_P(OurVolumes, PassFsckAndListWithMtools) {
    const our_format &p = GetParam();
    ram_disk disk(p.sectors);
    FATFS fs = volume_on(disk);
    uint8_t work[4096];
    ASSERT_EQ(f_mkfs(&fs, p.opt, p.au, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    ASSERT_EQ(fs.fs_type, p.type);
    // The empty volume is checked first, so a formatting mistake shows up before populate can be
    // blamed for it.
    save_volume(disk, fs);
    expect_clean();
    auto files = populate(&fs);
    // Unmounting comes before the copy so that the image holds the finished volume. save_volume
    // still reads fs.volbase afterwards, so f_umount has to leave that field alone.
    ASSERT_EQ(f_umount(&fs), FR_OK);
    save_volume(disk, fs);
    expect_clean();
    EXPECT_EQ(tool_paths(), with_dirs(files));
    for (const auto &[path, data] : files) EXPECT_EQ(mtool("mtype", "'::/" + path + "'"), data) << path;
    // The label was set as "Tessaly" and is expected in upper case, as FAT labels are stored.
    EXPECT_NE(mtool("mdir", "::").find("Volume in drive : is TESSALY"), std::string::npos);
    std::string listing = mtool("mdir", "::");
    EXPECT_NE(listing.find("1999-12-31  23:59"), std::string::npos) << listing;
}

// The FAT16 case is the one without FM_SFD, so it gets a partition table and exercises the offset
// in save_volume.
INSTANTIATE_TEST_SUITE_P(Formats, OurVolumes,
                         ::testing::Values(our_format{"fat12", 4096, FM_ANY | FM_SFD, 0, FS_FAT12},
                                           our_format{"fat12_4k", 8192, FM_FAT | FM_SFD, 4096, FS_FAT12},
                                           our_format{"fat16_partitioned", 32768, FM_ANY, 0, FS_FAT16},
                                           our_format{"fat32", 70000, FM_FAT32 | FM_SFD, 0, FS_FAT32}),
                         [](const auto &info) { return std::string(info.param.what); });

// Volumes whose cluster counts sit on either side of the FAT12/16 and FAT16/32 limits.
TEST_F(ToolTest, TypeBoundariesPassFsck) {
    std::set<uint8_t> types;
    // The type follows from the cluster count, with FAT12 below 4085 and FAT16 below 65525. With
    // one-sector clusters the count is the sector count less the reserved, FAT and root directory
    // sectors, which is why the sizes tried lie somewhat above the limits.
    for (uint32_t sectors = 4110; sectors <= 4160; sectors += 10) {
        ram_disk disk(sectors);
        FATFS fs = volume_on(disk);
        uint8_t work[512];
        ASSERT_EQ(f_mkfs(&fs, FM_ANY | FM_SFD, 512, work, sizeof work), FR_OK);
        ASSERT_EQ(write_file(&fs, "/f.txt", "f"), FR_OK);
        types.insert(fs.fs_type);
        save_volume(disk, fs);
        expect_clean();
    }
    for (uint32_t sectors = 65700; sectors <= 66300; sectors += 100) {
        for (uint8_t opt : {FM_FAT, FM_FAT32}) {
            ram_disk disk(sectors);
            FATFS fs = volume_on(disk);
            uint8_t work[512];
            // Near the limit a size may have too many clusters for FAT16 or too few for FAT32, so
            // a refusal by f_mkfs is accepted and the pair is skipped.
            if (f_mkfs(&fs, opt | FM_SFD, 512, work, sizeof work) != FR_OK) continue;
            ASSERT_EQ(write_file(&fs, "/f.txt", "f"), FR_OK);
            types.insert(fs.fs_type);
            save_volume(disk, fs);
            expect_clean();
        }
    }
    // Because the loop above may skip sizes, this check makes sure that all three types were
    // really formatted and checked.
    EXPECT_EQ(types, (std::set<uint8_t>{FS_FAT12, FS_FAT16, FS_FAT32}));
}

TEST_F(ToolTest, FillingAndFreeingPassFsck) {
    for (uint32_t sectors : {2048u, 70000u}) {
        ram_disk disk(sectors);
        FATFS fs = volume_on(disk);
        uint8_t work[512];
        ASSERT_EQ(f_mkfs(&fs, (sectors > 65536 ? FM_FAT32 : FM_ANY) | FM_SFD, 0, work, sizeof work), FR_OK);
        FIL f;
        ASSERT_EQ(f_open(&fs, &f, "/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        std::string chunk = pattern(64 * 1024, 2);
        unsigned bw;
        // A full volume is not an error: f_write returns FR_OK with a smaller count, and the first
        // short write ends the loop.
        do {
            ASSERT_EQ(f_write(&f, chunk.data(), unsigned(chunk.size()), &bw), FR_OK);
        } while (bw == chunk.size());
        ASSERT_EQ(f_close(&f), FR_OK);
        // There is no unmount here, so f_close, and f_unlink further down, must each leave a
        // consistent volume on the disk by themselves.
        save_volume(disk, fs);
        expect_clean();
        ASSERT_EQ(f_unlink(&fs, "/fill.bin"), FR_OK);
        save_volume(disk, fs);
        expect_clean();
    }
}

struct tool_format {
    const char *what;
    const char *mkfs_args;
    uint32_t mib;
    uint8_t type;
};

class ToolVolumes : public ToolTest, public ::testing::WithParamInterface<tool_format> {};

TEST_P(ToolVolumes, ReadChangedAndStillAccepted) {
    const tool_format &p = GetParam();
    std::string out;
    // Removing the old image and extending a new one with truncate gives mkfs.fat a file of zeros
    // of exactly the wanted size.
    ASSERT_EQ(run("rm -f '" + image_ + "' && truncate -s " + std::to_string(p.mib) + "M '" + image_ +
                      "' && mkfs.fat " + p.mkfs_args + " -n MADEBYTOOL '" + image_ + "'",
                  &out),
              0)
        << out;
    // The tools write a tree.
    std::map<std::string, std::string> files = {
        {"Docs/Long Name File.txt", "long name\n"},
        {"Docs/Deep/Ärger über.txt", "umlaut\n"},
        {"short.txt", "short\n"},
        {"big.bin", pattern(100000, 5)},
    };
    // The parent is named first because Docs/Deep can be made only once Docs exists.
    mtool("mmd", "::/Docs ::/Docs/Deep");
    for (const auto &[path, data] : files) {
        std::string src = temp_path("src.bin");
        std::ofstream(src, std::ios::binary) << data;
        mtool("mcopy", "'" + src + "' '::/" + path + "'");
    }

    // The library reads it all.
    ram_disk disk;
    // The library works on a copy in memory. The tools keep seeing the image as they wrote it
    // until disk.save, so the comparison of listings below is between the same contents.
    ASSERT_TRUE(disk.load(image_));
    FATFS fs = volume_on(disk);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, p.type);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "MADEBYTOOL");
    for (const auto &[path, data] : files) {
        std::string back;
        EXPECT_EQ(read_file(&fs, ("/" + path).c_str(), &back), FR_OK) << path;
        EXPECT_EQ(back, data) << path;
    }
    std::set<std::string> ours;
    our_paths(&fs, "", &ours);
    EXPECT_EQ(ours, tool_paths());

    // The library changes it.
    files["Docs/Written by us.txt"] = "ours\n";
    ASSERT_EQ(write_file(&fs, "/Docs/Written by us.txt", "ours\n"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "/Our Directory"), FR_OK);
    // The source is given in lower case on purpose, as lookups must ignore case while the new name
    // keeps its own.
    ASSERT_EQ(f_rename(&fs, "/docs/long name file.txt", "/Our Directory/Renamed long file.txt"), FR_OK);
    files["Our Directory/Renamed long file.txt"] = files["Docs/Long Name File.txt"];
    files.erase("Docs/Long Name File.txt");
    // Moving a directory takes its contents along, and its ".." entry has to refer to the new
    // parent.
    ASSERT_EQ(f_rename(&fs, "/Docs/Deep", "/Our Directory/Deep moved"), FR_OK);
    files["Our Directory/Deep moved/Ärger über.txt"] = files["Docs/Deep/Ärger über.txt"];
    files.erase("Docs/Deep/Ärger über.txt");
    ASSERT_EQ(f_unlink(&fs, "/short.txt"), FR_OK);
    files.erase("short.txt");
    // 100000 bytes are 195 full sectors and 160 bytes, so the append continues inside a sector
    // that mcopy filled in part.
    ASSERT_EQ(write_file(&fs, "/big.bin", "tail", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    files["big.bin"] += "tail";
    ASSERT_EQ(f_umount(&fs), FR_OK);
    // The whole disk is saved without save_volume, because mkfs.fat put the volume at the start of
    // the image.
    ASSERT_TRUE(disk.save(image_));
    expect_clean();
    std::set<std::string> expected = {"Docs/", "Our Directory/", "Our Directory/Deep moved/"};
    for (const auto &[path, data] : files) expected.insert(path);
    EXPECT_EQ(tool_paths(), expected);
    for (const auto &[path, data] : files) EXPECT_EQ(mtool("mtype", "'::/" + path + "'"), data) << path;

    // The tools change it again, and the library follows.
    mtool("mren", "'::/Our Directory/Renamed long file.txt' '::/Our Directory/Back to a tool name.txt'");
    mtool("mdel", "'::/Docs/Written by us.txt'");
    ASSERT_TRUE(disk.load(image_));
    // The contents changed behind the library's back, so a new FATFS is needed; fs describes the
    // volume as it was before the tools ran.
    FATFS again = volume_on(disk);
    std::string back;
    EXPECT_EQ(read_file(&again, "/our directory/back to a tool name.txt", &back), FR_OK);
    EXPECT_EQ(back, "long name\n");
    EXPECT_EQ(f_stat(&again, "/Docs/Written by us.txt", nullptr), FR_NO_FILE);
    // Both original entries of Docs were moved away and the added file was deleted by mdel, so
    // nothing is left to list.
    EXPECT_TRUE(list_dir(&again, "/Docs").empty());
}

// The -s values keep the cluster counts in range: 16 MiB in two-sector clusters gives at most
// 16384, and 40 MiB in one-sector clusters starts from 81920 sectors, enough for FAT32 after its
// tables are taken off.
INSTANTIATE_TEST_SUITE_P(Types, ToolVolumes,
                         ::testing::Values(tool_format{"fat12", "-F 12", 2, FS_FAT12},
                                           tool_format{"fat16", "-F 16 -s 2", 16, FS_FAT16},
                                           tool_format{"fat32", "-F 32 -s 1", 40, FS_FAT32}),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
