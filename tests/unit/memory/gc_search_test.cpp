// The GC heap's block search: whatever the search remembers between allocations to
// skip used blocks (and whole areas), every allocation must land exactly where a plain
// first-fit scan from the search start (gc_last_free_atb_index of gc_last_free_area,
// area by area) puts it. A reference scan over the allocation table is checked against
// gc_alloc through mixed traffic: single and multi-block requests, frees, shrinking
// and growing reallocations, collections, and heap growth.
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

    // A mix of traffic: out of 16 requests, `singles` are one block, `pairs` two, the
    // rest 3 to max_blocks; at most live_cap allocations are kept.
    struct traffic_t {
        const char *name;
        uint32_t seed;
        uint32_t singles;
        uint32_t pairs;
        size_t max_blocks;
        size_t live_cap;
        uint32_t collect_one_in;  // steps per collection on average (0: none)
        size_t min_areas;         // the heap must grow to at least this many areas
    };

    size_t random_blocks(const traffic_t &t) {
        uint32_t r = next(16);
        return r < t.singles ? 1 : r < t.singles + t.pairs ? 2 : 3 + next((uint32_t)t.max_blocks - 2);
    }

    // Allocations, frees, reallocations and collections; every allocation is checked
    // against the reference first fit.
    void run_traffic(const traffic_t &t, int steps) {
        SCOPED_TRACE(t.name);
        seed_ = t.seed;
        // No implicit collections: the reference must see the same table gc_alloc sees.
        PV_STATE_MEM(gc_auto_collect_enabled) = 0;
        std::vector<void *> live;
        size_t checked = 0;
        size_t most_areas = 1;
        for (int step = 0; step < steps; ++step) {
            uint32_t op = next(10);
            if (op < 5 || live.empty()) {
                size_t n = random_blocks(t);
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
                void *q = gc_realloc(live[k], random_blocks(t) * GC_BLOCK_BYTES, true);
                ASSERT_NE(q, nullptr) << "step " << step;
                live[k] = q;
            } else if (t.collect_one_in != 0 && next(t.collect_one_in / 10) == 0) {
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
            while (live.size() > t.live_cap) {
                gc_free(live.back());
                live.pop_back();
            }
        }
        EXPECT_GT(checked, (size_t)steps / 4);
        EXPECT_GE(most_areas, t.min_areas) << "the traffic also exercised a grown heap";
    }
};

TEST_F(GcSearchTest, EveryAllocationIsTheFirstFit) {
    static const traffic_t traffics[] = {
        {"mostly small", 12345, 8, 4, 8, 400, 500, 2},
        // Runs crossing the 16-block words the search reads, and longer than a word.
        {"wide", 777, 6, 4, 48, 300, 500, 2},
        // Two-block requests passing over full areas of a heap grown several times.
        {"pairs in many areas", 4242, 3, 12, 6, 1500, 0, 4},
    };
    for (const traffic_t &t : traffics) {
        run_traffic(t, 20000);
        if (HasFatalFailure()) {
            return;
        }
        // A fresh heap for the next mix.
        end_phase();
        start_phase(HEAP_BYTES);
    }
}

// Fills the first area with two-block allocations until they continue in a grown
// area, then frees pairs in the first: the next pair request goes back there, also
// after the search start has moved to the grown area.
TEST_F(GcSearchTest, PairsReturnToAnEarlierAreaOnceSomethingThereIsFreed) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    const pv_state_mem_area_t *first = &PV_STATE_MEM(area);
    std::vector<void *> pairs;
    while (pairs.empty() || gc_get_ptr_area(pairs.back()) == first) {
        pairs.push_back(gc_alloc(2 * GC_BLOCK_BYTES, 0));
        ASSERT_NE(pairs.back(), nullptr);
    }
    ASSERT_GE(pairs.size(), 10u);
    const pv_state_mem_area_t *grown = gc_get_ptr_area(pairs.back());
    EXPECT_EQ(gc_get_ptr_area(gc_alloc(2 * GC_BLOCK_BYTES, 0)), grown) << "the first area has no pair left";
    gc_free(pairs[5]);
    EXPECT_EQ(gc_alloc(2 * GC_BLOCK_BYTES, 0), pairs[5]);
    // Singles fill any lone block left in the first area, then move the search start
    // to the grown area; a free in the first area moves it back.
    void *single;
    do {
        single = gc_alloc(GC_BLOCK_BYTES, 0);
    } while (gc_get_ptr_area(single) == first);
    EXPECT_EQ(PV_STATE_MEM(gc_last_free_area), grown);
    EXPECT_EQ(gc_get_ptr_area(gc_alloc(2 * GC_BLOCK_BYTES, 0)), grown);
    gc_free(pairs[2]);
    EXPECT_EQ(gc_alloc(2 * GC_BLOCK_BYTES, 0), pairs[2]);
    EXPECT_EQ(gc_get_ptr_area(gc_alloc(2 * GC_BLOCK_BYTES, 0)), grown);
}

// Runs that cross a 16-block word boundary or cover whole words, and the blocks at
// an area's very end (its table need not fill the last word).
TEST_F(GcSearchTest, RunsAtWordBoundariesAndTheAreaEnd) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    const pv_state_mem_area_t *first = &PV_STATE_MEM(area);
    const size_t blocks = first->gc_alloc_table_byte_len * 4;
    ASSERT_GT(blocks, 64u);
    std::vector<void *> singles;
    for (size_t b = 0; b < blocks; ++b) {
        singles.push_back(gc_alloc(GC_BLOCK_BYTES, 0));
        ASSERT_EQ(singles.back(), first->gc_pool_start + b * GC_BLOCK_BYTES);
    }
    const size_t freed[][2] = {{14, 18}, {30, 51}, {blocks - 3, blocks}};
    for (const auto &range : freed) {
        for (size_t b = range[0]; b < range[1]; ++b) {
            gc_free(singles[b]);
        }
    }
    EXPECT_EQ(gc_alloc(21 * GC_BLOCK_BYTES, 0), singles[30]);
    EXPECT_EQ(gc_alloc(3 * GC_BLOCK_BYTES, 0), singles[14]);
    EXPECT_EQ(gc_alloc(3 * GC_BLOCK_BYTES, 0), singles[blocks - 3]) << "the last three blocks";
    EXPECT_NE(gc_get_ptr_area(gc_alloc(2 * GC_BLOCK_BYTES, 0)), first) << "no pair left in the first area";
    EXPECT_EQ(gc_alloc(GC_BLOCK_BYTES, 0), singles[17]);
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
