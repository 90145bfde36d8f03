// The port heap: the three ways start-up can find the RAM region, the fallback to the
// C library's allocator and the routing of every block back to its own allocator.
#include "supervisor/port_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/tlsf/tlsf.h"
#include "py/gc.h"
#include "py/obj.h"
#include "ports/zephyr-ts/supervisor/port_heap_region.h"

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Initialises the heap over [start, end) and returns what it logged.
std::string init_region_logged(uintptr_t start, uintptr_t end) {
    testing::internal::CaptureStderr();
    port_heap_init_region(start, end);
    return testing::internal::GetCapturedStderr();
}

class PortHeapTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Leave a usable heap behind for whatever runs next.
        port_heap_init();
    }

    void init_pool(size_t bytes) {
        region_.assign(bytes, 0);
        std::string log = init_region_logged(start(), end());
        ASSERT_EQ(port_heap_pool_count(), 1);
        char expected[96];
        snprintf(expected, sizeof expected, "Init heap at %p - %p with size %d\n", reinterpret_cast<void *>(start()),
                 reinterpret_cast<void *>(end()), static_cast<int>(bytes));
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    uintptr_t start() const { return addr(region_.data()); }
    uintptr_t end() const { return addr(region_.data() + region_.size()); }
    bool in_region(const void *p) const { return addr(p) >= start() && addr(p) < end(); }

    std::vector<uint8_t> region_;
};

TEST_F(PortHeapTest, RegionBelow1024BytesGetsNoPool) {
    region_.assign(1023, 0);
    std::string log = init_region_logged(start(), end());
    EXPECT_NE(log.find("Skipping region because the linker filled it up.\n"), std::string::npos) << log;
    EXPECT_EQ(port_heap_pool_count(), 0);
    EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);
    // Everything still works, through the C library.
    void *p = port_malloc(100, false);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(in_region(p));
    memset(p, 1, 100);
    p = port_realloc(p, 400, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(p)[99], 1);
    port_free(p);
    EXPECT_EQ(tlsf_heap_used, 0u);
}

TEST_F(PortHeapTest, RegionHoldingTheCLibraryHeapGetsNoPool) {
    // A region around where the C library hands out memory: it owns that region, so
    // the port must not build a pool over it. (The region is never touched.)
    void *probe = platform_malloc(32);
    ASSERT_NE(probe, nullptr);
    platform_free(probe);
    const uintptr_t window = 64u << 20;
    uintptr_t start = addr(probe) > window ? addr(probe) - window : 0;
    uintptr_t end = addr(probe) < UINTPTR_MAX - window ? addr(probe) + window : UINTPTR_MAX;
    std::string log = init_region_logged(start, end);
    EXPECT_NE(log.find("Skipping region because Zephyr malloc is within bounds\n"), std::string::npos) << log;
    EXPECT_EQ(port_heap_pool_count(), 0);
    EXPECT_EQ(port_heap_get_largest_free_size(), 65536u);
    void *p = port_malloc(64, false);
    ASSERT_NE(p, nullptr);
    memset(p, 2, 64);
    port_free(p);
    EXPECT_EQ(tlsf_heap_used, 0u);
}

TEST_F(PortHeapTest, StartupUsesThePlatformsFreeRam) {
    platform_ram_region ram = platform_free_ram();
    testing::internal::CaptureStderr();
    port_heap_init();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Init heap at"), std::string::npos) << log;
    ASSERT_EQ(port_heap_pool_count(), 1);
    void *p = port_malloc(4000, false);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(addr(p), ram.start);
    EXPECT_LT(addr(p), ram.end);
    EXPECT_GT(port_heap_get_largest_free_size(), (ram.end - ram.start) / 2);
    port_free(p);
    EXPECT_EQ(tlsf_heap_used, 0u);
}

TEST_F(PortHeapTest, PoolBlocksAreAccountedAndRoutedBack) {
    init_pool(128 * 1024);
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, 100u * 1024);
    EXPECT_LT(largest, 128u * 1024);

    void *a = port_malloc(1000, false);
    void *b = port_malloc(5000, true);
    ASSERT_TRUE(in_region(a) && in_region(b));
    EXPECT_EQ(tlsf_heap_used, tlsf_block_size(a) + tlsf_block_size(b));
    memset(a, 3, 1000);

    // Grow and shrink: the accounting follows the block's real size.
    void *a2 = port_realloc(a, 3000, false);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(a2)[999], 3);
    EXPECT_EQ(tlsf_heap_used, tlsf_block_size(a2) + tlsf_block_size(b));
    void *a3 = port_realloc(a2, 10, false);
    ASSERT_NE(a3, nullptr);
    EXPECT_EQ(tlsf_heap_used, tlsf_block_size(a3) + tlsf_block_size(b));

    // A TLSF block that cannot grow stays where it is, and nothing is counted.
    size_t before = tlsf_heap_used;
    EXPECT_EQ(port_realloc(b, 1u << 20, false), nullptr);
    EXPECT_EQ(tlsf_heap_used, before);

    void *c = port_realloc(nullptr, 64, false);
    ASSERT_TRUE(in_region(c));
    port_free(nullptr);
    port_free(a3);
    port_free(b);
    port_free(c);
    EXPECT_EQ(tlsf_heap_used, 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST_F(PortHeapTest, FallbackBlocksGoBackToTheCLibrary) {
    init_pool(8 * 1024);
    size_t largest = port_heap_get_largest_free_size();
    std::vector<void *> pool_blocks;
    while (port_heap_get_largest_free_size() >= 512) {
        void *p = port_malloc(512, false);
        ASSERT_TRUE(in_region(p));
        pool_blocks.push_back(p);
    }
    size_t used = tlsf_heap_used;

    // The pool cannot serve these: they come from the C library.
    void *f = port_malloc(2048, false);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(in_region(f));
    memset(f, 4, 2048);
    void *g = port_realloc(f, 4096, false);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(in_region(g));
    EXPECT_EQ(static_cast<uint8_t *>(g)[2047], 4);
    // Shrinking to nothing must still leave a block the caller owns.
    void *h = port_realloc(g, 0, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tlsf_heap_used, used);
    port_free(h);  // to the C library (the sanitizer catches a wrong free)
    EXPECT_EQ(tlsf_heap_used, used);

    for (void *p : pool_blocks) {
        port_free(p);
    }
    EXPECT_EQ(tlsf_heap_used, 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST_F(PortHeapTest, FreeObjReturnsEachObjectToItsHeap) {
    init_pool(64 * 1024);
    alignas(16) static uint8_t gc_area[8192];
    gc_init(gc_area, gc_area + sizeof gc_area);
    void *on_gc = gc_alloc(48, 0);
    ASSERT_NE(on_gc, nullptr);
    ASSERT_GT(gc_nbytes(on_gc), 0u);
    void *on_port = port_malloc(48, false);
    ASSERT_TRUE(in_region(on_port));

    tessaly_free_obj(pv_const_none);
    tessaly_free_obj(PV_OBJ_FROM_PTR(on_gc));
    EXPECT_EQ(gc_nbytes(on_gc), 0u);
    EXPECT_GT(tlsf_heap_used, 0u);
    tessaly_free_obj(PV_OBJ_FROM_PTR(on_port));
    EXPECT_EQ(tlsf_heap_used, 0u);
    gc_deinit();
}

}  // namespace
