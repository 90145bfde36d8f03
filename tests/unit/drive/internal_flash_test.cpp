// The port's flash layer: where the drive lies, and the one-page write-back cache in
// RAM and in the scratch page, judged by the flash operations it performs.
#include "tests/unit/drive/drive_test_flash.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "ports/zephyr-ts/supervisor/port_heap_region.h"

namespace drive_test {
namespace {

using FlashCacheTest = DriveFlashTest;

TEST_F(FlashCacheTest, DriveIsTheExternalNorWithoutItsLastTwoPages) {
    // The internal memory carries the firmware partition, so the NOR flash is chosen.
    EXPECT_EQ(port_internal_flash_region_size(), FLASH_SIZE);
    EXPECT_EQ(port_internal_flash_page_size(), PAGE_SIZE);
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    EXPECT_EQ(supervisor_flash_get_block_count(), DRIVE_BLOCKS);
    EXPECT_TRUE(supervisor_flash_is_blank());
}

TEST_F(FlashCacheTest, WithoutAReadyDeviceThereIsNoDriveAndEveryAccessFails) {
    port_internal_flash_deinit();
    platform_host_flash_close();
    supervisor_flash_init();
    EXPECT_EQ(supervisor_flash_get_block_count(), 0u);
    std::vector<uint8_t> b(BLOCK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), 0, 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(b.data(), 0, 1), 1u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("error reading block 0000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("error writing block 0000\n"), std::string::npos) << log;
    EXPECT_FALSE(supervisor_flash_is_blank());
    platform_host_flash_open_memory();
}

TEST_F(FlashCacheTest, BlocksPastTheDriveAreRefused) {
    std::vector<uint8_t> b(2 * BLOCK, 0x11);
    testing::internal::CaptureStderr();
    EXPECT_EQ(supervisor_flash_write_blocks(b.data(), DRIVE_BLOCKS - 1, 2), 1u);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), DRIVE_BLOCKS, 1), 1u);
    testing::internal::GetCapturedStderr();
    // Nothing reached the scratch page.
    for (const flash_op &op : rec_.ops()) EXPECT_LT(op.offset, SCRATCH_PAGE) << op.op;
}

TEST_F(FlashCacheTest, WritingIntoErasedFlashProgramsJustThatBlock) {
    write_block(10, pattern(1));
    // The block is checked for being erased and programmed in place: no other block of
    // its page is read, nothing is erased, no cache is involved.
    EXPECT_EQ(rec_.ops(), (std::vector<flash_op>{{'r', 10 * BLOCK, BLOCK}, {'w', 10 * BLOCK, BLOCK}}));
    EXPECT_EQ(raw_block(10), pattern(1));
    EXPECT_EQ(read_block(10), pattern(1));
}

TEST_F(FlashCacheTest, OneWriteBackPerPageChange) {
    // Pages 0 and 1 hold data, so changing a block means rewriting its page.
    for (uint32_t b = 0; b < 2 * BLOCKS_PER_PAGE; ++b) raw_program(b, pattern(100 + b));
    rec_.clear();

    write_block(1, pattern(1));
    write_block(2, pattern(2));  // same page: no write-back
    EXPECT_TRUE(rec_.drive_ops_of('e').empty());
    write_block(9, pattern(9));   // page 1: page 0 is written back
    write_block(3, pattern(3));   // page 0 again: page 1 is written back
    write_block(10, pattern(10));  // page 1: page 0 is written back
    EXPECT_EQ(rec_.drive_ops_of('e'),
              (std::vector<flash_op>{{'e', 0, PAGE_SIZE}, {'e', PAGE_SIZE, PAGE_SIZE}, {'e', 0, PAGE_SIZE}}));

    // Reads see the newest data, cached or not.
    EXPECT_EQ(read_block(10), pattern(10));
    EXPECT_EQ(read_block(3), pattern(3));
    EXPECT_EQ(raw_block(10), pattern(100 + 10));

    supervisor_flash_release_cache();
    EXPECT_EQ(rec_.drive_ops_of('e').size(), 4u);
    // A write-back with nothing changed does not touch flash.
    rec_.clear();
    port_internal_flash_flush();
    EXPECT_TRUE(rec_.ops().empty());

    for (uint32_t b = 0; b < 2 * BLOCKS_PER_PAGE; ++b) {
        bool written = b == 1 || b == 2 || b == 3 || b == 9 || b == 10;
        EXPECT_EQ(raw_block(b), written ? pattern(b) : pattern(100 + b)) << "block " << b;
    }
}

TEST_F(FlashCacheTest, BlockWrittenAfterAWriteBackFoundItErasedIsWrittenBack) {
    // Page 0 holds one block of data; the rest is erased.
    raw_program(0, pattern(50));
    write_block(0, pattern(0));
    // Writing back while keeping the cache reads the erased blocks and marks them as
    // needing no programming...
    port_internal_flash_flush();
    // ...but once one of them is written it needs it again.
    write_block(3, pattern(3));
    port_internal_flash_flush();
    EXPECT_EQ(raw_block(0), pattern(0));
    EXPECT_EQ(raw_block(3), pattern(3));
    EXPECT_EQ(raw_block(4), std::vector<uint8_t>(BLOCK, 0xFF));
}

// Takes all port heap (the TLSF pool and the C library's arena) until released.
class heap_exhauster {
public:
    heap_exhauster() {
        for (size_t size = 64 * 1024; size >= 8;) {
            void *p = port_malloc(size, false);
            if (p != nullptr) {
                blocks_.push_back({p, size});
            } else {
                size /= 2;
            }
        }
    }
    ~heap_exhauster() {
        for (auto &b : blocks_) port_free(b.first);
    }
    // Gives one block of `size` bytes back; false if none was taken.
    bool release_one(size_t size) {
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->second == size) {
                port_free(it->first);
                blocks_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<void *, size_t>> blocks_;
};

// Power lost at any flash operation of a write-back: after the restart every block of
// the page reads either its old or its new content. The writing runs in a child process
// that ends at the chosen operation, on a flash file the parent then opens.
class PowerCutTest : public FlashCacheTest {
protected:
    static void cut_at(void *data, char, size_t, size_t) {
        auto *left = static_cast<int *>(data);
        if ((*left)-- == 0) _exit(0);
    }

    // Runs `writes` in a child that loses power at operation `cut`; false once `cut`
    // lies past the last operation (the child finished).
    template <class F>
    bool run_cut_at(const std::string &path, int cut, F writes) {
        pid_t pid = fork();
        if (pid == 0) {
            platform_host_flash_set_trace(nullptr, nullptr);
            if (platform_host_flash_open(path.c_str()) != 0) _exit(2);
            port_internal_flash_deinit();
            supervisor_flash_init();
            int left = cut;
            platform_host_flash_set_trace(cut_at, &left);
            writes();
            _exit(1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
        return WEXITSTATUS(status) == 0;
    }

    void check_every_cut(bool low_ram);
};

// `low_ram`: the cache lives in the scratch page, as when the port heap is exhausted.
void PowerCutTest::check_every_cut(bool low_ram) {
    char dir_template[] = "/tmp/tessaly-cut-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string path = std::string(dir_template) + "/flash.img";
    // Page 1 full of old data (one block erased); the write changes three blocks.
    auto old_content = [](uint32_t b) { return b == 13 ? std::vector<uint8_t>(BLOCK, 0xFF) : pattern(300 + b); };
    const std::vector<uint32_t> changed = {9, 12, 13};
    int cut = 0;
    for (;; ++cut) {
        unlink(path.c_str());
        ASSERT_EQ(platform_host_flash_open(path.c_str()), 0);
        rec_.forget_programming();
        port_internal_flash_deinit();
        supervisor_flash_init();
        for (uint32_t b = BLOCKS_PER_PAGE; b < 2 * BLOCKS_PER_PAGE; ++b) {
            if (b != 13) raw_program(b, old_content(b));
        }
        platform_host_flash_close();
        bool cut_short = run_cut_at(path, cut, [&] {
            heap_exhauster *no_ram = low_ram ? new heap_exhauster : nullptr;
            for (uint32_t b : changed) supervisor_flash_write_blocks(pattern(b).data(), b, 1);
            if (low_ram && !port_internal_flash_using_scratch_page()) _exit(3);
            supervisor_flash_release_cache();
            delete no_ram;
        });
        // Restart: start-up finishes what the journal says was under way. (The child's
        // programming is not in the record.)
        ASSERT_EQ(platform_host_flash_open(path.c_str()), 0);
        rec_.pause(true);
        port_internal_flash_deinit();
        supervisor_flash_init();
        bool all_new = true;
        for (uint32_t b = BLOCKS_PER_PAGE; b < 2 * BLOCKS_PER_PAGE; ++b) {
            std::vector<uint8_t> now = raw_block(b);
            bool is_changed = std::find(changed.begin(), changed.end(), b) != changed.end();
            if (is_changed) {
                EXPECT_TRUE(now == pattern(b) || now == old_content(b)) << "cut " << cut << " block " << b;
                all_new = all_new && now == pattern(b);
            } else {
                EXPECT_EQ(now, old_content(b)) << "cut " << cut << " block " << b;
            }
        }
        rec_.pause(false);
        platform_host_flash_close();
        if (!cut_short) {
            EXPECT_TRUE(all_new);
            break;
        }
    }
    // The write-back has a good number of operations, each of them tried.
    EXPECT_GT(cut, 20);
    unlink(path.c_str());
    rmdir(dir_template);
    platform_host_flash_open_memory();
}

TEST_F(PowerCutTest, EveryBlockIsOldOrNewWhereverPowerGoes) { check_every_cut(false); }

TEST_F(PowerCutTest, SoWithTheCacheInTheScratchPage) { check_every_cut(true); }

TEST_F(FlashCacheTest, ScratchPageStandsInForTheRamCache) {
    for (uint32_t b = 0; b < 2 * BLOCKS_PER_PAGE; ++b) raw_program(b, pattern(100 + b));
    rec_.clear();
    {
        heap_exhauster no_ram;
        write_block(1, pattern(1));
        EXPECT_TRUE(port_internal_flash_using_scratch_page());
        // The scratch page was erased for the page and took the block.
        EXPECT_EQ(rec_.ops_of('e'), (std::vector<flash_op>{{'e', SCRATCH_PAGE, PAGE_SIZE}}));
        EXPECT_EQ(raw_block(SCRATCH_PAGE / BLOCK + 1), pattern(1));
        EXPECT_EQ(read_block(1), pattern(1));

        write_block(2, pattern(2));
        // The same block again: it cannot be programmed twice into the scratch page, so
        // the page is written back and the scratch page erased again first.
        write_block(1, pattern(11));
        EXPECT_EQ(read_block(1), pattern(11));
        EXPECT_EQ(raw_block(2), pattern(2));
        // Another page, then back: each change writes the page back.
        write_block(9, pattern(9));
        write_block(1, pattern(21));
        EXPECT_EQ(read_block(9), pattern(9));
        supervisor_flash_release_cache();
        EXPECT_FALSE(port_internal_flash_using_scratch_page());
    }
    for (uint32_t b = 0; b < 2 * BLOCKS_PER_PAGE; ++b) {
        std::vector<uint8_t> expected = b == 1   ? pattern(21)
                                        : b == 2 ? pattern(2)
                                        : b == 9 ? pattern(9)
                                                 : pattern(100 + b);
        EXPECT_EQ(raw_block(b), expected) << "block " << b;
    }
    // Every block was programmed only while erased (the fixture checks), and the RAM
    // cache returns once memory does.
    write_block(3, pattern(3));
    EXPECT_FALSE(port_internal_flash_using_scratch_page());
}

TEST_F(FlashCacheTest, RamCacheThatDoesNotFitIsGivenBackWhole) {
    raw_program(1, pattern(100));
    heap_exhauster no_ram;
    // Room for the table and about one buffer.
    ASSERT_TRUE(no_ram.release_one(1024));
    size_t used = tlsf_heap_used;
    testing::internal::CaptureStderr();
    write_block(1, pattern(1));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unable to allocate ram cache pages\n"), std::string::npos) << log;
    EXPECT_TRUE(port_internal_flash_using_scratch_page());
    EXPECT_EQ(tlsf_heap_used, used);
    supervisor_flash_release_cache();
    EXPECT_EQ(raw_block(1), pattern(1));
}

// The drive's disk thread and the main thread share the port heap.
TEST(PortHeapThreads, AllocationsFromTwoThreadsStayIntact) {
    ensure_port_ready();
    size_t used_before = tlsf_heap_used;
    auto churn = [](uint8_t tag, bool *ok) {
        std::vector<uint8_t *> live;
        for (int i = 0; i < 40000; ++i) {
            size_t size = 16 + static_cast<size_t>((i * 37 + tag * 11) % 700);
            auto *p = static_cast<uint8_t *>(port_malloc(size, false));
            if (p == nullptr) continue;
            std::memset(p, tag, size);
            p[0] = static_cast<uint8_t>(size & 0xFF);
            p[1] = static_cast<uint8_t>(size >> 8);
            live.push_back(p);
            if (live.size() > 24 || (i % 3) == 0) {
                uint8_t *q = live[static_cast<size_t>(i) % live.size()];
                size_t qsize = q[0] | (static_cast<size_t>(q[1]) << 8);
                for (size_t k = 2; k < qsize; ++k) {
                    if (q[k] != tag) *ok = false;
                }
                port_free(q);
                live.erase(live.begin() + static_cast<long>(static_cast<size_t>(i) % live.size()));
            }
        }
        for (uint8_t *q : live) port_free(q);
    };
    bool ok_a = true, ok_b = true;
    std::thread a(churn, 0xA5, &ok_a);
    std::thread b(churn, 0x5A, &ok_b);
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
    EXPECT_EQ(tlsf_heap_used, used_before);
}

}  // namespace
}  // namespace drive_test
