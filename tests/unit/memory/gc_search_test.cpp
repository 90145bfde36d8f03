// The GC heap's block search: whatever the search remembers between allocations to
// skip used blocks, every allocation must land exactly where a plain first-fit scan
// from the search start (gc_last_free_atb_index of gc_last_free_area, area by area)
// puts it. A reference scan over the allocation table is checked against gc_alloc
// through mixed traffic: single and multi-block requests, frees, shrinking and
// growing reallocations, collections, and heap growth.
#include <algorithm>
#include <vector>

#include "tests/unit/memory/memory_fixture.h"

namespace memory_test {
namespace {

class GcSearchTest : public MemoryTest {
protected:
    // The first fit for n blocks as the plain algorithm finds it, or null.
    static void *reference_first_fit(size_t n) {
        for (const pv_state_mem_area_t *area = PV_STATE_MEM(gc_last_free_area); area != nullptr;
             area = area->next) {
            size_t run = 0;
            for (size_t i = area->gc_last_free_atb_index; i < area->gc_alloc_table_byte_len; ++i) {
                for (size_t j = 0; j < 4; ++j) {
                    if (((area->gc_alloc_table_start[i] >> (2 * j)) & 3) != 0) {
                        run = 0;
                    } else if (++run == n) {
                        return area->gc_pool_start + (i * 4 + j + 1 - n) * GC_BLOCK_BYTES;
                    }
                }
            }
        }
        return nullptr;
    }

    uint32_t seed_ = 12345;
    uint32_t next(uint32_t bound) {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 8) % bound;
    }

    // Request sizes in blocks: mostly one and two, sometimes more.
    size_t random_blocks() {
        uint32_t r = next(16);
        return r < 8 ? 1 : r < 12 ? 2 : 3 + next(6);
    }
};

TEST_F(GcSearchTest, EveryAllocationIsTheFirstFit) {
    // No implicit collections: the reference must see the same table gc_alloc sees.
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    std::vector<void *> live;
    size_t checked = 0;
    size_t most_areas = 1;
    for (int step = 0; step < 20000; ++step) {
        uint32_t op = next(10);
        if (op < 5 || live.empty()) {
            size_t n = random_blocks();
            void *expected = reference_first_fit(n);
            void *p = gc_alloc(n * GC_BLOCK_BYTES, next(4) == 0 ? (unsigned)GC_ALLOC_FLAG_NO_SCAN : 0u);
            ASSERT_NE(p, nullptr) << "step " << step;
            if (expected != nullptr) {
                ASSERT_EQ(p, expected) << "step " << step << ", " << n << " blocks";
                ++checked;
            }
            live.push_back(p);
        } else if (op < 8) {
            size_t k = next((uint32_t)live.size());
            gc_free(live[k]);
            live[k] = live.back();
            live.pop_back();
        } else if (op < 9) {
            // Shrink or grow in place or by moving.
            size_t k = next((uint32_t)live.size());
            void *q = gc_realloc(live[k], random_blocks() * GC_BLOCK_BYTES, true);
            ASSERT_NE(q, nullptr) << "step " << step;
            live[k] = q;
        } else if (next(50) == 0) {
            // A collection keeping about half of the allocations.
            std::vector<void *> kept;
            for (size_t k = 0; k < live.size(); ++k) {
                if (next(2) == 0) {
                    kept.push_back(live[k]);
                }
            }
            collect_with_roots(kept.data(), kept.size());
            live = kept;
        }
        most_areas = std::max(most_areas, gc_area_count());
        // Keep the heap from growing without bound.
        while (live.size() > 400) {
            gc_free(live.back());
            live.pop_back();
        }
    }
    EXPECT_GT(checked, 5000u);
    EXPECT_GE(most_areas, 2u) << "the traffic also exercised a grown heap";
}

TEST_F(GcSearchTest, FreedHolesAreFoundBySingleAndPairRequests) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    // A used stretch with a lone hole and a two-block hole in it.
    void *blocks[12];
    for (void *&b : blocks) {
        b = gc_alloc(GC_BLOCK_BYTES, 0);
    }
    void *pair_probe = gc_alloc(2 * GC_BLOCK_BYTES, 0);
    EXPECT_EQ(pair_probe, (uint8_t *)blocks[11] + GC_BLOCK_BYTES);
    gc_free(blocks[3]);
    gc_free(blocks[7]);
    gc_free(blocks[8]);
    EXPECT_EQ(gc_alloc(2 * GC_BLOCK_BYTES, 0), blocks[7]) << "the two-block hole, not the lone one";
    EXPECT_EQ(gc_alloc(GC_BLOCK_BYTES, 0), blocks[3]) << "the lone hole";
    void *after = gc_alloc(GC_BLOCK_BYTES, 0);
    EXPECT_EQ(after, (uint8_t *)pair_probe + 2 * GC_BLOCK_BYTES) << "then the end of the used stretch";
}

}  // namespace
}  // namespace memory_test
