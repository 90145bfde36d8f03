// Host system services: the main thread and its stack, the C library arena, the free
// RAM region, and powering off.
#include "platform/host/host.h"
#include "platform/host/system.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

namespace {

// Checks the host's services from the outside: a started thread reports on its own stack, the
// arena is filled and drained, the RAM region is written at both ends, and powering off runs in a
// child process whose exit code and stderr are matched. The thread entry takes no arguments, so it
// reaches the test's promise through a global pointer, which must be set before the thread starts.
struct main_thread_report {
    k_thread_stack_info stack;
    uintptr_t local;
    k_tid_t self;
    int priority;
};
std::promise<main_thread_report> *report_to;

void report_main_thread() {
    main_thread_report r{};
    int local = 0;
    // The address of a local marks a spot inside the running frame, to compare with the reported
    // stack bounds.
    r.local = reinterpret_cast<uintptr_t>(&local);
    r.self = k_current_get();
    k_thread_priority_set(r.self, 14);
    r.priority = k_thread_priority_get(r.self);
    k_thread_stack_info_get(r.self, &r.stack);
    report_to->set_value(r);
}

TEST(HostMainThread, RunsOnItsOwnStackOfTheConfiguredSize) {
    std::promise<main_thread_report> promise;
    report_to = &promise;
    platform_host_start_main_thread(report_main_thread);
    // Blocks until the thread has delivered its report, so the checks below run on the test's own
    // thread.
    main_thread_report r = promise.get_future().get();
    EXPECT_EQ(r.stack.size, static_cast<size_t>(TESSALY_MAIN_STACK_SIZE));
    EXPECT_LT(r.stack.delta, r.stack.size / 2);
    EXPECT_GE(r.local, r.stack.start);
    // `delta` is taken off the top: with start 1000, size 800 and delta 100, the local must lie
    // from 1000 to 1699.
    EXPECT_LT(r.local, r.stack.start + r.stack.size - r.stack.delta) << "usable top lies above the entry's frame";
    EXPECT_EQ(r.priority, 14);
    EXPECT_NE(r.self, k_current_get());
}

TEST(HostMemory, ArenaHasABudgetAndGivesBackWhatIsFreed) {
    std::vector<void *> blocks;
    for (int i = 0; i < 1000; ++i) {
        void *p = platform_malloc(1024);
        if (p == nullptr) break;
        std::memset(p, 0xAB, 1024);
        blocks.push_back(p);
    }
    ASSERT_GT(blocks.size(), 16u);
    ASSERT_LT(blocks.size(), 1000u) << "the arena must run out";
    const size_t fitted = blocks.size();

    // Growing past the budget fails and keeps the block as it was.
    void *first = blocks[0];
    EXPECT_EQ(platform_realloc(first, 32 * 1024), nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(first)[1023], 0xAB);

    for (void *p : blocks) platform_free(p);
    blocks.clear();
    // The same number of blocks must fit again; a leak, or freed space that cannot be reused,
    // would stop this early.
    for (size_t i = 0; i < fitted; ++i) {
        void *p = platform_malloc(1024);
        ASSERT_NE(p, nullptr) << "block " << i << " after freeing everything";
        blocks.push_back(p);
    }
    for (void *p : blocks) platform_free(p);

    // Resizing keeps the contents; size 0 frees.
    auto *p = static_cast<char *>(platform_malloc(16));
    std::strcpy(p, "board arena");
    p = static_cast<char *>(platform_realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "board arena");
    EXPECT_EQ(platform_realloc(p, 0), nullptr);
    EXPECT_EQ(platform_malloc(1 << 20), nullptr);
    platform_free(nullptr);
}

TEST(HostMemory, FreeRamIsTheBoardsRegion) {
    platform_ram_region ram = platform_free_ram();
    EXPECT_EQ(ram.end - ram.start, 717064u);
    EXPECT_EQ(ram.start % 16, 0u);
    auto *bytes = reinterpret_cast<uint8_t *>(ram.start);
    bytes[0] = 1;
    bytes[ram.end - ram.start - 1] = 2;
    // Reading both back after both writes also shows that they are distinct bytes: one shared byte
    // would give 2 + 2 = 4.
    EXPECT_EQ(bytes[0] + bytes[ram.end - ram.start - 1], 3);
}

void power_off_from_handler() {
    // The handler runs in the child process, so stderr is how the result reaches the parent, which
    // matches the text.
    std::fprintf(stderr, "handler ran %s interrupt context\n", k_is_in_isr() ? "in" : "outside");
    platform_power_off();
}

void ignore_power_off() { std::fprintf(stderr, "handler ignores the request\n"); }

TEST(HostPowerDeathTest, HandlerRunsInInterruptContextAndPowersOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement loops in pause() and cannot finish by itself, so exit code 0 has to come from
    // the power-off request.
    EXPECT_EXIT(
        {
            platform_set_power_off_handler(power_off_from_handler);
            host::request_power_off("test");
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "handler ran in interrupt context");
}

TEST(HostPowerDeathTest, PowersOffAnywayAfterTheGracePeriod) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This handler returns without powering off, so the exit must come from the host itself.
    EXPECT_EXIT(
        {
            platform_set_power_off_handler(ignore_power_off);
            host::request_power_off("test");
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "handler ignores the request");
}

}  // namespace
