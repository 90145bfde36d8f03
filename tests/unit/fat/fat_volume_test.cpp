// FAT volumes: formatting (type by cluster count, options, partitions), mounting and
// its failures, FAT12 entries across sector boundaries, filling and freeing, FSInfo,
// the label, write protection and stale records.
#include "tests/unit/fat/fat_test_disk.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fat_test;

namespace {

// Assembling bytes one at a time works at unaligned offsets and on a host of either byte order.
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

// The argument is the number of data clusters, without the FAT's two reserved entries, which is
// why callers pass n_fatent - 2. So 4084 clusters mean FAT12 and 4085 mean FAT16.
uint8_t type_of_count(uint32_t n) { return n < 4085 ? FS_FAT12 : n < 65525 ? FS_FAT16 : FS_FAT32; }

// The volume record used for formatting is discarded, so a test has to mount through a record of
// its own and sees only what reached the disk.
FRESULT format(ram_disk &disk, uint8_t opt, uint32_t au = 0, uint8_t part = 0) {
    FATFS fs = volume_on(disk, part);
    uint8_t work[512];
    return f_mkfs(&fs, opt, au, work, sizeof work);
}

// A disk laid out like the internal drive: a partition table whose one entry starts
// at sector 1 and covers the rest.
ram_disk internal_drive(uint32_t sectors) {
    ram_disk disk(sectors);
    uint8_t *mbr = disk.sector(0);
    uint8_t *pte = mbr + 446;
    std::memset(pte + 1, 0xFF, 3);
    pte[4] = 0x06;
    std::memset(pte + 5, 0xFF, 3);
    // Setting the low byte is enough for a start of 1, because a new ram_disk is zero-filled.
    pte[8] = 1;
    uint32_t n = sectors - 1;
    // The count sits at byte 458 of the sector, which isn't 4-byte aligned, hence memcpy instead
    // of a store through a pointer.
    std::memcpy(pte + 12, &n, 4);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    return disk;
}

struct format_case {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint32_t au;
    FRESULT result;
    uint8_t type;   // expected FAT type when formatted
    uint16_t csize; // expected sectors per cluster (0: any)
};

class FormatTest : public ::testing::TestWithParam<format_case> {};

// Cases that expect an error stop after the format call. The others mount through a new record, so
// type and cluster size come from the boot sector and not from the formatter's memory.
TEST_P(FormatTest, ChoosesTypeByClusterCount) {
    const format_case &c = GetParam();
    ram_disk disk(c.sectors);
    ASSERT_EQ(format(disk, c.opt, c.au), c.result) << c.what;
    if (c.result != FR_OK) return;
    FATFS fs = volume_on(disk);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, c.type) << c.what;
    EXPECT_EQ(fs.fs_type, type_of_count(fs.n_fatent - 2));
    if (c.csize) {
        EXPECT_EQ(fs.csize, c.csize) << c.what;
    }
    // Everything but the FAT32 root cluster is free, and the volume takes a file.
    uint32_t nfree = 0;
    ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
    // A FAT32 root directory is an ordinary cluster chain and uses one cluster from the start. On
    // FAT12 and FAT16 the root has a fixed area outside the clusters.
    EXPECT_EQ(nfree, fs.n_fatent - 2 - (fs.fs_type == FS_FAT32 ? 1 : 0));
    // 3000 bytes take six 512-byte clusters, so on the smallest cluster size the file also needs a
    // chain.
    ASSERT_EQ(write_file(&fs, "/probe.bin", pattern(3000, 7)), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&fs, "/probe.bin", &back), FR_OK);
    EXPECT_EQ(back, pattern(3000, 7));
}

// An au of 0 leaves the cluster size to the formatter. The type follows from the count: 16384
// sectors in clusters of 8 give at most 2048 clusters, hence FAT12, while 70000 sectors at 2 per
// cluster give at most 35000, hence FAT16. Tests are named by index because the descriptions
// contain spaces, which googletest names can't.
INSTANTIATE_TEST_SUITE_P(
    Options, FormatTest,
    ::testing::Values(
        format_case{"2 MiB any type", 4096, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT12, 1},
        format_case{"2 MiB FAT12/16 as the volume object formats", 4096, FM_FAT | FM_SFD, 0, FR_OK, FS_FAT12, 1},
        format_case{"8 MiB any type", 16384, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16, 1},
        format_case{"1 MiB with 4 KiB clusters", 2048, FM_FAT | FM_SFD, 4096, FR_OK, FS_FAT12, 8},
        format_case{"8 MiB with 4 KiB clusters is FAT12", 16384, FM_FAT | FM_SFD, 4096, FR_OK, FS_FAT12, 8},
        format_case{"8 MiB FAT32 has too few clusters", 16384, FM_FAT32 | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0},
        format_case{"34 MiB FAT32", 70000, FM_FAT32 | FM_SFD, 0, FR_OK, FS_FAT32, 1},
        format_case{"34 MiB FAT16 with 512-byte clusters would be FAT32", 70000, FM_FAT | FM_SFD, 512, FR_MKFS_ABORTED, 0, 0},
        format_case{"34 MiB FAT12/16 picks larger clusters", 70000, FM_FAT | FM_SFD, 0, FR_OK, FS_FAT16, 2},
        format_case{"cluster size not a power of two", 4096, FM_ANY, 1536, FR_INVALID_PARAMETER, 0, 0},
        format_case{"64 KiB clusters", 4096, FM_ANY, 65536, FR_INVALID_PARAMETER, 0, 0},
        format_case{"no FAT type allowed", 4096, FM_SFD, 0, FR_MKFS_ABORTED, 0, 0},
        format_case{"a disk too small for anything", 8, FM_ANY | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// Around each type boundary the formatter and the mount agree on the type, and the
// FAT covers every cluster.
TEST(Format, SizesAroundTypeBoundaries) {
    // The boot sector, FAT and root directory use up sectors too, so the sizes tried lie a little
    // above the 4085 where FAT12 ends.
    for (uint32_t sectors : {4100u, 4110u, 4120u, 4130u, 4140u, 4150u, 4160u}) {
        ram_disk disk(sectors);
        ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK) << sectors;
        FATFS fs = volume_on(disk);
        ASSERT_EQ(f_mount(&fs), FR_OK) << sectors;
        uint32_t nclst = fs.n_fatent - 2;
        EXPECT_EQ(fs.fs_type, type_of_count(nclst)) << sectors;
        uint32_t bits = fs.fs_type == FS_FAT12 ? 12 : 16;
        // Entries that fit in one FAT must reach n_fatent, which includes the two reserved ones.
        // For example, 12 sectors hold 12 * 4096 / 12 = 4096 FAT12 entries, enough for 4094
        // clusters.
        EXPECT_GE(fs.fsize * 512 * 8 / bits, fs.n_fatent) << sectors;
    }
}

TEST(Format, PartitionTableWhenNotSfd) {
    ram_disk disk(8192);
    ASSERT_EQ(format(disk, FM_ANY), FR_OK);
    const uint8_t *mbr = disk.sector(0);
    ASSERT_EQ(le16(mbr + 510), 0xAA55);
    EXPECT_EQ(mbr[446 + 4], 0x04); // FAT16 below 32 MiB
    uint32_t start = le32(mbr + 446 + 8), count = le32(mbr + 446 + 12);
    EXPECT_EQ(start, 63u);
    // The partition has to run exactly to the end of the disk, neither past it nor short of it.
    EXPECT_EQ(start + count, 8192u);
    // Part 0 has to find the volume through the table by itself, and part 1 names the entry; both
    // must arrive at the same start. Entry 2 is unused, so mounting it below fails.
    for (uint8_t part : {0, 1}) {
        FATFS fs = volume_on(disk, part);
        ASSERT_EQ(f_mount(&fs), FR_OK);
        EXPECT_EQ(fs.volbase, 63u);
    }
    FATFS other = volume_on(disk, 2);
    EXPECT_EQ(f_mount(&other), FR_NO_FILESYSTEM);
}

TEST(Format, InsideAnExistingPartitionLeavesTheTable) {
    ram_disk disk = internal_drive(16384);
    // Two sector pointers bound a copy of all 512 bytes of sector 0, so a change to the table or
    // to the code area before it would show.
    std::vector<uint8_t> mbr(disk.sector(0), disk.sector(1));
    ASSERT_EQ(format(disk, FM_ANY, 0, 1), FR_OK);
    EXPECT_EQ(std::vector<uint8_t>(disk.sector(0), disk.sector(1)), mbr);
    FATFS fs = volume_on(disk, 1);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, 1u);
    EXPECT_EQ(fs.fs_type, FS_FAT16);
    // This boot sector field counts the sectors in front of the volume, here just the partition
    // table's.
    EXPECT_EQ(le32(disk.sector(1) + 28), 1u); // hidden sectors
    ASSERT_EQ(f_setlabel(&fs, "TESSALY"), FR_OK);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TESSALY");
    // Partition 1 of a disk without that entry cannot be formatted.
    ram_disk blank(4096);
    // A blank disk has no partition table, and a format aimed at a partition must not create one.
    EXPECT_EQ(format(blank, FM_ANY, 0, 1), FR_MKFS_ABORTED);
}

// A format has to invalidate the old boot sector before it rewrites the rest and write the new one
// last. Otherwise a half-made volume could mount.
TEST(Format, InterruptedFormatLeavesNoVolume) {
    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    // Power fails before the last write, the new boot sector.
    unsigned writes = disk.writes;
    ram_disk again(4096);
    // Starting from the formatted image matters: on a blank disk the mount would fail even if the
    // formatter never cleared the old boot sector.
    again.data = disk.data;
    // Size and options are the same in both runs, so the first run's count serves for the second,
    // and one less cuts off just the final sector.
    again.write_budget = long(writes) - 1;
    EXPECT_EQ(format(again, FM_ANY | FM_SFD), FR_DISK_ERR);
    FATFS fs = volume_on(again);
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
}

TEST(Mount, Failures) {
    ram_disk blank(4096);
    FATFS fs = volume_on(blank);
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_mount(nullptr), FR_NOT_ENABLED);

    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    disk.not_ready = true;
    FATFS nr = volume_on(disk);
    EXPECT_EQ(f_mount(&nr), FR_NOT_READY);
    disk.not_ready = false;
    // Only the size reported by the ioctl changes; the stored data stays as it was, so the error
    // comes from the unsupported sector size.
    disk.sector_size = 4096;
    EXPECT_EQ(f_mount(&nr), FR_DISK_ERR);
    disk.sector_size = 512;

    // A damaged BPB (no sectors per cluster) is not a volume.
    disk.sector(0)[13] = 0;
    EXPECT_EQ(f_mount(&nr), FR_NO_FILESYSTEM);
    // Sectors per cluster must be a power of two, so 3 is refused like 0.
    disk.sector(0)[13] = 3;
    EXPECT_EQ(f_mount(&nr), FR_NO_FILESYSTEM);
    // exFAT is recognised and refused.
    std::memcpy(disk.sector(0) + 3, "EXFAT   ", 8);
    EXPECT_EQ(f_mount(&nr), FR_NO_FILESYSTEM);
}

TEST(Mount, OtherCallsMountOnTheirOwn) {
    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    FATFS fs = volume_on(disk);
    ASSERT_EQ(write_file(&fs, "/a.txt", "abc"), FR_OK);
    EXPECT_EQ(fs.fs_type, FS_FAT12);
    ASSERT_EQ(f_umount(&fs), FR_OK);
    // A zero fs_type marks the record as unmounted. The f_stat below must then mount it again by
    // itself and find the file on the disk.
    EXPECT_EQ(fs.fs_type, 0);
    FILINFO fno;
    EXPECT_EQ(f_stat(&fs, "/a.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 3u);
}

// Mounting again changes neither the address of the volume record nor the disk's content, yet the
// open file and directory must notice it. Even f_close reports the stale record instead of quietly
// succeeding.
TEST(Mount, RecordsOfAnEarlierMountAreRefused) {
    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    FATFS fs = volume_on(disk);
    ASSERT_EQ(write_file(&fs, "/a.txt", "abc"), FR_OK);
    FIL f;
    DIR d;
    ASSERT_EQ(f_open(&fs, &f, "/a.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&fs, &d, "/"), FR_OK);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    char buf[4];
    unsigned br;
    FILINFO fno;
    EXPECT_EQ(f_read(&f, buf, 3, &br), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fno), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
}

// Decodes FAT12 entry n straight from the image.
uint32_t raw_fat12(ram_disk &disk, const FATFS &fs, uint32_t n) {
    // Entries are 12 bits wide, so entry n starts at byte n + n / 2. An even n takes the low 12
    // bits of the two bytes there, an odd n the high 12. Entry 341 is odd and spans bytes 511 and
    // 512; the disk is one contiguous buffer, so crossing the sector needs no special handling.
    const uint8_t *fat = disk.sector(fs.fatbase);
    uint32_t w = fat[n + n / 2] | fat[n + n / 2 + 1] << 8;
    return (n & 1) ? w >> 4 : w & 0xFFF;
}

TEST(Fat12, EntriesAcrossSectorBoundaries) {
    // 512-byte clusters: a 1200-cluster file crosses the entries at bytes 511-512
    // (cluster 341) and 1023-1024 (cluster 682) of the FAT.
    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    FATFS fs = volume_on(disk);
    // The last of the 1200 clusters is left 100 bytes short, so the exact file size is tested
    // along with the chain.
    std::string data = pattern(1200 * 512 - 100, 3);
    ASSERT_EQ(write_file(&fs, "/big.bin", data), FR_OK);
    ASSERT_EQ(fs.fs_type, FS_FAT12);
    // The cluster numbers in this test hold only for one sector per cluster.
    ASSERT_EQ(fs.csize, 1);
    // The chain as the disk holds it: consecutive clusters from 2, then the end mark.
    for (uint32_t c = 2; c < 2 + 1199; c++) ASSERT_EQ(raw_fat12(disk, fs, c), c + 1) << c;
    // The file occupies clusters 2 to 1201. The last one carries the end mark, and 1202 must still
    // be free, which shows that no extra cluster was taken.
    EXPECT_EQ(raw_fat12(disk, fs, 2 + 1199), 0xFFFu);
    EXPECT_EQ(raw_fat12(disk, fs, 2 + 1200), 0u);
    // Read back through a fresh mount.
    FATFS again = volume_on(disk);
    // The new record has no cached FAT sector, so the chain it follows is the one on the disk.
    std::string back;
    ASSERT_EQ(read_file(&again, "/big.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    // Freeing clears the straddling entries without touching their neighbours.
    ASSERT_EQ(write_file(&again, "/keep.bin", "k"), FR_OK);
    // keep.bin was given cluster 1202, right behind the big file, so a release that runs one entry
    // too far would destroy its end mark.
    ASSERT_EQ(f_unlink(&again, "/big.bin"), FR_OK);
    for (uint32_t c = 2; c < 2 + 1200; c++) ASSERT_EQ(raw_fat12(disk, again, c), 0u) << c;
    EXPECT_EQ(raw_fat12(disk, again, 2 + 1200), 0xFFFu); // keep.bin
}

struct fill_case {
    const char *what;
    uint32_t sectors;
    uint8_t opt;
    uint32_t au;
};

class FillTest : public ::testing::TestWithParam<fill_case> {};

// Fills a volume to its last cluster, then frees it again, and compares the library's running free
// count with one obtained through a new record at both points.
TEST_P(FillTest, ShortWriteWhenFullAndUnlinkFrees) {
    const fill_case &c = GetParam();
    ram_disk disk(c.sectors);
    ASSERT_EQ(format(disk, c.opt, c.au), FR_OK);
    FATFS fs = volume_on(disk);
    uint32_t free_before = 0;
    ASSERT_EQ(f_getfree(&fs, &free_before), FR_OK);
    ASSERT_EQ(write_file(&fs, "/small.txt", "small"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // 3000 is not a multiple of the cluster size, so writes keep starting in the middle of
    // clusters.
    std::string chunk = pattern(3000, 9);
    uint64_t total = 0;
    unsigned bw = 0;
    // Running out of space isn't an error: f_write returns FR_OK with a count below the request,
    // and that ends the loop. The partial count still belongs in the total.
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), unsigned(chunk.size()), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    // Full: a further write stores nothing and still succeeds.
    ASSERT_EQ(f_write(&f, chunk.data(), 10, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    uint32_t cluster = fs.csize * 512u;
    // The one cluster missing is small.txt's. All others must be filled to the last byte. This
    // holds on FAT32 too, since both names fit in the root's existing cluster.
    EXPECT_EQ(total, uint64_t(free_before - 1) * cluster);
    // Starting from 1 makes sure that the zero checked below was really stored by the call.
    uint32_t nfree = 1;
    ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A directory needs a cluster for its dot entries, so it can't be made on a full volume, even
    // with room for its name in the root.
    EXPECT_EQ(f_mkdir(&fs, "/nospace"), FR_DENIED);
    // A fresh mount counts the same, and the data reads back.
    FATFS again = volume_on(disk);
    ASSERT_EQ(f_getfree(&again, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    FILINFO fno;
    ASSERT_EQ(f_stat(&again, "/fill.bin", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, total);
    ASSERT_EQ(f_unlink(&again, "/fill.bin"), FR_OK);
    ASSERT_EQ(f_getfree(&again, &nfree), FR_OK);
    // Everything but small.txt's cluster is back. This count comes from the record that did the
    // freeing; the third record below must get the same from the disk.
    EXPECT_EQ(nfree, free_before - 1);
    FATFS third = volume_on(disk);
    ASSERT_EQ(f_getfree(&third, &nfree), FR_OK);
    EXPECT_EQ(nfree, free_before - 1);
}

INSTANTIATE_TEST_SUITE_P(Types, FillTest,
                         ::testing::Values(fill_case{"FAT12", 2048, FM_ANY | FM_SFD, 0},
                                           fill_case{"FAT16", 12000, FM_ANY | FM_SFD, 2048},
                                           fill_case{"FAT32", 70000, FM_FAT32 | FM_SFD, 0}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(Fat32, FsinfoSaysUnknownWhileChangesArePending) {
    ram_disk disk(70000);
    ASSERT_EQ(format(disk, FM_FAT32 | FM_SFD), FR_OK);
    FATFS fs = volume_on(disk);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    // This points into the disk's own buffer, which isn't resized here, so later reads through it
    // see each change to the sector at once.
    const uint8_t *fsi = disk.sector(fs.fsi_sect);
    uint32_t initial = le32(fsi + 488);
    // Subtracted are the two reserved entries and the root directory's cluster.
    EXPECT_EQ(initial, fs.n_fatent - 3);
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string data = pattern(5000, 1);
    unsigned bw;
    ASSERT_EQ(f_write(&f, data.data(), unsigned(data.size()), &bw), FR_OK);
    // The FAT has changed (at least in the window): the disk's count is "unknown".
    EXPECT_EQ(le32(fsi + 488), 0xFFFFFFFFu);
    ASSERT_EQ(f_close(&f), FR_OK);
    // Closing records the count again: 5000 bytes need ten 512-byte clusters.
    EXPECT_EQ(le32(fsi + 488), initial - 10);
    uint32_t nfree;
    FATFS again = volume_on(disk);
    ASSERT_EQ(f_getfree(&again, &nfree), FR_OK);
    EXPECT_EQ(nfree, initial - 10);
}

TEST(Label, SetGetRemove) {
    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    FATFS fs = volume_on(disk);
    char label[FF_LABEL_BUF];
    uint32_t vsn = 0;
    ASSERT_EQ(f_getlabel(&fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    // Offsets 39 for the serial number and 43 for the label apply to FAT12 and FAT16 boot sectors.
    // FAT32 keeps them further on, so the checks depend on this small disk.
    EXPECT_EQ(vsn, le32(disk.sector(0) + 39));
    ASSERT_EQ(f_setlabel(&fs, "tessaly"), FR_OK);
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TESSALY");
    // The label is kept both as a root directory entry and in the boot sector, space-padded to 11
    // bytes, and setting it must update both.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(disk.sector(0) + 43), 11), "TESSALY    ");
    // The label entry is not a file.
    EXPECT_TRUE(list_dir(&fs, "/").empty());
    ASSERT_EQ(f_setlabel(&fs, "Ünïcodé 1"), FR_OK);
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ÜNïCODÉ 1"); // the page has no upper-case ï
    // The first has 12 characters where 11 is the limit; the rest contain a character that labels
    // can't hold.
    for (const char *bad : {"TWELVE CHARS", "a.b", "a/b", "x*", "\x01"}) {
        EXPECT_EQ(f_setlabel(&fs, bad), FR_INVALID_NAME) << bad;
    }
    ASSERT_EQ(f_setlabel(&fs, ""), FR_OK);
    ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // Removal puts the standard filler for an unlabelled volume back into the boot sector.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(disk.sector(0) + 43), 11), "NO NAME    ");
}

TEST(WriteProtect, RefusesChangesAllowsReading) {
    ram_disk disk(4096);
    ASSERT_EQ(format(disk, FM_ANY | FM_SFD), FR_OK);
    FATFS fs = volume_on(disk);
    ASSERT_EQ(write_file(&fs, "/a.txt", "abc"), FR_OK);
    FIL w;
    // Opened while writing is still allowed, so that the later f_write is refused by itself and
    // not because the open failed.
    ASSERT_EQ(f_open(&fs, &w, "/b.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    disk.protect = true;
    // The whole disk is copied, so a refused call that changed even one byte would be caught.
    std::vector<uint8_t> before = disk.data;
    FIL f;
    EXPECT_EQ(f_open(&fs, &f, "/a.txt", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&fs, &f, "/c.txt", FA_WRITE | FA_CREATE_NEW), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&fs, "/a.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(&fs, "/a.txt", "/z.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&fs, "X"), FR_WRITE_PROTECTED);
    unsigned bw;
    EXPECT_EQ(f_write(&w, "x", 1, &bw), FR_WRITE_PROTECTED);
    std::string s;
    EXPECT_EQ(read_file(&fs, "/a.txt", &s), FR_OK);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(disk.data, before);
    disk.protect = false;
    // The refusal must not stay behind as an error in the open file: once protection is lifted,
    // the same record writes and closes normally.
    EXPECT_EQ(f_write(&w, "x", 1, &bw), FR_OK);
    EXPECT_EQ(f_close(&w), FR_OK);
}

} // namespace
