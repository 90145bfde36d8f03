// FAT files: byte-exact reading and writing in chunks across sector and cluster
// boundaries, open modes, seeking (also beyond the end), gap filling, the fast-seek
// map, truncation, and when the directory entry reaches the disk.
#include "tests/unit/fat/fat_test_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace fat_test;

namespace {

// A formatted RAM disk with the given cluster size in bytes.
class FileTest : public ::testing::TestWithParam<uint32_t> {
protected:
    // Formatting goes through a throwaway FATFS, and fs_ is then built afresh, so the mount has to
    // work from what f_mkfs left on the disk and not from state kept in memory.
    void SetUp() override {
        uint8_t work[1024];
        FATFS fmt = volume_on(disk_);
        ASSERT_EQ(f_mkfs(&fmt, FM_ANY | FM_SFD, GetParam(), work, sizeof work), FR_OK);
        fs_ = volume_on(disk_);
        ASSERT_EQ(f_mount(&fs_), FR_OK);
    }
    ram_disk disk_{8192};
    FATFS fs_{};
};

TEST_P(FileTest, ChunkedWritesAndReadsAreByteExact) {
    // Chunk sizes that start and end everywhere relative to sectors and clusters.
    for (unsigned chunk : {1u, 7u, 511u, 512u, 513u, 1500u, 4096u, 5000u}) {
        // The length changes with the chunk size so that the last write is usually a partial one:
        // for 512 it is 20512 bytes, which is 40 full chunks and a final 32.
        std::string data = pattern(20000 + chunk, chunk);
        FIL f;
        ASSERT_EQ(f_open(&fs_, &f, "/data.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        for (size_t at = 0; at < data.size(); at += chunk) {
            unsigned n = unsigned(std::min<size_t>(chunk, data.size() - at)), bw = 0;
            ASSERT_EQ(f_write(&f, data.data() + at, n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
        }
        EXPECT_EQ(f_size(&f), data.size());
        ASSERT_EQ(f_close(&f), FR_OK);

        // Reading through a new FATFS proves that f_close put the data, the chain and the size on
        // the disk, since nothing held in fs_ can help here.
        FATFS again = volume_on(disk_);
        ASSERT_EQ(f_open(&again, &f, "/data.bin", FA_READ), FR_OK);
        std::string back;
        // Reads are three bytes longer than the writes were, so their boundaries drift against the
        // written chunks and against the sectors.
        std::vector<char> buf(chunk + 3);
        unsigned br = 0;
        // A short read marks the end of the file. With chunk 1 the 20001 bytes come back as 5000
        // reads of 4 and one of 1; a length that divides evenly would end on a read of 0.
        do {
            ASSERT_EQ(f_read(&f, buf.data(), chunk + 3, &br), FR_OK);
            back.append(buf.data(), br);
        } while (br == chunk + 3);
        EXPECT_EQ(back, data) << "chunk " << chunk;
        ASSERT_EQ(f_close(&f), FR_OK);
    }
}

TEST_P(FileTest, SeeksAndOverwrites) {
    std::string data = pattern(30000, 5);
    ASSERT_EQ(write_file(&fs_, "/s.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "/s.bin", FA_READ | FA_WRITE), FR_OK);
    // The seed is the cluster size, so each parameter gets its own sequence of offsets and a
    // failure repeats on the next run.
    std::mt19937 rng(GetParam());
    for (int i = 0; i < 200; i++) {
        // The offset stays below the current size, so this test never seeks past the end, while at
        // + n may well run over it.
        uint32_t at = rng() % data.size(), n = 1 + rng() % 3000;
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        EXPECT_EQ(f_tell(&f), at);
        if (i % 3 == 0) {
            std::string patch = pattern(n, i);
            unsigned bw;
            ASSERT_EQ(f_write(&f, patch.data(), n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
            // The string is the model of the file and grows as the file should: 2000 bytes written
            // at 29000 take it from 30000 to 31000, and later offsets are drawn from the larger
            // range.
            if (at + n > data.size()) data.resize(at + n);
            data.replace(at, n, patch);
        } else {
            std::string buf(n, '\0');
            unsigned br;
            ASSERT_EQ(f_read(&f, buf.data(), n, &br), FR_OK);
            // A read that crosses the end succeeds with a smaller count: at 29999 in a file of
            // 30000 bytes, a request for 3000 gives 1.
            ASSERT_EQ(br, std::min<size_t>(n, data.size() - at));
            ASSERT_EQ(buf.substr(0, br), data.substr(at, br)) << "at " << at;
        }
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&fs_, "/s.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
}

TEST_P(FileTest, SeekBeyondEndReadsNothingAndWritingFillsZeros) {
    ASSERT_EQ(write_file(&fs_, "/g.bin", "head"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "/g.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 10000), FR_OK);
    EXPECT_EQ(f_tell(&f), 10000u);
    EXPECT_EQ(f_size(&f), 4u); // seeking alone does not grow the file
    char buf[8];
    unsigned br, bw;
    ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
    EXPECT_EQ(br, 0u);
    // This write is what turns the seek into growth. The size becomes the offset plus the bytes
    // written, and the 9996 bytes between "head" and "tail" must read as zeros, not as whatever
    // the clusters held before.
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    EXPECT_EQ(bw, 4u);
    EXPECT_EQ(f_size(&f), 10004u);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string back;
    ASSERT_EQ(read_file(&fs_, "/g.bin", &back), FR_OK);
    EXPECT_EQ(back, "head" + std::string(10000 - 4, '\0') + "tail");
}

TEST_P(FileTest, FastSeekMapFollowsAFragmentedChain) {
    // Two files written in turn fragment each other's chains.
    FIL a, b;
    ASSERT_EQ(f_open(&fs_, &a, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&fs_, &b, "/b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Twelve full clusters and 77 bytes make a chain of 13 clusters, the last one partly filled,
    // whatever the cluster size.
    std::string data = pattern(12 * GetParam() + 77, 11);
    // Writing exactly one cluster per turn makes the two files take clusters alternately, so no
    // two neighbours in the chain of a.bin are adjacent on the disk. A larger step would merge
    // runs and break the count expected below.
    unsigned step = GetParam(), bw;
    for (size_t at = 0; at < data.size(); at += step) {
        unsigned n = unsigned(std::min<size_t>(step, data.size() - at));
        ASSERT_EQ(f_write(&a, data.data() + at, n, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, data.data() + at, n, &bw), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);

    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "/a.bin", FA_READ), FR_OK);
    // Probe with room for nothing: the answer is the size needed.
    uint32_t probe[2] = {2, 0};
    // The first element tells the library how many elements the table has, and the failing call
    // overwrites it with the number it needs.
    f.cltbl = probe;
    ASSERT_EQ(f_lseek(&f, FF_CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    // The failed call also detaches the table, so cltbl has to be set again before the next
    // attempt.
    EXPECT_EQ(f.cltbl, nullptr);
    uint32_t need = probe[0];
    // One element holds the table size, each run takes a length and a start cluster, and a zero
    // ends the list: 1 + 26 + 1 = 28.
    EXPECT_EQ(need, 1 + 2 * 13 + 1); // 13 one-cluster runs
    std::vector<uint32_t> map(need);
    map[0] = need;
    // The file object holds a bare pointer into the vector, so map must neither be resized nor
    // destroyed while f still seeks with it.
    f.cltbl = map.data();
    ASSERT_EQ(f_lseek(&f, FF_CREATE_LINKMAP), FR_OK);
    EXPECT_EQ(map[need - 1], 0u);
    // The first run is one cluster long and starts at the file's first cluster.
    EXPECT_EQ(map[1], 1u);
    EXPECT_EQ(map[2], f.sclust);

    // Seeks with the map read no FAT sectors; reads match everywhere.
    std::mt19937 rng(3);
    for (int i = 0; i < 100; i++) {
        uint32_t at = rng() % data.size(), n = 1 + rng() % 2000;
        // The counter is sampled right before the seek and compared right after it, so the f_read
        // that follows is free to go to the disk.
        unsigned reads = disk_.reads;
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        EXPECT_EQ(disk_.reads, reads);
        std::string buf(n, '\0');
        unsigned br;
        ASSERT_EQ(f_read(&f, buf.data(), n, &br), FR_OK);
        ASSERT_EQ(br, std::min<size_t>(n, data.size() - at));
        ASSERT_EQ(buf.substr(0, br), data.substr(at, br)) << "at " << at;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
}

// These sizes give clusters of 1, 4 and 16 sectors, so the sector and cluster boundaries coincide
// in the first case and differ in the others.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, FileTest, ::testing::Values(512u, 2048u, 8192u),
                         [](const auto &info) { return std::to_string(info.param); });

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        uint8_t work[512];
        FATFS fmt = volume_on(disk_);
        ASSERT_EQ(f_mkfs(&fmt, FM_ANY | FM_SFD, 0, work, sizeof work), FR_OK);
        // As in FileTest, a fresh FATFS is used after formatting. There is no explicit mount, so
        // the first write_file has to mount the volume itself.
        fs_ = volume_on(disk_);
        ASSERT_EQ(write_file(&fs_, "/exists.txt", "0123456789"), FR_OK);
        ASSERT_EQ(f_mkdir(&fs_, "/dir"), FR_OK);
    }
    ram_disk disk_{4096};
    FATFS fs_{};
};

TEST_F(OpenTest, ModesAndTheirErrors) {
    struct mode_case {
        const char *path;
        uint8_t mode;
        FRESULT result;
    } cases[] = {
        {"/missing.txt", FA_READ, FR_NO_FILE},
        {"/nodir/missing.txt", FA_READ, FR_NO_PATH},
        {"/nodir/new.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_NO_PATH},
        {"/exists.txt/x", FA_READ, FR_NO_PATH},
        {"/dir", FA_READ, FR_NO_FILE},
        {"/dir", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED},
        {"/", FA_READ, FR_INVALID_NAME},
        {"/exists.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"/exists.txt", FA_READ, FR_OK},
        {"/EXISTS.TXT", FA_READ | FA_WRITE, FR_OK},
        {"/fresh.txt", FA_WRITE | FA_CREATE_NEW, FR_OK},
        {"/bad|name", FA_WRITE | FA_CREATE_NEW, FR_INVALID_NAME},
    };
    // The rows share one volume and run in order. The FA_CREATE_NEW row for /fresh.txt leaves that
    // file behind, so a later row that creates the same name would get FR_EXIST.
    for (const auto &c : cases) {
        FIL f;
        EXPECT_EQ(f_open(&fs_, &f, c.path, c.mode), c.result) << c.path;
        if (c.result == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
        }
    }
}

TEST_F(OpenTest, ReadAndWriteNeedTheirModes) {
    FIL f;
    char buf[4];
    unsigned n;
    ASSERT_EQ(f_open(&fs_, &f, "/exists.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // FA_WRITE does not imply FA_READ, so a file opened for writing alone refuses reads.
    ASSERT_EQ(f_open(&fs_, &f, "/exists.txt", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_F(OpenTest, AppendOpenAlwaysAndTruncate) {
    ASSERT_EQ(write_file(&fs_, "/exists.txt", "abc", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    std::string s;
    ASSERT_EQ(read_file(&fs_, "/exists.txt", &s), FR_OK);
    EXPECT_EQ(s, "0123456789abc");
    // Open-always keeps the content and writes from the start.
    ASSERT_EQ(write_file(&fs_, "/exists.txt", "XY", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    ASSERT_EQ(read_file(&fs_, "/exists.txt", &s), FR_OK);
    // Two bytes replace the first two and the other eleven stay, because closing does not cut the
    // file at the write position.
    EXPECT_EQ(s, "XY23456789abc");
    // Append mode creates a file that does not exist yet.
    ASSERT_EQ(write_file(&fs_, "/new.txt", "n", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(read_file(&fs_, "/new.txt", &s), FR_OK);
    EXPECT_EQ(s, "n");

    // Create-always truncates and gives the clusters back.
    ASSERT_EQ(write_file(&fs_, "/big.bin", pattern(50000, 1)), FR_OK);
    uint32_t with_big, after;
    // The free count is taken while big.bin still owns its clusters, so the difference to the
    // later count is what truncation released.
    ASSERT_EQ(f_getfree(&fs_, &with_big), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "/big.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree(&fs_, &after), FR_OK);
    // Rounding 50000 bytes up gives 98 clusters of 512 bytes. The figure relies on f_mkfs choosing
    // one-sector clusters for this 4096-sector disk, so a change of disk size may need a change
    // here.
    EXPECT_EQ(after - with_big, (50000u + 511) / 512);
    ASSERT_EQ(read_file(&fs_, "/big.bin", &s), FR_OK);
    EXPECT_EQ(s, "");
}

TEST_F(OpenTest, EntryReachesTheDiskOnSync) {
    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "/log.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string data = pattern(3000, 2);
    unsigned bw;
    ASSERT_EQ(f_write(&f, data.data(), unsigned(data.size()), &bw), FR_OK);
    // Another view of the disk sees the file, still empty.
    FILINFO fno;
    FATFS other = volume_on(disk_);
    ASSERT_EQ(f_stat(&other, "/log.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 0u);
    ASSERT_EQ(f_sync(&f), FR_OK);
    // A third FATFS starts with nothing that the earlier view had already read, so it shows the
    // entry as it is on the disk after the sync. The file is still open in f at this point.
    FATFS third = volume_on(disk_);
    ASSERT_EQ(f_stat(&third, "/log.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 3000u);
    std::string back;
    ASSERT_EQ(read_file(&third, "/log.txt", &back), FR_OK);
    EXPECT_EQ(back, data);
    // A new modification time comes with the sync.
    EXPECT_EQ(fno.fdate, uint16_t(fattime >> 16));
    // The packed time has the date in its upper 16 bits and the time of day in its lower 16, which
    // the cast keeps.
    EXPECT_EQ(fno.ftime, uint16_t(fattime));
    ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_F(OpenTest, DiskErrorsAreReportedAndSticky) {
    FIL f;
    ASSERT_EQ(f_open(&fs_, &f, "/exists.txt", FA_READ | FA_WRITE), FR_OK);
    disk_.write_budget = 0;
    // 5000 bytes span more than nine sectors, so they cannot all wait in a one-sector buffer and
    // f_write itself has to meet the failing disk.
    std::string data = pattern(5000, 4);
    unsigned bw;
    EXPECT_EQ(f_write(&f, data.data(), unsigned(data.size()), &bw), FR_DISK_ERR);
    disk_.write_budget = -1;
    char c;
    unsigned br;
    // The write budget is no longer zero, yet the read fails: the error stays with the open file,
    // and f_close reports it as well.
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_DISK_ERR);
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
}

} // namespace
