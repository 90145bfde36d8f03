// The drive's block device: the synthetic boot record in front of the flash blocks,
// its ioctl answers, and the dirty mark that keeps the deferred flush armed.
#include "tests/unit/drive/drive_test_flash.h"

#include <atomic>
#include <thread>

#include "extmod/vfs_fat.h"

namespace drive_test {
namespace {

using BlockDeviceTest = DriveFlashTest;

uint32_t le32(const uint8_t *p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

TEST_F(BlockDeviceTest, BlockZeroIsABootRecordWithOnePartitionOverTheFlash) {
    std::vector<uint8_t> mbr(BLOCK, 0x33);
    ASSERT_EQ(flash_read_blocks(nullptr, mbr.data(), 0, 1), 0u);
    EXPECT_EQ(std::vector<uint8_t>(mbr.begin(), mbr.begin() + 446), std::vector<uint8_t>(446, 0));
    const uint8_t *entry = mbr.data() + 446;
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 8),
              (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(le32(entry + 8), 1u);
    // The partition covers every block the disk reports but the record itself.
    pv_int_t disk_blocks = PV_OBJ_SMALL_INT_VALUE(flash_ioctl(nullptr, PV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0));
    EXPECT_EQ(le32(entry + 12), static_cast<uint32_t>(disk_blocks - 1));
    EXPECT_EQ(le32(entry + 12), DRIVE_BLOCKS);
    EXPECT_EQ(std::vector<uint8_t>(entry + 16, entry + 64), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_TRUE(rec_.ops().empty());  // made up, not read
}

TEST_F(BlockDeviceTest, EmptyDriveRecordHasZeroChsFields) {
    port_internal_flash_deinit();
    platform_host_flash_close();
    supervisor_flash_init();
    std::vector<uint8_t> mbr(BLOCK);
    ASSERT_EQ(flash_read_blocks(nullptr, mbr.data(), 0, 1), 0u);
    EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 446, mbr.begin() + 462),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(PV_OBJ_SMALL_INT_VALUE(flash_ioctl(nullptr, PV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0)), 1);
    platform_host_flash_open_memory();
}

TEST_F(BlockDeviceTest, DiskBlocksAreFlashBlocksShiftedByOne) {
    raw_program(0, pattern(0));
    raw_program(1, pattern(1));
    std::vector<uint8_t> three(3 * BLOCK);
    ASSERT_EQ(flash_read_blocks(nullptr, three.data(), 0, 3), 0u);
    EXPECT_EQ(three[510], 0x55);
    EXPECT_EQ(std::vector<uint8_t>(three.begin() + BLOCK, three.begin() + 2 * BLOCK), pattern(0));
    EXPECT_EQ(std::vector<uint8_t>(three.begin() + 2 * BLOCK, three.end()), pattern(1));

    ASSERT_EQ(flash_write_blocks(nullptr, pattern(7).data(), 5, 1), 0u);
    EXPECT_EQ(read_block(4), pattern(7));
}

TEST_F(BlockDeviceTest, WritesToTheBootRecordAreIgnoredAloneAndRefusedWithMore) {
    std::vector<uint8_t> two(2 * BLOCK, 0x12);
    EXPECT_EQ(flash_write_blocks(nullptr, two.data(), 0, 1), 0u);
    EXPECT_EQ(flash_write_blocks(nullptr, two.data(), 0, 2), 1u);
    EXPECT_TRUE(rec_.ops().empty());
    EXPECT_FALSE(supervisor_flash_dirty());
}

TEST_F(BlockDeviceTest, IoctlAnswers) {
    EXPECT_EQ(flash_ioctl(nullptr, PV_BLOCKDEV_IOCTL_INIT, 0), PV_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(flash_ioctl(nullptr, PV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0), PV_OBJ_NEW_SMALL_INT(512));
    EXPECT_EQ(flash_ioctl(nullptr, 99, 0), pv_const_none);
    // Sync and deinit write the cache back.
    for (uint32_t op : {PV_BLOCKDEV_IOCTL_SYNC, PV_BLOCKDEV_IOCTL_DEINIT}) {
        raw_program(0, pattern(0));
        ASSERT_EQ(flash_write_blocks(nullptr, pattern(op).data(), 1, 1), 0u);
        EXPECT_EQ(raw_block(0), pattern(0));
        EXPECT_EQ(flash_ioctl(nullptr, op, 0), PV_OBJ_NEW_SMALL_INT(0));
        EXPECT_EQ(raw_block(0), pattern(op)) << "op " << op;
        EXPECT_FALSE(supervisor_flash_dirty());
        supervisor_flash_release_cache();
        ASSERT_EQ(flash_area_erase(&whole_, 0, PAGE_SIZE), 0);
    }
}

TEST_F(BlockDeviceTest, FirstWriteAfterAFlushMarksTheDriveDirty) {
    EXPECT_FALSE(supervisor_flash_dirty());
    ASSERT_EQ(flash_write_blocks(nullptr, pattern(1).data(), 1, 1), 0u);
    EXPECT_TRUE(supervisor_flash_dirty());
    ASSERT_EQ(flash_write_blocks(nullptr, pattern(2).data(), 2, 1), 0u);
    supervisor_flash_flush();
    EXPECT_FALSE(supervisor_flash_dirty());
    ASSERT_EQ(flash_write_blocks(nullptr, pattern(3).data(), 3, 1), 0u);
    EXPECT_TRUE(supervisor_flash_dirty());
}

// The host's disk thread writes while the main thread flushes: whenever both are
// quiet, either everything written is in flash or the drive is still marked dirty
// (so the tick will flush it). A write that lands between a flush's write-back and
// its clearing of the mark would otherwise be left in the cache unflushed.
TEST_F(BlockDeviceTest, WriteRacingAFlushIsNeverLeftUnmarked) {
    for (uint32_t b = 0; b < BLOCKS_PER_PAGE; ++b) raw_program(b, pattern(200 + b));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> round{0};
    std::thread flusher([&] {
        while (!stop.load()) {
            supervisor_flash_flush();
            round.fetch_add(1);
        }
    });
    // On a loaded machine the flusher may not run at all for a while: race only once it
    // runs, and keep writing until it has flushed often enough to have raced.
    while (round.load() == 0) std::this_thread::yield();
    int broken = 0;
    for (uint32_t i = 0; i < 3000 || (round.load() < 50 && i < 1000000); ++i) {
        uint32_t block = 1 + i % (BLOCKS_PER_PAGE - 1);
        ASSERT_EQ(flash_write_blocks(nullptr, pattern(i).data(), block, 1), 0u);
        // Look with the flash locked, whatever the flusher is doing.
        supervisor_flash_lock();
        bool in_flash = raw_block(block - 1) == pattern(i);
        broken += !in_flash && !supervisor_flash_dirty();
        supervisor_flash_unlock();
    }
    EXPECT_EQ(broken, 0);
    EXPECT_GT(round.load(), 0u);
    stop.store(true);
    flusher.join();
    supervisor_flash_flush();
    EXPECT_FALSE(supervisor_flash_dirty());
}

}  // namespace
}  // namespace drive_test
