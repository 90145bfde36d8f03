// Host flash: the flash file, NOR programming rules, page layout, partitions, identity.
#include "platform/host/host.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the flash API against a real image file and checks the results through return codes,
// read-back bytes and the file itself. The open image is process-wide state:
// platform_host_flash_open and platform_host_flash_close take no handle, so closing or switching
// files changes what `nor` and `whole` reach. SetUp opens the image before looking up the device,
// and TearDown closes it before deleting it. `whole` starts at device offset 0, so offsets given
// with it are device offsets, while other area records shift theirs by their own start.
constexpr size_t flash_size = 8 * 1024 * 1024;
constexpr size_t page_size = 4096;

// A fresh directory for the flash file of each test, and the whole NOR device as an
// area record built by hand, as the port does for a device without partitions.
struct FlashTest : ::testing::Test {
    std::string dir;
    std::string path;
    const device *nor = nullptr;
    flash_area whole{};

    void SetUp() override {
        // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer;
        // `dir` is copied only after the final name is known.
        std::string templ = ::testing::TempDir() + "tessaly-flash-XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        path = dir + "/flash.img";
        ASSERT_EQ(platform_host_flash_open(path.c_str()), 0);
        nor = device_get_binding("mx25uw6345g@0");
        ASSERT_NE(nor, nullptr);
        whole = flash_area{0, 0, 0, flash_size, nor, nullptr};
    }
    void TearDown() override {
        // Some tests end with the flash already closed, so this close must also work when nothing
        // is open.
        platform_host_flash_close();
        unlink(path.c_str());
        // rmdir removes only an empty directory, so a test that creates a second file there has to
        // unlink it itself.
        rmdir(dir.c_str());
    }

    // A null `fa` selects `whole`, because a default argument cannot name a non-static member. A
    // failed read is reported but does not stop the test; the buffer starts zero-filled, so
    // untouched bytes do not pass for erased ones.
    std::vector<uint8_t> read(off_t off, size_t len, const flash_area *fa = nullptr) {
        std::vector<uint8_t> bytes(len);
        EXPECT_EQ(flash_area_read(fa != nullptr ? fa : &whole, off, bytes.data(), len), 0);
        return bytes;
    }
};

// An empty vector counts as erased.
bool all_erased(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) {
        if (b != 0xFF) return false;
    }
    return true;
}

TEST_F(FlashTest, NewFileIsErasedWithTheBoardsGeometry) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), flash_size);
    EXPECT_TRUE(device_is_ready(nor));
    EXPECT_TRUE(all_erased(read(0, flash_size)));

    EXPECT_EQ(flash_get_page_count(nor), flash_size / page_size);
    const flash_parameters *params = flash_get_parameters(nor);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->erase_value, 0xFF);
    EXPECT_EQ(params->write_block_size, 1u);

    flash_pages_info info;
    ASSERT_EQ(flash_get_page_info_by_idx(nor, 5, &info), 0);
    EXPECT_EQ(info.start_offset, 5 * static_cast<off_t>(page_size));
    EXPECT_EQ(info.size, page_size);
    EXPECT_EQ(info.index, 5u);
    // Offset 20481 is one byte into page 5, which starts at 20480, so a lookup by offset must
    // round down to the page.
    ASSERT_EQ(flash_get_page_info_by_offs(nor, 5 * page_size + 1, &info), 0);
    EXPECT_EQ(info.index, 5u);
    // 8 MiB divided by 4096 gives 2048 pages, so 2047 is the last valid index and 2048 the first
    // invalid one.
    ASSERT_EQ(flash_get_page_info_by_idx(nor, 2047, &info), 0);
    EXPECT_EQ(flash_get_page_info_by_idx(nor, 2048, &info), -EINVAL);
    EXPECT_EQ(flash_get_page_info_by_offs(nor, flash_size, &info), -EINVAL);
    EXPECT_EQ(flash_get_page_info_by_offs(nor, -1, &info), -EINVAL);
}

TEST_F(FlashTest, ProgramClearsBitsAndEraseSetsWholePages) {
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(flash_area_write(&whole, page_size + 10, hello, sizeof hello), 0);
    EXPECT_EQ(read(page_size + 10, 5), std::vector<uint8_t>(hello, hello + 5));
    const uint8_t zeros[5] = {};
    // Programming can turn 1 bits into 0 but not back, so zeros may go over any earlier content
    // without an erase.
    ASSERT_EQ(flash_area_write(&whole, page_size + 10, zeros, sizeof zeros), 0) << "clearing more bits is fine";
    EXPECT_EQ(read(page_size + 10, 5), std::vector<uint8_t>(5, 0));
    EXPECT_TRUE(all_erased(read(0, page_size))) << "neighbouring page untouched";

    ASSERT_EQ(flash_area_erase(&whole, page_size, page_size), 0);
    EXPECT_TRUE(all_erased(read(page_size, page_size)));
    // This write works only because of the erase: the same bytes held zeros, and "hello" needs
    // some of those bits to be 1.
    ASSERT_EQ(flash_area_write(&whole, page_size + 10, hello, sizeof hello), 0) << "erased bytes program again";
}

TEST_F(FlashTest, RejectsMisalignedAndOutOfRangeRequests) {
    uint8_t buf[8] = {};
    // The area starts on the device's last page but claims two pages. A read at area offset 4096
    // is inside the area yet lands at 8388608, just past the device, so only the device bound can
    // reject it.
    const flash_area beyond_device{0, 0, static_cast<off_t>(flash_size - page_size), 2 * page_size, nor, nullptr};
    // The calls run while the array is being initialised, in the order listed; the loop below only
    // compares the stored codes.
    struct {
        const char *what;
        int rc;
    } cases[] = {
        {"erase at an unaligned offset", flash_area_erase(&whole, 100, page_size)},
        {"erase of part of a page", flash_area_erase(&whole, page_size, 100)},
        {"write past the end", flash_area_write(&whole, flash_size - 4, buf, sizeof buf)},
        {"read past the end", flash_area_read(&whole, flash_size - 4, buf, sizeof buf)},
        {"read at a negative offset", flash_area_read(&whole, -1, buf, 1)},
        {"erase past the end", flash_area_erase(&whole, flash_size, page_size)},
        {"area reaching past its device", flash_area_read(&beyond_device, page_size, buf, sizeof buf)},
    };
    for (const auto &c : cases) EXPECT_EQ(c.rc, -EINVAL) << c.what;
}

TEST_F(FlashTest, AreaOffsetsAreRelativeToTheArea) {
    // The area covers device pages 2 and 3, so its offset 0 is device offset 8192.
    const flash_area part{0, 0, static_cast<off_t>(2 * page_size), 2 * page_size, nor, nullptr};
    const uint8_t mark[] = {0x12, 0x34};
    ASSERT_EQ(flash_area_write(&part, 0, mark, sizeof mark), 0);
    EXPECT_EQ(read(2 * page_size, 2), std::vector<uint8_t>(mark, mark + 2));
    // Area offset 8192 equals the area's size, though it maps to device offset 16384, which
    // exists. The area's own bound must reject it.
    EXPECT_EQ(flash_area_write(&part, 2 * page_size, mark, 1), -EINVAL) << "past the area, inside the device";
    ASSERT_EQ(flash_area_erase(&part, page_size, page_size), 0);
    EXPECT_EQ(read(2 * page_size, 2), std::vector<uint8_t>(mark, mark + 2)) << "only the area's second page erased";
}

TEST_F(FlashTest, WritesReachTheFileAtOnceAndPersistAcrossReopen) {
    const uint8_t data[] = {0xA5, 0x5A, 0x00, 0x0F};
    const off_t where = 123 * page_size + 7;
    ASSERT_EQ(flash_area_write(&whole, where, data, sizeof data), 0);

    // A separate descriptor sees what has reached the file, independent of anything the port might
    // hold in memory.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t raw[sizeof data];
    EXPECT_EQ(pread(fd, raw, sizeof raw, where), static_cast<ssize_t>(sizeof raw));
    close(fd);
    EXPECT_EQ(0, std::memcmp(raw, data, sizeof data)) << "nothing may wait in the process";

    platform_host_flash_close();
    EXPECT_FALSE(device_is_ready(nor));
    // The device pointer stays usable after the close; calls through it report -ENODEV until a
    // file is opened again.
    EXPECT_EQ(flash_area_read(&whole, where, raw, sizeof raw), -ENODEV);
    ASSERT_EQ(platform_host_flash_open(path.c_str()), 0);
    EXPECT_EQ(read(where, sizeof data), std::vector<uint8_t>(data, data + sizeof data));
}

TEST_F(FlashTest, FileOfTheWrongSizeIsRefusedAndKept) {
    platform_host_flash_close();
    std::string other = dir + "/short.img";
    int fd = open(other.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "user data", 9), 9);
    close(fd);
    EXPECT_EQ(platform_host_flash_open(other.c_str()), -EINVAL);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    // Still nine bytes: a refused file must not be extended to the flash size.
    EXPECT_EQ(st.st_size, 9);
    unlink(other.c_str());
}

TEST_F(FlashTest, FileIsLockedAgainstASecondSimulator) {
    // flock ties a lock to the open file description, so a second open in this same process
    // conflicts just as another process would.
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);

    platform_host_flash_close();
    // With the port's lock gone the test takes it, which reverses the roles: now the port's open
    // must fail with -EBUSY.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(platform_host_flash_open(path.c_str()), -EBUSY);
    // Closing the descriptor drops the lock, so the next open succeeds.
    close(fd);
    EXPECT_EQ(platform_host_flash_open(path.c_str()), 0);
}

TEST_F(FlashTest, OnlyTheMramCarriesAPartition) {
    using area_list = std::vector<const flash_area *>;
    area_list areas;
    // The lambda captures nothing so that it converts to a plain callback; the list travels
    // through the user pointer. The collected pointers are used after the walk, so the records
    // must outlive it.
    flash_area_foreach([](const flash_area *fa, void *list) { static_cast<area_list *>(list)->push_back(fa); }, &areas);
    ASSERT_EQ(areas.size(), 1u);
    const flash_area *slot0 = areas[0];
    EXPECT_STREQ(flash_area_label(slot0), "slot0_partition");
    const device *mram = device_get_binding("mram-controller@5f092000");
    ASSERT_NE(mram, nullptr);
    EXPECT_EQ(flash_area_get_device(slot0), mram);
    EXPECT_TRUE(device_is_ready(mram));
    EXPECT_EQ(slot0->fa_off % page_size, 0u);

    const uint32_t pages = static_cast<uint32_t>(slot0->fa_size / page_size);
    std::vector<flash_sector> sectors(pages);
    // `count` goes in as the capacity of `sectors` and comes back as the number filled, so it is
    // set again before each call. One entry too few gives -ENOMEM.
    uint32_t count = pages - 1;
    EXPECT_EQ(flash_area_get_sectors(slot0->fa_id, &count, sectors.data()), -ENOMEM);
    count = pages;
    ASSERT_EQ(flash_area_get_sectors(slot0->fa_id, &count, sectors.data()), 0);
    EXPECT_EQ(count, pages);
    // Sector offsets count from the start of the area, not from the start of the device.
    EXPECT_EQ(sectors[0].fs_off, 0);
    EXPECT_EQ(sectors[1].fs_off, static_cast<off_t>(page_size));
    EXPECT_EQ(sectors[1].fs_size, page_size);
    count = pages;
    EXPECT_EQ(flash_area_get_sectors(0, &count, sectors.data()), -ENOENT) << "id 0 is the port's own area record";

    EXPECT_TRUE(all_erased(read(0, 64, slot0)));
}

TEST_F(FlashTest, DeviceIdFollowsTheFlashFile) {
    uint8_t first[8], again[8], other_id[8], prefix[4];
    ASSERT_EQ(hwinfo_get_device_id(first, sizeof first), 8);
    // Opening while a file is already open is allowed and replaces it; no close is needed first.
    ASSERT_EQ(platform_host_flash_open(path.c_str()), 0);
    ASSERT_EQ(hwinfo_get_device_id(again, sizeof again), 8);
    EXPECT_EQ(0, std::memcmp(first, again, 8));
    // A shorter buffer receives the leading bytes of the same id, and the return value is the
    // number copied.
    ASSERT_EQ(hwinfo_get_device_id(prefix, sizeof prefix), 4);
    EXPECT_EQ(0, std::memcmp(first, prefix, 4));

    std::string other = dir + "/other.img";
    ASSERT_EQ(platform_host_flash_open(other.c_str()), 0);
    ASSERT_EQ(hwinfo_get_device_id(other_id, sizeof other_id), 8);
    EXPECT_NE(0, std::memcmp(first, other_id, 8));
    platform_host_flash_close();
    unlink(other.c_str());
}

// The forked child shares the parent's flash file; it dies before writing anything.
TEST_F(FlashTest, ProgrammingAZeroBitBackToOneIsAFault) {
    const uint8_t low = 0x0F, high = 0xF0;
    // Over erased 0xFF, writing 0x0F only clears the high four bits. Writing 0xF0 afterwards would
    // have to set them again, and offset 42 is the 0x2a in the message.
    ASSERT_EQ(flash_area_write(&whole, 42, &low, 1), 0);
    EXPECT_DEATH(flash_area_write(&whole, 42, &high, 1), "programming 0xf0 over 0x0f at offset 0x2a would set bits");
}

}  // namespace
