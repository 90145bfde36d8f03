// A fixture for the drive's tests: a fresh erased flash in memory behind the port's
// flash layer, with every read, program and erase of the flash recorded. The record
// also checks the flash rule the cache must keep: no block is programmed twice
// without an erase of its page in between.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "ports/zephyr-ts/supervisor/internal_flash.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/flash.h"

namespace drive_test {

constexpr size_t FLASH_SIZE = 8 * 1024 * 1024;
constexpr size_t PAGE_SIZE = 4096;
constexpr size_t BLOCK = 512;
constexpr uint32_t BLOCKS_PER_PAGE = PAGE_SIZE / BLOCK;
// Flash blocks of the drive: the whole device but its last two pages (the journal
// page, then the scratch page).
constexpr uint32_t DRIVE_BLOCKS = (FLASH_SIZE - 2 * PAGE_SIZE) / BLOCK;
constexpr size_t JOURNAL_PAGE = FLASH_SIZE - 2 * PAGE_SIZE;
constexpr size_t SCRATCH_PAGE = FLASH_SIZE - PAGE_SIZE;

struct flash_op {
    char op;  // 'r', 'w' or 'e'
    size_t offset;
    size_t length;
    bool operator==(const flash_op &o) const { return op == o.op && offset == o.offset && length == o.length; }
};

inline void PrintTo(const flash_op &op, std::ostream *os) {
    *os << op.op << "@" << op.offset << "+" << op.length;
}

class flash_recorder {
public:
    flash_recorder() : programmed_(FLASH_SIZE / BLOCK, false) {}

    static void hook(void *self, char op, size_t offset, size_t length) {
        static_cast<flash_recorder *>(self)->record(op, offset, length);
    }

    std::vector<flash_op> ops() {
        std::lock_guard lk(lock_);
        return ops_;
    }
    std::vector<flash_op> ops_of(char kind) {
        std::vector<flash_op> out;
        for (const flash_op &op : ops()) {
            if (op.op == kind) out.push_back(op);
        }
        return out;
    }
    // Only those on the drive's own pages (not the journal or the scratch page).
    std::vector<flash_op> drive_ops_of(char kind) {
        std::vector<flash_op> out;
        for (const flash_op &op : ops_of(kind)) {
            if (op.offset < JOURNAL_PAGE) out.push_back(op);
        }
        return out;
    }
    void clear() {
        std::lock_guard lk(lock_);
        ops_.clear();
    }
    // The flash was replaced by an erased one.
    void forget_programming() {
        std::lock_guard lk(lock_);
        programmed_.assign(programmed_.size(), false);
    }
    std::vector<std::string> double_programs() {
        std::lock_guard lk(lock_);
        return double_programs_;
    }
    // Operations made while paused (the test's own) are not recorded, and programming
    // then is not checked, but both still count for the rule.
    // Nests: pause(true) and pause(false) come in pairs.
    void pause(bool paused) {
        std::lock_guard lk(lock_);
        pauses_ += paused ? 1 : -1;
    }

private:
    void record(char op, size_t offset, size_t length) {
        std::lock_guard lk(lock_);
        size_t first = offset / BLOCK;
        size_t end = (offset + length + BLOCK - 1) / BLOCK;
        if (op == 'e') {
            for (size_t b = first; b < end; ++b) programmed_[b] = false;
        } else if (op == 'w') {
            for (size_t b = first; b < end; ++b) {
                if (programmed_[b] && pauses_ == 0) double_programs_.push_back("block at " + std::to_string(b * BLOCK));
                programmed_[b] = true;
            }
        }
        if (pauses_ == 0) ops_.push_back(flash_op{op, offset, length});
    }

    std::mutex lock_;
    std::vector<flash_op> ops_;
    std::vector<bool> programmed_;
    std::vector<std::string> double_programs_;
    int pauses_ = 0;
};

// The port's tick timer and heap, set up once per test program.
inline void ensure_port_ready() {
    static bool port_ready = false;
    if (!port_ready) {
        port_init();
        port_heap_init();
        port_ready = true;
    }
}

class DriveFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_port_ready();
        platform_host_flash_open_memory();
        nor_ = device_get_binding("mx25uw6345g@0");
        whole_ = flash_area{0, 0, 0, FLASH_SIZE, nor_, nullptr};
        port_internal_flash_deinit();
        supervisor_flash_init();
        platform_host_flash_set_trace(flash_recorder::hook, &rec_);
    }

    void TearDown() override {
        supervisor_flash_flush();
        port_internal_flash_deinit();
        platform_host_flash_set_trace(nullptr, nullptr);
        platform_host_flash_close();
        EXPECT_EQ(rec_.double_programs(), std::vector<std::string>{});
    }

    // A block of recognisable, non-erased content.
    static std::vector<uint8_t> pattern(uint32_t seed) {
        std::vector<uint8_t> b(BLOCK);
        for (size_t i = 0; i < BLOCK; ++i) b[i] = static_cast<uint8_t>((seed * 131 + i * 7 + 1) & 0x7F);
        return b;
    }

    // Flash contents as they are now, past any cache (not recorded).
    std::vector<uint8_t> raw_block(uint32_t flash_block) {
        std::vector<uint8_t> b(BLOCK);
        rec_.pause(true);
        EXPECT_EQ(flash_area_read(&whole_, flash_block * BLOCK, b.data(), BLOCK), 0);
        rec_.pause(false);
        return b;
    }
    // Programs erased flash directly, as an earlier life of the drive would have.
    void raw_program(uint32_t flash_block, const std::vector<uint8_t> &data) {
        rec_.pause(true);
        ASSERT_EQ(flash_area_write(&whole_, flash_block * BLOCK, data.data(), BLOCK), 0);
        rec_.pause(false);
    }

    std::vector<uint8_t> read_block(uint32_t flash_block) {
        std::vector<uint8_t> b(BLOCK);
        EXPECT_EQ(supervisor_flash_read_blocks(b.data(), flash_block, 1), 0u);
        return b;
    }
    void write_block(uint32_t flash_block, const std::vector<uint8_t> &data) {
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), flash_block, 1), 0u);
    }

    const device *nor_ = nullptr;
    flash_area whole_{};
    flash_recorder rec_;
};

}  // namespace drive_test
