// The TLSF allocator kit: allocation, release and coalescing, reallocation, the
// largest-request query against what malloc really does, and a randomized model run.
#include "platform/tlsf/tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Tests the allocator by driving it and then checking it from three sides: its own consistency
// checks, a walk over the pool's blocks, and the largest-request query. The fixture builds a new
// 64 KiB pool for each of its tests and records the query's first answer. Many tests end by
// freeing what they hold and expecting one free block, or that first answer, again; a leaked block
// or a missed merge would show there. Guard blocks recur throughout: a used neighbour stops a
// freed block from merging with the rest of the pool, which keeps the layout predictable.
struct walked_block {
    uint8_t *ptr;
    size_t size;
    bool used;
};

// Returns the blocks in the order the walker visits them, which the tests rely on when they index
// the result. The lambda captures nothing, so the vector travels through the user pointer.
std::vector<walked_block> walk(tlsf_pool_t pool) {
    std::vector<walked_block> blocks;
    tlsf_walk_pool(
        pool,
        [](void *ptr, size_t size, bool used, void *user) {
            static_cast<std::vector<walked_block> *>(user)->push_back({static_cast<uint8_t *>(ptr), size, used});
            return true;
        },
        &blocks);
    return blocks;
}

// A pool in a heap-allocated arena (so the sanitizer sees every stray access).
class TlsfTest : public ::testing::Test {
protected:
    // The pool lives inside the vector's storage, so `arena_` must not be resized while `tlsf_` is
    // in use. The query is read before the first allocation to serve as the baseline.
    void make(size_t bytes) {
        arena_.assign(bytes, 0);
        tlsf_ = tlsf_create_with_pool(arena_.data(), arena_.size());
        ASSERT_NE(tlsf_, nullptr);
        pool_ = tlsf_get_pool(tlsf_);
        initial_largest_ = tlsf_largest_free_request(tlsf_);
    }
    void SetUp() override { make(64 * 1024); }

    bool consistent() { return tlsf_check(tlsf_) && tlsf_check_pool(pool_); }
    bool inside_arena(const void *p, size_t n) {
        auto *b = static_cast<const uint8_t *>(p);
        // A block may end exactly at the arena's end, hence `<=` for the end and not `<`.
        return b >= arena_.data() && b + n <= arena_.data() + arena_.size();
    }

    std::vector<uint8_t> arena_;
    tlsf_t tlsf_ = nullptr;
    tlsf_pool_t pool_ = nullptr;
    size_t initial_largest_ = 0;
};

TEST_F(TlsfTest, FreshPoolIsOneFreeBlock) {
    auto blocks = walk(pool_);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(blocks[0].used);
    EXPECT_GT(blocks[0].size, arena_.size() - tlsf_control_size() - tlsf_pool_overhead());
    EXPECT_GT(initial_largest_, 0u);
    // The query may report less than the block's size, because the allocator rounds a request up
    // to a size class before it searches.
    EXPECT_LE(initial_largest_, blocks[0].size);
    EXPECT_TRUE(consistent());
}

TEST_F(TlsfTest, BlocksAreAlignedLargeEnoughAndDisjoint) {
    const size_t sizes[] = {0, 1, 3, 4, 7, 8, 9, 12, 13, 16, 17, 100, 248, 252, 255, 256, 257, 511, 1000, 4096, 5000};
    std::vector<std::pair<uint8_t *, size_t>> blocks;
    for (size_t n : sizes) {
        auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TLSF_ALIGN, 0u) << n;
        EXPECT_GE(tlsf_block_size(p), n);
        // Request 0 counts as 1 here. If TLSF_ALIGN is 4, a request for 100 must get a block below
        // 116 bytes.
        EXPECT_LT(tlsf_block_size(p), std::max<size_t>(n, 1) + 2 * TLSF_ALIGN + 8) << "wasteful fit for " << n;
        EXPECT_TRUE(inside_arena(p, tlsf_block_size(p)));
        // Fills the whole reported size and not just the `n` requested bytes, so a size that
        // reached into the next header would damage it.
        memset(p, 0xA5, tlsf_block_size(p));
        blocks.push_back({p, tlsf_block_size(p)});
    }
    ASSERT_TRUE(consistent());  // writing whole blocks broke no header
    // Pairs sort by address first, so comparing each block with its predecessor is enough to find
    // an overlap.
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); i++) {
        EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first);
    }
    for (auto &b : blocks) {
        tlsf_free(tlsf_, b.first);
    }
    EXPECT_EQ(walk(pool_).size(), 1u);
    EXPECT_EQ(tlsf_largest_free_request(tlsf_), initial_largest_);
}

TEST_F(TlsfTest, ImpossibleRequestsFailCleanly) {
    EXPECT_EQ(tlsf_malloc(tlsf_, tlsf_block_size_max() + 1), nullptr);
    // Rounding SIZE_MAX up to the alignment would wrap round to a tiny size, so the limit has to
    // be applied before such a result is used.
    EXPECT_EQ(tlsf_malloc(tlsf_, SIZE_MAX), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf_, arena_.size()), nullptr);
    tlsf_free(tlsf_, nullptr);
    EXPECT_TRUE(consistent());
    // Refused requests must leave the free lists as they were.
    EXPECT_EQ(tlsf_largest_free_request(tlsf_), initial_largest_);
}

TEST_F(TlsfTest, TooSmallMemoryIsRefused) {
    // Room for the control structure plus 8 bytes: the control part alone would fit, but no usable
    // pool would.
    std::vector<uint8_t> tiny(tlsf_control_size() + 8);
    EXPECT_EQ(tlsf_create(tiny.data(), tlsf_control_size() / 2), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(tiny.data(), tiny.size()), nullptr);
    uint8_t small[16];
    EXPECT_EQ(tlsf_add_pool(tlsf_, small, sizeof small), nullptr);
    EXPECT_TRUE(consistent());
}

// Three neighbours A, B, C released in every order always end as one free block that
// reaches up to the used guard D.
TEST_F(TlsfTest, NeighboursCoalesceInEveryReleaseOrder) {
    // next_permutation has to start from the sorted order to visit all 3! = 6 arrangements.
    int order[] = {0, 1, 2};
    do {
        void *abc[3];
        for (auto &p : abc) {
            p = tlsf_malloc(tlsf_, 40);
        }
        void *guard = tlsf_malloc(tlsf_, 40);
        for (int i : order) {
            tlsf_free(tlsf_, abc[i]);
            ASSERT_TRUE(consistent());
        }
        auto blocks = walk(pool_);
        // The merged A-B-C, the guard and the rest of the pool. Without the guard, the three would
        // merge with the rest and leave a single block.
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[0].ptr, abc[0]);
        EXPECT_FALSE(blocks[0].used);
        EXPECT_EQ(blocks[1].ptr, guard);
        EXPECT_TRUE(blocks[1].used);
        EXPECT_FALSE(blocks[2].used);
        tlsf_free(tlsf_, guard);
        // Releasing the guard joins the free blocks on both sides, so the next order starts from
        // an unsplit pool.
        ASSERT_EQ(walk(pool_).size(), 1u);
    } while (std::next_permutation(order, order + 3));
}

TEST_F(TlsfTest, SecondReleaseOfABlockIsIgnored) {
    void *a = tlsf_malloc(tlsf_, 64);
    void *b = tlsf_malloc(tlsf_, 64);
    void *c = tlsf_malloc(tlsf_, 64);
    void *d = tlsf_malloc(tlsf_, 64);
    tlsf_free(tlsf_, b);
    tlsf_free(tlsf_, b);  // isolated
    tlsf_free(tlsf_, c);  // merged into b's block
    tlsf_free(tlsf_, c);
    ASSERT_TRUE(consistent());
    // Four blocks at this point: a used, b and c merged and free, d used, and the free rest.
    // Releasing a merges it with b and c, which leaves three.
    auto before = walk(pool_).size();
    tlsf_free(tlsf_, a);  // absorbs its free successor
    tlsf_free(tlsf_, a);
    EXPECT_TRUE(consistent());
    EXPECT_EQ(walk(pool_).size(), before - 1);
    tlsf_free(tlsf_, d);
    EXPECT_EQ(walk(pool_).size(), 1u);
}

TEST_F(TlsfTest, FragmentedFreeSpaceServesFittingRequestsOnly) {
    std::vector<void *> blocks;
    for (void *p; (p = tlsf_malloc(tlsf_, 1000)) != nullptr;) {
        blocks.push_back(p);
    }
    ASSERT_GT(blocks.size(), 10u);
    EXPECT_EQ(tlsf_malloc(tlsf_, 1000), nullptr);
    std::vector<void *> tail;  // whatever is left at the end of the pool
    // Each round takes exactly what the query reports, until it reports 0. After that, the only
    // free space is what the test releases itself.
    for (size_t n; (n = tlsf_largest_free_request(tlsf_)) > 0;) {
        tail.push_back(tlsf_malloc(tlsf_, n));
    }
    // Free every other block: lots of free memory, none of it contiguous beyond 1000.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        tlsf_free(tlsf_, blocks[i]);
    }
    ASSERT_TRUE(consistent());
    EXPECT_EQ(tlsf_malloc(tlsf_, 2100), nullptr);
    size_t largest = tlsf_largest_free_request(tlsf_);
    // The upper bound allows for rounding a 1000-byte request up to its block; the lower bound of
    // 900 allows for the size class rounding in the query.
    EXPECT_LE(largest, 1000u + 2 * TLSF_ALIGN);
    EXPECT_GE(largest, 900u);
    // Free the rest: everything merges back.
    for (size_t i = 1; i < blocks.size(); i += 2) {
        tlsf_free(tlsf_, blocks[i]);
    }
    for (void *p : tail) {
        tlsf_free(tlsf_, p);
    }
    EXPECT_EQ(walk(pool_).size(), 1u);
    EXPECT_EQ(tlsf_largest_free_request(tlsf_), initial_largest_);
}

// ---- reallocation ---------------------------------------------------------------------

void fill(void *p, size_t n, uint8_t seed) {
    // The pattern repeats only after 256 bytes, since 7 is odd; seed 1 gives 1, 8, 15 and so on.
    // Contents moved to a slightly wrong offset therefore do not match.
    for (size_t i = 0; i < n; i++) {
        static_cast<uint8_t *>(p)[i] = static_cast<uint8_t>(seed + i * 7);
    }
}
// Recomputes the pattern of `fill` with the same narrowing cast. For `n` = 0 it is true without
// reading anything.
bool holds(const void *p, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; i++) {
        if (static_cast<const uint8_t *>(p)[i] != static_cast<uint8_t>(seed + i * 7)) {
            return false;
        }
    }
    return true;
}

TEST_F(TlsfTest, ReallocShrinksInPlaceAndReturnsTheTail) {
    void *p = tlsf_malloc(tlsf_, 1000);
    // Keeps the tail that is cut off below from merging with the rest of the pool, so it shows up
    // as a block of its own.
    void *guard = tlsf_malloc(tlsf_, 16);
    fill(p, 1000, 1);
    EXPECT_EQ(tlsf_realloc(tlsf_, p, 100), p);
    EXPECT_TRUE(holds(p, 100, 1));
    EXPECT_GE(tlsf_block_size(p), 100u);
    EXPECT_LT(tlsf_block_size(p), 200u);
    ASSERT_TRUE(consistent());
    auto blocks = walk(pool_);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_FALSE(blocks[1].used);  // the cut-off tail, before the guard
    // Cutting 1000 down to 100 frees about 900 bytes; the margin covers rounding and the tail's
    // header.
    EXPECT_GT(blocks[1].size, 800u);
    // A shrink too small to split keeps the block as it is.
    size_t size = tlsf_block_size(p);
    // The 4 bytes given up cannot hold a block of their own, so the reported size must not change.
    EXPECT_EQ(tlsf_realloc(tlsf_, p, size - 4), p);
    EXPECT_EQ(tlsf_block_size(p), size);
    tlsf_free(tlsf_, guard);
    tlsf_free(tlsf_, p);
    EXPECT_EQ(walk(pool_).size(), 1u);
}

TEST_F(TlsfTest, ReallocGrowsInPlaceIntoAFreeSuccessor) {
    void *p = tlsf_malloc(tlsf_, 100);
    void *next = tlsf_malloc(tlsf_, 100);
    void *guard = tlsf_malloc(tlsf_, 100);
    fill(p, 100, 2);
    // Leaves a free block directly behind `p`; together the two cover the 180 bytes asked for
    // next, so no move is needed.
    tlsf_free(tlsf_, next);
    EXPECT_EQ(tlsf_realloc(tlsf_, p, 180), p);
    EXPECT_GE(tlsf_block_size(p), 180u);
    EXPECT_TRUE(holds(p, 100, 2));
    ASSERT_TRUE(consistent());
    // Absorbing the successor exactly (no free block left in between).
    void *q = tlsf_malloc(tlsf_, 40);
    void *q_next = tlsf_malloc(tlsf_, 40);
    void *q_guard = tlsf_malloc(tlsf_, 40);
    // The payload `q` has once it swallows its successor, header included. If the pointers lie 48
    // bytes apart and a header takes 8, that is 96 - 8 = 88, or 40 + 8 + 40.
    size_t both = reinterpret_cast<uint8_t *>(q_guard) - reinterpret_cast<uint8_t *>(q) - sizeof(size_t);
    tlsf_free(tlsf_, q_next);
    EXPECT_EQ(tlsf_realloc(tlsf_, q, both), q);
    EXPECT_EQ(tlsf_block_size(q), both);
    EXPECT_TRUE(consistent());
    for (void *b : {p, guard, q, q_guard}) {
        tlsf_free(tlsf_, b);
    }
    EXPECT_EQ(walk(pool_).size(), 1u);
}

TEST_F(TlsfTest, ReallocMovesWhenTheSuccessorIsUsed) {
    void *p = tlsf_malloc(tlsf_, 100);
    void *next = tlsf_malloc(tlsf_, 100);
    fill(p, 100, 3);
    // With `next` in use there is no room behind `p`, so growing means allocating elsewhere,
    // copying and freeing the old block.
    void *moved = tlsf_realloc(tlsf_, p, 2000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_TRUE(holds(moved, 100, 3));
    auto blocks = walk(pool_);
    EXPECT_EQ(blocks[0].ptr, p);
    EXPECT_FALSE(blocks[0].used);  // the old place was released
    EXPECT_TRUE(consistent());
    tlsf_free(tlsf_, moved);
    tlsf_free(tlsf_, next);
    EXPECT_EQ(walk(pool_).size(), 1u);
}

TEST_F(TlsfTest, FailedReallocKeepsTheOldBlock) {
    void *p = tlsf_malloc(tlsf_, 300);
    void *next = tlsf_malloc(tlsf_, 8);
    fill(p, 300, 4);
    size_t size = tlsf_block_size(p);
    // One size beyond this arena, one at the allocator's own limit, and one that would wrap when
    // rounded up. After each failure the caller still owns `p` with its contents intact.
    for (size_t n : {arena_.size(), tlsf_block_size_max(), SIZE_MAX}) {
        EXPECT_EQ(tlsf_realloc(tlsf_, p, n), nullptr);
        EXPECT_EQ(tlsf_block_size(p), size);
        EXPECT_TRUE(holds(p, 300, 4));
        EXPECT_TRUE(consistent());
    }
    tlsf_free(tlsf_, p);
    tlsf_free(tlsf_, next);
    EXPECT_EQ(walk(pool_).size(), 1u);
}

TEST_F(TlsfTest, ReallocOfNullAllocatesAndOfZeroKeepsAValidBlock) {
    void *p = tlsf_realloc(tlsf_, nullptr, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(tlsf_block_size(p), 50u);
    void *q = tlsf_realloc(tlsf_, p, 0);
    ASSERT_EQ(q, p);  // a null result would read as failure with the block still owned
    tlsf_free(tlsf_, q);
    EXPECT_EQ(walk(pool_).size(), 1u);
}

// ---- the largest-request query -----------------------------------------------------------

// The query must be exact in both directions: that many bytes can be had, and a request
// one alignment step larger cannot.
void expect_query_matches_malloc(tlsf_t tlsf, const char *state) {
    // An answer of 0 means that nothing can be had, so the first probe is skipped; the second then
    // checks that even TLSF_ALIGN bytes are refused.
    size_t largest = tlsf_largest_free_request(tlsf);
    if (largest > 0) {
        void *p = tlsf_malloc(tlsf, largest);
        EXPECT_NE(p, nullptr) << state << ": " << largest << " bytes";
        tlsf_free(tlsf, p);
    }
    EXPECT_EQ(tlsf_malloc(tlsf, largest + TLSF_ALIGN), nullptr) << state << ": " << largest << " + " << TLSF_ALIGN;
    // The probes must leave the heap as they found it, which lets callers use this in the middle
    // of a test.
    EXPECT_EQ(largest, tlsf_largest_free_request(tlsf));
}

TEST(TlsfQuery, LargestRequestMatchesMallocOverManyPoolSizes) {
    // Pool sizes across the small linear lists, the exact first list above them and
    // several powers of two, including sizes right at list boundaries.
    std::vector<size_t> sizes;
    for (size_t n = 1800; n < 2400; n += 4) sizes.push_back(n);
    for (size_t p = 12; p <= 19; p++) {
        // A negative offset wraps when converted to size_t, and the addition wraps it back: 4096
        // with -20 gives 4076.
        for (long d : {-20L, -8L, -4L, 0L, 4L, 8L, 260L, 1000L}) sizes.push_back((size_t(1) << p) + d);
    }
    for (size_t bytes : sizes) {
        std::vector<uint8_t> arena(bytes);
        tlsf_t tlsf = tlsf_create_with_pool(arena.data(), arena.size());
        // Creation may fail only for memory barely larger than the bookkeeping; a refusal of a
        // larger arena is an error.
        if (tlsf == nullptr) {
            ASSERT_LT(bytes, tlsf_control_size() + tlsf_pool_overhead() + 64);
            continue;
        }
        std::string state = "pool " + std::to_string(bytes);
        expect_query_matches_malloc(tlsf, state.c_str());
    }
}

TEST_F(TlsfTest, LargestRequestMatchesMallocInEveryState) {
    expect_query_matches_malloc(tlsf_, "fresh");
    std::vector<void *> held;
    // The fixed seed repeats the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    for (int step = 0; step < 200; step++) {
        size_t n = rng() % 3000;
        // There are 200 allocation attempts but at most 67 releases, so the pool fills up and null
        // is an expected result here.
        if (void *p = tlsf_malloc(tlsf_, n)) {
            held.push_back(p);
        }
        if (step % 3 == 0 && !held.empty()) {
            size_t k = rng() % held.size();
            tlsf_free(tlsf_, held[k]);
            held.erase(held.begin() + long(k));
        }
        expect_query_matches_malloc(tlsf_, ("step " + std::to_string(step)).c_str());
    }
    // Exhaust the pool completely.
    for (size_t n; (n = tlsf_largest_free_request(tlsf_)) > 0;) {
        void *p = tlsf_malloc(tlsf_, n);
        ASSERT_NE(p, nullptr);
        held.push_back(p);
    }
    // A request for 0 bytes still needs a real block, so it must fail too once the query has
    // reached 0.
    EXPECT_EQ(tlsf_malloc(tlsf_, 0), nullptr);
    for (void *p : held) {
        tlsf_free(tlsf_, p);
    }
    EXPECT_EQ(tlsf_largest_free_request(tlsf_), initial_largest_);
}

TEST(TlsfQuery, FitSizeOfAFreeBlockIsServedFromThatBlock) {
    // A pool whose only free block has a given size; the fit size must be satisfiable.
    for (size_t request : {12u, 100u, 252u, 260u, 508u, 516u, 1020u, 5000u, 65000u}) {
        std::vector<uint8_t> arena(200 * 1024);
        tlsf_t tlsf = tlsf_create_with_pool(arena.data(), arena.size());
        void *p = tlsf_malloc(tlsf, request);
        ASSERT_NE(tlsf_malloc(tlsf, 8), nullptr);  // keeps p from merging with the rest
        // Uses up all remaining space, so that once `p` is freed its block is the only one the
        // allocator can choose.
        for (size_t n; (n = tlsf_largest_free_request(tlsf)) > 0;) {
            ASSERT_NE(tlsf_malloc(tlsf, n), nullptr);
        }
        size_t block = tlsf_block_size(p);
        tlsf_free(tlsf, p);
        // The largest request whose rounded-up search still finds a block of this size. It may be
        // smaller than the block, but must equal the query's answer.
        size_t fit = tlsf_fit_size(block);
        EXPECT_LE(fit, block);
        EXPECT_EQ(tlsf_largest_free_request(tlsf), fit);
        void *again = tlsf_malloc(tlsf, fit);
        EXPECT_EQ(again, p) << "block of " << block;
    }
}

// ---- several pools ------------------------------------------------------------------------

TEST_F(TlsfTest, AddedPoolServesWhenTheFirstIsFull) {
    std::vector<uint8_t> second(32 * 1024);
    tlsf_pool_t pool2 = tlsf_add_pool(tlsf_, second.data(), second.size());
    ASSERT_NE(pool2, nullptr);
    std::vector<void *> held;
    size_t in_second = 0;
    for (void *p; (p = tlsf_malloc(tlsf_, 2000)) != nullptr;) {
        held.push_back(p);
        auto *b = static_cast<uint8_t *>(p);
        // The comparison adds 1 for a block inside the second pool and 0 for one outside it.
        in_second += b >= second.data() && b < second.data() + second.size();
    }
    // 96 KiB holds at most 49 blocks of 2000 bytes, and the second pool's 32 KiB at most 16. The
    // lower limits leave room for the control structure, headers and rounding.
    EXPECT_GE(held.size(), 40u);
    EXPECT_GE(in_second, 14u);
    EXPECT_TRUE(tlsf_check(tlsf_) && tlsf_check_pool(pool_) && tlsf_check_pool(pool2));
    for (void *p : held) {
        tlsf_free(tlsf_, p);
    }
    // Blocks merge only within their own pool, so each pool must end as one free block.
    EXPECT_EQ(walk(pool_).size(), 1u);
    EXPECT_EQ(walk(pool2).size(), 1u);
}

TEST_F(TlsfTest, WalkerStopsWhenAsked) {
    for (int i = 0; i < 5; i++) {
        tlsf_malloc(tlsf_, 32);
    }
    int seen = 0;
    tlsf_walk_pool(
        pool_,
        [](void *, size_t, bool, void *user) {
            // True for the first block (1 < 2) and false for the second, which ends the walk
            // although the pool holds five used blocks and a free rest.
            return ++*static_cast<int *>(user) < 2;
        },
        &seen);
    EXPECT_EQ(seen, 2);
}

// ---- randomized model ------------------------------------------------------------------

// Random malloc/realloc/free against a model of what each live block must hold.
TEST_F(TlsfTest, RandomOperationsKeepContentsAndStructure) {
    // Records the requested size, not the block's real size, since only the requested bytes carry
    // the pattern.
    struct live {
        size_t size;
        uint8_t seed;
    };
    std::map<uint8_t *, live> model;
    std::mt19937 rng(12345);
    // Picks a range first and then a size in it, so small requests come up far more often than a
    // single draw below 12000 would give.
    auto random_size = [&]() -> size_t {
        switch (rng() % 4) {
            case 0: return rng() % 16;
            case 1: return rng() % 256;
            case 2: return rng() % 2048;
            default: return rng() % 12000;
        }
    };
    // Only the nearest entries on either side need checking, because the model is sorted by
    // address and its entries are already disjoint. The new block must not be in the model yet.
    auto check_disjoint = [&](uint8_t *p, size_t n) {
        auto after = model.upper_bound(p);
        if (after != model.end()) {
            EXPECT_LE(p + n, after->first);
        }
        if (after != model.begin()) {
            auto before = std::prev(after);
            EXPECT_LE(before->first + before->second.size, p);
        }
    };
    for (int step = 0; step < 4000; step++) {
        // Out of ten values, 0 to 3 allocate, 4 to 6 free and 7 to 9 reallocate; an empty model
        // forces an allocation.
        unsigned op = rng() % 10;
        if (op < 4 || model.empty()) {
            size_t n = random_size();
            auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, n));
            if (p != nullptr) {
                ASSERT_TRUE(inside_arena(p, n));
                check_disjoint(p, n);
                uint8_t seed = static_cast<uint8_t>(rng());
                fill(p, n, seed);
                model[p] = {n, seed};
            }
        } else {
            auto it = model.begin();
            std::advance(it, long(rng() % model.size()));
            uint8_t *p = it->first;
            // A copy, because erasing the entry below invalidates `it` while the size and seed are
            // still needed.
            live block = it->second;
            ASSERT_TRUE(holds(p, block.size, block.seed)) << "step " << step;
            if (op < 7) {
                tlsf_free(tlsf_, p);
                model.erase(it);
            } else {
                size_t n = random_size();
                auto *q = static_cast<uint8_t *>(tlsf_realloc(tlsf_, p, n));
                if (q == nullptr) {
                    continue;  // the old block stays as it was
                }
                // The old entry has to go before the overlap check: after a resize in place `q`
                // equals `p`, and the block would collide with itself.
                model.erase(it);
                // Only the shorter of the two lengths is preserved: growing from 100 to 300
                // guarantees the first 100 bytes, shrinking to 40 the first 40.
                ASSERT_TRUE(holds(q, std::min(n, block.size), block.seed)) << "step " << step;
                check_disjoint(q, n);
                // Extends the pattern over bytes gained by growing, whose contents realloc leaves
                // unspecified, so the next check can cover the full new size.
                fill(q, n, block.seed);
                model[q] = {n, block.seed};
            }
        }
        if (step % 50 == 0) {
            ASSERT_TRUE(consistent()) << "step " << step;
        }
    }
    for (auto &[p, block] : model) {
        ASSERT_TRUE(holds(p, block.size, block.seed));
        tlsf_free(tlsf_, p);
    }
    EXPECT_TRUE(consistent());
    EXPECT_EQ(walk(pool_).size(), 1u);
    EXPECT_EQ(tlsf_largest_free_request(tlsf_), initial_largest_);
}

}  // namespace
