// The GC heap: block accounting, area layout, growth and return of areas, marking
// (including mark-stack overflow), finalisers, reallocation, locking and the
// allocation wrappers.
#include <string.h>

#include <vector>

#include "py/malloc.h"
#include "tests/unit/memory/memory_fixture.h"

namespace memory_test {
namespace {

class GcTest : public MemoryTest {
protected:
    static bool is_allocated(const void *p) { return gc_nbytes(p) != 0; }

    static std::vector<void *> &finalised() {
        static std::vector<void *> calls;
        return calls;
    }
    static void record_finaliser(void *obj) {
        finalised().push_back(obj);
        // Finalisers run before anything is freed, with the heap locked.
        EXPECT_TRUE(is_allocated(obj));
        EXPECT_TRUE(gc_is_locked());
        EXPECT_EQ(gc_alloc(16, 0), nullptr);
    }
    void SetUp() override {
        MemoryTest::SetUp();
        finalised().clear();
        gc_set_finaliser_fun(record_finaliser);
    }
};

// Any non-null word stands in for the type pointer a finaliser needs.
void *new_finalisable(size_t n_bytes) {
    void **obj = (void **)gc_alloc(n_bytes, GC_ALLOC_FLAG_HAS_FINALISER);
    if (obj != nullptr) {
        obj[0] = (void *)&pv_type_RuntimeError;
    }
    return obj;
}

TEST_F(GcTest, RequestsAreRoundedToWholeBlocks) {
    struct Case {
        size_t request;
        size_t bytes;
    };
    constexpr Case cases[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {1000, 1008}};
    for (const Case &c : cases) {
        void *p = gc_alloc(c.request, 0);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ((uintptr_t)p % GC_BLOCK_BYTES, 0u);
        EXPECT_EQ(gc_nbytes(p), c.bytes) << c.request;
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    void *none = (void *)1;
    EXPECT_EQ(raised_by([&] { none = m_malloc(0); }), nullptr) << "a zero-byte request never raises";
    EXPECT_EQ(none, nullptr);
}

TEST_F(GcTest, AllocationsComeZeroedEvenWhenReused) {
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    memset(p, 0xA5, 64);
    gc_free(p);
    uint8_t *q = (uint8_t *)gc_alloc(64, 0);
    ASSERT_EQ(q, p);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(q[i], 0) << i;
    }
}

TEST_F(GcTest, AreaLayoutFitsTablesBeforeTheBlockPool) {
    end_phase();
    // Sizes around the 66-bytes-per-ATB-byte boundaries, and unaligned starts.
    struct Case {
        size_t offset;
        size_t len;
    };
    constexpr Case cases[] = {{0, 8192}, {3, 8192}, {0, 66 * 125 + 1}, {0, 66 * 125 + 16}, {5, 67}, {0, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " len " << c.len);
        uint8_t *mem = (uint8_t *)port_malloc(c.len + 32, false);
        uint8_t *start = mem + c.offset;
        gc_init(start, start + c.len);
        pv_state_mem_area_t &area = PV_STATE_MEM(area);
        size_t n = area.gc_alloc_table_byte_len;
        uint8_t *end = (uint8_t *)((uintptr_t)(start + c.len) & ~(uintptr_t)15);
        EXPECT_LE(n, ((size_t)(end - start) - 1) * 8 / 528);
        EXPECT_EQ(area.gc_alloc_table_start, start);
        EXPECT_EQ(area.gc_finaliser_table_start, start + n + 1);
        EXPECT_EQ(area.gc_collect_table_start, area.gc_finaliser_table_start + (4 * n + 7) / 8);
        EXPECT_LE(area.gc_collect_table_start + (4 * n + 7) / 8, area.gc_pool_start) << "tables overlap the pool";
        EXPECT_EQ(area.gc_pool_end, end);
        EXPECT_EQ((size_t)(area.gc_pool_end - area.gc_pool_start), 64 * n);
        EXPECT_EQ((uintptr_t)area.gc_pool_start % 16, 0u);
        // Every block is usable.
        if (n > 0) {
            void *all = gc_alloc(64 * n, 0);
            EXPECT_EQ(all, area.gc_pool_start);
        }
        gc_deinit();
        port_free(mem);
    }
    start_phase(HEAP_BYTES);
    uint8_t *end = (uint8_t *)((uintptr_t)(heap_ + HEAP_BYTES) & ~(uintptr_t)15);
    size_t n = ((size_t)(end - heap_) - 1) * 8 / 528;
    EXPECT_EQ(PV_STATE_MEM(area).gc_alloc_table_byte_len, n);
    EXPECT_EQ(info().total, n * 64);
}

TEST_F(GcTest, InfoCountsBlocksAndRuns) {
#if defined(PV_GC_STRESS) && PV_GC_STRESS
    // The blocks counted here are rooted nowhere, so a collection before every
    // allocation takes them back.
    GTEST_SKIP() << "counts unrooted blocks";
#endif
    gc_info_t empty = info();
    EXPECT_EQ(empty.used, 0u);
    EXPECT_EQ(empty.free, empty.total);
    EXPECT_EQ(empty.max_free, empty.total / 16);
    EXPECT_EQ(empty.max_new_split, port_heap_get_largest_free_size());

    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(32, 0);
    void *c = gc_alloc(80, 0);
    void *d = gc_alloc(16, 0);
    gc_free(b);
    gc_info_t i = info();
    EXPECT_EQ(i.used, 16u * (1 + 5 + 1));
    EXPECT_EQ(i.free, i.total - i.used);
    EXPECT_EQ(i.num_1block, 2u);
    EXPECT_EQ(i.num_2block, 0u);
    EXPECT_EQ(i.max_block, 5u);
    EXPECT_EQ(i.max_free, empty.max_free - 9);
    (void)a;
    (void)c;
    (void)d;
}

TEST_F(GcTest, SingleBlocksPackLowAndFreedBlocksAreFoundAgain) {
    void *a = gc_alloc(16, 0);
    void *big = gc_alloc(64, 0);
    void *b = gc_alloc(16, 0);
    EXPECT_EQ((uint8_t *)big, (uint8_t *)a + 16);
    EXPECT_EQ((uint8_t *)b, (uint8_t *)big + 64);
    gc_free(a);
    EXPECT_EQ(gc_alloc(16, 0), a) << "a freed block below the search position is reused";
    gc_free(big);
    void *two = gc_alloc(32, 0);
    EXPECT_EQ(two, big) << "first fit";
}

TEST_F(GcTest, HeapGrowsAtOnceWhenCollectionIsDisabled) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    size_t first_blocks = PV_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    void *p = gc_alloc(8000, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_area_count(), 2u);
    pv_state_mem_area_t *added = PV_STATE_MEM(area).next;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(gc_get_ptr_area(p), added);
    EXPECT_EQ((void *)added, (void *)((uint8_t *)added->gc_alloc_table_start - sizeof(pv_state_mem_area_t)))
        << "a further area keeps its record at its start";
    EXPECT_GE(added->gc_alloc_table_byte_len * 4, first_blocks) << "the new area at least doubles the heap";
    // The next growth doubles again: the new area is as large as both before it.
    void *q = gc_alloc(first_blocks * 16 * 3, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(gc_area_count(), 3u);
    EXPECT_GE(added->next->gc_alloc_table_byte_len * 4, first_blocks + added->gc_alloc_table_byte_len * 4);
}

// Keeps the allocations out of the caller's frame and registers.
__attribute__((noinline)) void fill_with_garbage(size_t n_blocks) {
    for (size_t i = 0; i < n_blocks; ++i) {
        new_finalisable(16);
    }
}

TEST_F(GcTest, CollectionRunsBeforeTheHeapGrows) {
    size_t blocks = PV_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    fill_with_garbage(blocks);
    scrub_stack();
    EXPECT_EQ(info().free, 0u);
    PV_STATE_MEM(gc_auto_collect_enabled) = 1;
    void *p = gc_alloc(16, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_area_count(), 1u) << "the garbage was collected instead";
    EXPECT_GT(finalised().size(), blocks / 2);
}

// Fills the rest of the first area with a chain of live blocks, then `garbage` blocks
// nothing refers to; returns the chain's head.
__attribute__((noinline)) void *fill_with_live_chain(size_t garbage) {
    void **head = nullptr;
    size_t blocks = PV_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    for (size_t i = 0; i + garbage < blocks; ++i) {
        void **block = (void **)gc_alloc(16, 0);
        if (block == nullptr || gc_area_count() != 1) {
            return nullptr;
        }
        block[0] = head;
        head = block;
    }
    fill_with_garbage(garbage);
    return head;
}

TEST_F(GcTest, HeapGrowsWhenACollectionLeavesItNearlyFull) {
#if defined(PV_GC_STRESS) && PV_GC_STRESS
    // A collection before every allocation frees the garbage before any search fails,
    // so the growth after a failed search's collection never comes into play.
    GTEST_SKIP() << "needs the collection a failed search makes";
#endif
    struct Case {
        size_t garbage_eighths;  // garbage left for the collection, in eighths of the area
        size_t areas_after;
    };
    // Freeing less than a quarter means the next collection is only a few allocations
    // away: the heap grows at once. Freeing more leaves it as it is.
    constexpr Case cases[] = {{1, 2}, {4, 1}};
    for (const Case &c : cases) {
        end_phase();
        start_phase(HEAP_BYTES);
        size_t blocks = PV_STATE_MEM(area).gc_alloc_table_byte_len * 4;
        PV_STATE_MEM(gc_auto_collect_enabled) = 0;
        void *volatile head = fill_with_live_chain(blocks * c.garbage_eighths / 8);
        ASSERT_NE(head, nullptr);
        scrub_stack();
        ASSERT_EQ(info().free, 0u);
        PV_STATE_MEM(gc_auto_collect_enabled) = 1;
        ASSERT_NE(gc_alloc(16, 0), nullptr);
        EXPECT_EQ(gc_area_count(), c.areas_after) << c.garbage_eighths << " eighths garbage";
        EXPECT_GE(finalised().size(), blocks * c.garbage_eighths / 8 - 2) << "the collection ran first";
        finalised().clear();
        // Every block of the chain survived.
        size_t live = 0;
        for (void **b = (void **)head; b != nullptr; b = (void **)b[0]) {
            ++live;
        }
        EXPECT_EQ(live, blocks - blocks * c.garbage_eighths / 8);
    }
}

TEST_F(GcTest, GrowthFailsCleanlyWhenThePortHeapIsShort) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    size_t avail = gc_get_max_new_split();
    EXPECT_EQ(gc_alloc(avail, 0), nullptr) << "an area for this would not fit";
    EXPECT_EQ(gc_area_count(), 1u);
    void *exc = raised_by([&] { m_malloc(avail); });
    ASSERT_TRUE(is_exception(exc, &pv_type_MemoryError));
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating " + std::to_string(avail) + " bytes");
}

TEST_F(GcTest, EmptiedExtraAreasGoBackToThePortHeap) {
    size_t port_use = tlsf_heap_used;
    void *root = gc_alloc(20000, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(gc_area_count(), 2u);
    EXPECT_GT(tlsf_heap_used, port_use);
    void *small = gc_alloc(16, 0);
    // Still referenced: the area stays.
    void *roots[] = {root, small};
    collect_with_roots(roots, 2);
    EXPECT_EQ(gc_area_count(), 2u);
    EXPECT_TRUE(is_allocated(root));
    // Dropped: the area is swept empty and returned; the first area never is.
    collect_with_roots(nullptr, 0);
    EXPECT_EQ(gc_area_count(), 1u);
    EXPECT_EQ(tlsf_heap_used, port_use);
    EXPECT_FALSE(is_allocated(small));
    EXPECT_EQ(PV_STATE_MEM(gc_last_free_area), &PV_STATE_MEM(area));
}

TEST_F(GcTest, OnlyBlockAlignedPointersToHeadsKeepObjectsAlive) {
    void **holder = (void **)gc_alloc(16, 0);
    void *a = gc_alloc(48, 0);
    void *b = gc_alloc(16, 0);
    void *c = gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
    void *d = gc_alloc(16, 0);
    holder[0] = (uint8_t *)a + 16;  // points at a tail block
    holder[1] = (uint8_t *)b + 4;   // interior, unaligned
    holder[2] = c;
    ((void **)c)[0] = d;  // c is never scanned
    void *roots[] = {holder};
    collect_with_roots(roots, 1);
    EXPECT_TRUE(is_allocated(holder));
    EXPECT_FALSE(is_allocated(a));
    EXPECT_FALSE(is_allocated(b));
    EXPECT_TRUE(is_allocated(c));
    EXPECT_FALSE(is_allocated(d)) << "a pointer-free block's contents are not looked at";
}

TEST_F(GcTest, HeapGrowsWhenCollectionsServeFewAllocations) {
#if defined(PV_GC_STRESS) && PV_GC_STRESS
    GTEST_SKIP() << "needs the collection a failed search makes";
#endif
    // Big short-lived objects in a small heap: each collection frees nearly everything
    // but serves only a few allocations, so the heap grows until it holds enough of them.
    size_t first_bytes = PV_STATE_MEM(area).gc_alloc_table_byte_len * 4 * 16;
    size_t big = first_bytes / 5;
    for (int i = 0; i < 200; ++i) {
        ASSERT_NE(gc_alloc(big, 0), nullptr);
    }
    EXPECT_GE(gc_area_count(), 2u) << "collections every few allocations grew the heap";
    // Small objects in plenty do not: a fresh heap collecting thousands of them stays one area.
    end_phase();
    start_phase(HEAP_BYTES);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_NE(gc_alloc(16, 0), nullptr);
    }
    EXPECT_EQ(gc_area_count(), 1u);
}

TEST_F(GcTest, WideBlocksAndNestedFullStacksAreFullyMarked) {
    // A wide block whose children fill the mark stack, then a chain whose every node is
    // met with the stack full and has a second child: each such node waits in a resume
    // slot, and past the last slot the rest is left to the overflow rescan.
    struct Node {
        Node *next;
        void *leaf;
    };
    constexpr size_t LEAVES = GC_MARK_STACK_SIZE - 1;
    constexpr size_t CHAIN = 24;
    void **wide = (void **)gc_alloc((LEAVES + 1) * sizeof(void *), 0);
    ASSERT_NE(wide, nullptr);
    for (size_t i = 0; i < LEAVES; ++i) {
        wide[i] = gc_alloc(16, 0);
        ASSERT_NE(wide[i], nullptr);
    }
    Node *head = nullptr;
    for (size_t i = 0; i < CHAIN; ++i) {
        Node *node = (Node *)gc_alloc(sizeof(Node), 0);
        ASSERT_NE(node, nullptr);
        node->leaf = gc_alloc(16, 0);
        node->next = head;
        head = node;
    }
    wide[LEAVES] = head;
    void *garbage = gc_alloc(16, 0);
    size_t used = info().used;
    void *roots[] = {wide};
    collect_with_roots(roots, 1);
    EXPECT_FALSE(is_allocated(garbage));
    EXPECT_EQ(info().used, used - 16) << "everything reachable survived";
    for (size_t i = 0; i < LEAVES; ++i) {
        ASSERT_TRUE(is_allocated(wide[i])) << i;
    }
    size_t n = 0;
    for (Node *node = head; node != nullptr; node = node->next, ++n) {
        ASSERT_TRUE(is_allocated(node->leaf)) << n;
    }
    EXPECT_EQ(n, CHAIN);
}

TEST_F(GcTest, ChainsDeeperThanTheMarkStackAreFullyMarked) {
    // Each node holds a leaf before the next node, so depth-first marking keeps every
    // leaf on the stack while it follows the chain: far more than 64 entries.
    struct Node {
        void *leaf;
        Node *next;
        uintptr_t index;
    };
    constexpr size_t N = 150;
    Node *head = nullptr;
    Node *tail = nullptr;
    for (size_t i = 0; i < N; ++i) {
        Node *node = (Node *)gc_alloc(sizeof(Node), 0);
        ASSERT_NE(node, nullptr);
        node->leaf = gc_alloc(16, 0);
        node->index = i;
        if (tail == nullptr) {
            head = node;
        } else {
            tail->next = node;
        }
        tail = node;
    }
    void *garbage = gc_alloc(16, 0);
    size_t used = info().used;
    void *roots[] = {head};
    collect_with_roots(roots, 1);
    EXPECT_FALSE(is_allocated(garbage));
    EXPECT_EQ(info().used, used - 16) << "every node and leaf survived";
    size_t i = 0;
    for (Node *node = head; node != nullptr; node = node->next, ++i) {
        ASSERT_TRUE(is_allocated(node)) << i;
        ASSERT_TRUE(is_allocated(node->leaf)) << i;
        ASSERT_EQ(node->index, i);
    }
    EXPECT_EQ(i, N);
}

TEST_F(GcTest, ObjectsOnTheNativeStackAndPythonStackSurvive) {
    volatile uintptr_t on_stack = (uintptr_t)gc_alloc(16, 0);
    void **frame = (void **)pv_pystack_alloc(16);
    frame[0] = gc_alloc(32, 0);
    gc_collect();
    EXPECT_TRUE(is_allocated((void *)on_stack));
    EXPECT_TRUE(is_allocated(frame[0]));
    // Beyond the Python stack's current position nothing is a root.
    void *frame_obj = frame[0];
    pv_pystack_free(frame);
    collect_with_roots(nullptr, 0);
    EXPECT_FALSE(is_allocated(frame_obj));
}

TEST_F(GcTest, VmStateRootsKeepObjectsAlive) {
    void *pool_like = gc_alloc(16, 0);
    void *mount_like = gc_alloc(16, 0);
    void *chunk_like = gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
    PV_STATE_VM(last_pool) = (const qstr_pool_t *)pool_like;
    PV_STATE_VM(vfs_mount_table) = (pv_vfs_mount_t *)mount_like;
    PV_STATE_VM(qstr_last_chunk) = (char *)chunk_like;
    collect_with_roots(nullptr, 0);
    EXPECT_TRUE(is_allocated(pool_like));
    EXPECT_TRUE(is_allocated(mount_like));
    EXPECT_FALSE(is_allocated(chunk_like)) << "the chunk is the supervisor's root, not the VM range's";
    PV_STATE_VM(last_pool) = &pv_qstr_const_pool;
    PV_STATE_VM(vfs_mount_table) = nullptr;
}

TEST_F(GcTest, FinalisersRunInBlockOrderBeforeTheSweep) {
    void *a = new_finalisable(16);
    void *b = new_finalisable(48);
    void *live = new_finalisable(16);
    void *c = new_finalisable(16);
    void *blank = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);  // type word still null
    void *freed = new_finalisable(16);
    gc_free(freed);
    void *roots[] = {live};
    collect_with_roots(roots, 1);
    ASSERT_EQ(finalised().size(), 3u);
    EXPECT_EQ(finalised()[0], a);
    EXPECT_EQ(finalised()[1], b);
    EXPECT_EQ(finalised()[2], c);
    EXPECT_FALSE(is_allocated(a));
    EXPECT_FALSE(is_allocated(blank));
    EXPECT_TRUE(is_allocated(live));
    // A finaliser runs once: the survivor's runs when it finally dies.
    finalised().clear();
    collect_with_roots(nullptr, 0);
    ASSERT_EQ(finalised().size(), 1u);
    EXPECT_EQ(finalised()[0], live);
    finalised().clear();
    collect_with_roots(nullptr, 0);
    EXPECT_TRUE(finalised().empty());
}

TEST_F(GcTest, SweepAllRunsEveryFinaliserAndFreesEverything) {
    void *a = new_finalisable(16);
    void *b = new_finalisable(16);
    volatile uintptr_t keep = (uintptr_t)b;
    gc_sweep_all();
    EXPECT_EQ(finalised().size(), 2u);
    EXPECT_EQ(info().used, 0u);
    EXPECT_FALSE(is_allocated(a));
    (void)keep;
}

TEST_F(GcTest, ReallocKeepsMovesOrFails) {
    // Same size, shrink, grow into following free blocks.
    uint8_t *p = (uint8_t *)gc_alloc(64, 0);
    memset(p, 7, 64);
    EXPECT_EQ(gc_realloc(p, 60, false), p);
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(p[31], 7) << "kept bytes are unchanged";
    void *in_gap = gc_alloc(16, 0);
    EXPECT_EQ((uint8_t *)in_gap, p + 32) << "the surplus blocks were freed";
    gc_free(in_gap);
    EXPECT_EQ(gc_realloc(p, 96, false), p);
    EXPECT_EQ(gc_nbytes(p), 96u);
    EXPECT_EQ(p[40], 0) << "added blocks are zeroed";

    // Blocked behind: no move allowed gives null and keeps the block.
    uint8_t *blocker = (uint8_t *)gc_alloc(16, 0);
    ASSERT_EQ(blocker, p + 96);
    EXPECT_EQ(gc_realloc(p, 200, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 96u);
    EXPECT_EQ(p[0], 7);

    // With a move: contents copied, old block freed, flags kept.
    void *fin = new_finalisable(32);
    ((uint8_t *)fin)[20] = 9;
    uint8_t *blocker2 = (uint8_t *)gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
    ASSERT_EQ(blocker2, (uint8_t *)fin + 32);
    uint8_t *moved = (uint8_t *)gc_realloc(fin, 100, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE((void *)moved, fin);
    EXPECT_EQ(moved[20], 9);
    EXPECT_FALSE(is_allocated(fin));
    void *roots[] = {p, blocker, blocker2};
    collect_with_roots(roots, 3);
    ASSERT_EQ(finalised().size(), 1u) << "the moved object kept its finaliser, the old one lost it";
    EXPECT_EQ(finalised()[0], moved);

    // Null allocates, zero frees.
    void *fresh = gc_realloc(nullptr, 16, false);
    EXPECT_TRUE(is_allocated(fresh));
    EXPECT_EQ(gc_realloc(fresh, 0, false), nullptr);
    EXPECT_FALSE(is_allocated(fresh));
}

TEST_F(GcTest, ReallocMovesScanPropertyWithTheBlock) {
    void *data = gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
    void *blocker = gc_alloc(16, 0);
    void *data2 = gc_realloc(data, 64, true);
    ASSERT_NE(data2, data);
    void *child = gc_alloc(16, 0);
    ((void **)data2)[0] = child;
    void *roots[] = {data2, blocker};
    collect_with_roots(roots, 2);
    EXPECT_TRUE(is_allocated(data2));
    EXPECT_FALSE(is_allocated(child)) << "the moved block is still not scanned";
}

TEST_F(GcTest, LockedHeapRefusesAllocationAndIgnoresFrees) {
    void *p = gc_alloc(16, 0);
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_TRUE(is_allocated(p)) << "frees are ignored while locked";
    // The message cannot be allocated on a locked heap: the emergency exception
    // carries the type alone.
    void *exc = raised_by([] { m_malloc(16); });
    ASSERT_TRUE(is_exception(exc, &pv_type_MemoryError));
    void *quiet = (void *)1;
    EXPECT_EQ(raised_by([&] { quiet = m_malloc_maybe(16); }), nullptr);
    EXPECT_EQ(quiet, nullptr);
    gc_unlock();
    EXPECT_TRUE(gc_is_locked()) << "locks nest";
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    gc_free(p);
    EXPECT_FALSE(is_allocated(p));
}

TEST_F(GcTest, WrappersChooseScanAndFinaliserFlags) {
    struct Case {
        void *(*alloc)(size_t);
        bool scanned;
        bool finaliser;
    };
    const Case cases[] = {
        {m_malloc, true, false},
        {m_malloc0, true, false},
        {m_malloc_maybe, true, false},
        {m_malloc_without_collect, false, false},
        {m_malloc_maybe_without_collect, false, false},
        {m_malloc_with_finaliser, true, true},
    };
    for (const Case &c : cases) {
        void **block = (void **)c.alloc(32);
        ASSERT_NE(block, nullptr);
        void *child = gc_alloc(16, 0);
        block[1] = child;
        block[0] = (void *)&pv_type_RuntimeError;
        void *roots[] = {block};
        finalised().clear();
        collect_with_roots(roots, 1);
        EXPECT_EQ(is_allocated(child), c.scanned);
        collect_with_roots(nullptr, 0);
        EXPECT_EQ(finalised().size(), c.finaliser ? 1u : 0u);
    }
}

TEST_F(GcTest, MReallocRaisesForTheRequestedSize) {
    PV_STATE_MEM(gc_auto_collect_enabled) = 0;
    void *p = m_malloc(16);
    size_t huge = gc_get_max_new_split() + 4096;
    void *exc = raised_by([&] { m_realloc(p, huge); });
    ASSERT_TRUE(is_exception(exc, &pv_type_MemoryError));
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating " + std::to_string(huge) + " bytes");
    EXPECT_TRUE(is_allocated(p));
    EXPECT_EQ(raised_by([&] { p = m_realloc(p, 0); }), nullptr);
    EXPECT_EQ(p, nullptr);
}

TEST_F(GcTest, DeinitLeavesNoHeap) {
    void *p = gc_alloc(16, 0);
    EXPECT_TRUE(gc_alloc_possible());
    EXPECT_TRUE(gc_ptr_on_heap(p));
    end_phase();
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(PV_STATE_MEM(gc_last_free_area), nullptr);
    EXPECT_FALSE(gc_ptr_on_heap(p));
    start_phase(HEAP_BYTES);
}

}  // namespace
}  // namespace memory_test
