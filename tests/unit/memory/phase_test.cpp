// Many VM phases in a row: whatever a phase allocates (interned strings, grown heap
// areas, finalisable objects, Python-stack frames) is gone when the phase ends, and
// the port heap is back to the use it had before the first phase.
#include <stdio.h>

#include "main/main.h"
#include "py/malloc.h"
#include "tests/unit/memory/memory_fixture.h"

namespace memory_test {
namespace {

class PhaseTest : public MemoryTest {
protected:
    static inline int finalised_count;
    static void count_finaliser(void *) { ++finalised_count; }
};

// One phase's worth of work, kept in its own frame; returns a list that outgrew the
// first area.
__attribute__((noinline)) void *run_workload(int phase) {
    char name[24];
    for (int i = 0; i < 30; ++i) {
        snprintf(name, sizeof(name), "phase%d_name%d", phase, i);
        qstr_from_str(name);
    }
    // A linked list that outgrows the first area, so areas are added.
    void **list = nullptr;
    for (int i = 0; i < 400; ++i) {
        void **node = (void **)m_malloc(48);
        node[0] = list;
        list = node;
    }
    for (int i = 0; i < 5; ++i) {
        void **obj = (void **)m_malloc_with_finaliser(16);
        obj[0] = (void *)&pv_type_RuntimeError;
    }
    void *frame = pv_pystack_alloc(256);
    ((void **)frame)[0] = m_malloc(1000);
    gc_collect();
    pv_pystack_free(frame);
    return list;
}

TEST_F(PhaseTest, NothingSurvivesAPhase) {
    gc_set_finaliser_fun(count_finaliser);
    const size_t port_use = port_use_at_start_;
    const qstr first_free = PV_QSTRnumber_of;
    for (int phase = 0; phase < 40; ++phase) {
        SCOPED_TRACE(phase);
        finalised_count = 0;
        EXPECT_EQ(qstr_from_str("phase_probe"), first_free) << "no qstr of an earlier phase remains";
        volatile uintptr_t list = (uintptr_t)run_workload(phase);
        EXPECT_GE(gc_area_count(), 2u);
        EXPECT_TRUE(gc_ptr_on_heap((void *)list));
        end_phase();
        EXPECT_EQ(finalised_count, 5) << "every finaliser ran by the end of the phase";
        EXPECT_EQ(gc_area_count(), 0u);
        ASSERT_EQ(tlsf_heap_used, port_use);
        start_phase(HEAP_BYTES);
    }
}

// The supervisor's own phase entries, with nothing else around them.
class SupervisorPhaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_heap_init_region((uintptr_t)region_, (uintptr_t)region_ + sizeof(region_));
        memset(&pv_state_ctx, 0, sizeof(pv_state_ctx));
    }
    alignas(16) static inline uint8_t region_[256 * 1024];
};

TEST_F(SupervisorPhaseTest, StartAndCleanupReturnEveryByte) {
    const size_t port_use = tlsf_heap_used;
    for (int phase = 0; phase < 30; ++phase) {
        SCOPED_TRACE(phase);
        start_pv(SAFE_MODE_NONE);
        ASSERT_TRUE(gc_alloc_possible());
        ASSERT_GT(tlsf_heap_used, port_use);
        volatile uintptr_t list = (uintptr_t)run_workload(phase);
        EXPECT_GE(gc_area_count(), 2u);
        (void)list;
        cleanup_after_vm(PV_OBJ_NULL);
        EXPECT_FALSE(gc_alloc_possible());
        ASSERT_EQ(tlsf_heap_used, port_use);
    }
}

}  // namespace
}  // namespace memory_test
