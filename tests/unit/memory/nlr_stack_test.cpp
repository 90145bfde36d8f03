// Non-local return (handlers, jump callbacks, Python-stack restore, preserved
// registers), the Python stack and the native stack check.
#include <string.h>

#include "tests/unit/memory/memory_fixture.h"

namespace memory_test {
namespace {

// Exercises non-local jumps, the Python stack and the native stack check on the fresh memory phase
// that the fixture sets up for each test. The jump tests push a handler, raise from nested calls
// and then look at the delivered value, the handler and callback chains and the Python-stack
// position. They throw plain addresses, whereas the overflow tests expect real RuntimeError
// objects with a message. Callback tests share a global log, which has to be cleared before use,
// and its recorder expects a handler to be pushed.
class NlrTest : public MemoryTest {};

// Thrown for their addresses alone; two of them let a test tell the first raise from a re-raise.
int marker_a;
int marker_b;

// Recurses down to depth 0 and jumps there, so no level frees its own block. A call with depth 3
// leaves four blocks of 24 bytes, 96 in all, for the jump to reclaim.
__attribute__((noinline)) void raise_at_depth(int depth, void *val) {
    // Each level takes Python-stack space the jump must give back.
    pv_pystack_alloc(24);
    if (depth < 0) {
        return;
    }
    if (depth == 0) {
        nlr_jump(val);
    }
    raise_at_depth(depth - 1, val);
    __asm__ volatile("" ::: "memory");  // keep the recursion out of a tail call
}

TEST_F(NlrTest, PushReturnsZeroAndPopUnlinks) {
    nlr_buf_t outer;
    ASSERT_EQ(nlr_push(&outer), 0u);
    EXPECT_EQ(PV_STATE_THREAD(nlr_top), &outer);
    nlr_buf_t inner;
    ASSERT_EQ(nlr_push(&inner), 0u);
    EXPECT_EQ(inner.prev, &outer);
    nlr_pop();
    EXPECT_EQ(PV_STATE_THREAD(nlr_top), &outer);
    nlr_pop();
    EXPECT_EQ(PV_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(NlrTest, JumpDeliversValueAndRestoresPythonStack) {
    // Makes the position at the push nonzero, so restoring it can be told apart from resetting the
    // stack to empty.
    void *before = pv_pystack_alloc(8);
    size_t usage = pv_pystack_usage();
    // Volatile because it changes between the push and the jump; a register copy could be stale
    // when nlr_push returns a second time.
    volatile int reached = 0;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        reached = 1;
        raise_at_depth(3, &marker_a);
        reached = 2;
        // Needed on the normal path alone, since a jump has already unlinked the handler when the
        // else branch runs.
        nlr_pop();
    } else {
        EXPECT_EQ(buf.ret_val, &marker_a);
        EXPECT_EQ(reached, 1);
        EXPECT_EQ(pv_pystack_usage(), usage) << "the position at the push comes back";
        EXPECT_EQ(PV_STATE_THREAD(nlr_top), nullptr) << "the handler is unlinked";
        reached = 3;
    }
    EXPECT_EQ(reached, 3);
    pv_pystack_free(before);
}

TEST_F(NlrTest, NestedHandlersCatchInnermostFirstAndReraise) {
    volatile int stage = 0;
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            raise_at_depth(2, &marker_a);
        } else {
            EXPECT_EQ(inner.ret_val, &marker_a);
            stage = 1;
            // The inner handler is already unlinked here, so this jump lands in the outer one.
            nlr_jump(&marker_b);
        }
        ADD_FAILURE() << "not reached";
        nlr_pop();
    } else {
        EXPECT_EQ(stage, 1);
        EXPECT_EQ(outer.ret_val, &marker_b);
        stage = 2;
    }
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(PV_STATE_THREAD(nlr_top), nullptr);
}

// Values the compiler keeps in callee-saved registers across the call must come back
// intact when the callee caught an exception raised deep below it.
__attribute__((noinline)) int catch_deep(int depth) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        raise_at_depth(depth, &marker_a);
        nlr_pop();
        // Either negative result would spoil the caller's sum, which expects each depth to come
        // back unchanged.
        return -1;
    }
    return buf.ret_val == &marker_a ? depth : -2;
}

TEST_F(NlrTest, CalleeSavedRegistersSurviveACaughtJump) {
    // Seeding from an address known at run time keeps the compiler from computing the chain in
    // advance, and all five values stay live across each call.
    uint32_t a = (uint32_t)(uintptr_t)this, b = a * 3 + 1, c = b ^ 0x5A5A5A5A, d = c + a, e = d * 7;
    uint32_t sum = 0;
    for (int i = 0; i < 5; ++i) {
        sum += (uint32_t)catch_deep(i);
        a += b;
        b ^= c;
        c += d;
        d ^= e;
        e += a;
    }
    // Repeats the same arithmetic without any calls, giving the reference for the values that
    // lived through the jumps.
    uint32_t ra = (uint32_t)(uintptr_t)this, rb = ra * 3 + 1, rc = rb ^ 0x5A5A5A5A, rd = rc + ra, re = rd * 7;
    for (int i = 0; i < 5; ++i) {
        ra += rb;
        rb ^= rc;
        rc += rd;
        rd ^= re;
        re += ra;
    }
    EXPECT_EQ(sum, 0u + 1 + 2 + 3 + 4);
    volatile uint32_t va = ra, vb = rb, vc = rc, vd = rd, ve = re;
    EXPECT_EQ(a, va);
    EXPECT_EQ(b, vb);
    EXPECT_EQ(c, vc);
    EXPECT_EQ(d, vd);
    EXPECT_EQ(e, ve);
}

// The node must stay the first member, because the callback casts the node pointer back to the
// whole record.
struct RecordingNode {
    nlr_jump_callback_node_t node;
    int id;
};
int callback_order[8];
int callback_count;

void record_callback(nlr_jump_callback_node_t *node) {
    RecordingNode *rec = (RecordingNode *)node;
    callback_order[callback_count++] = rec->id;
    // The handler has not been entered yet: its frame is still below us.
    EXPECT_NE(PV_STATE_THREAD(nlr_top), nullptr);
}

// The nodes live in the frames of this recursion, linked at depths 2, 1 and 0, so the jump from
// the deepest frame runs them as 0, 1, 2.
__attribute__((noinline)) void register_and_raise(int depth) {
    if (depth < 0) {
        return;
    }
    RecordingNode rec;
    rec.id = depth;
    nlr_push_jump_callback(&rec.node, record_callback);
    if (depth == 0) {
        nlr_jump(&marker_b);
    }
    register_and_raise(depth - 1);
    nlr_pop_jump_callback(true);
}

// The handler lives in a frame below the caller's callback node.
__attribute__((noinline)) void catch_with_callbacks(void) {
    nlr_buf_t inner;
    if (nlr_push(&inner) == 0) {
        register_and_raise(2);
        nlr_pop();
    } else {
        EXPECT_EQ(inner.ret_val, &marker_b);
    }
}

TEST_F(NlrTest, JumpCallbacksInsideTheHandlerRunInnermostFirst) {
    callback_count = 0;
    nlr_buf_t outer;
    ASSERT_EQ(nlr_push(&outer), 0u);
    // Registered outside the inner handler's region: must survive the inner catch.
    RecordingNode outside;
    outside.id = 99;
    nlr_push_jump_callback(&outside.node, record_callback);
    catch_with_callbacks();
    ASSERT_EQ(callback_count, 3);
    EXPECT_EQ(callback_order[0], 0);
    EXPECT_EQ(callback_order[1], 1);
    EXPECT_EQ(callback_order[2], 2);
    // The inner catch stopped at the callbacks registered after its own push, leaving this older
    // node on top.
    EXPECT_EQ(PV_STATE_THREAD(nlr_jump_callback_top), &outside.node);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(callback_count, 3) << "popped without running";
    EXPECT_EQ(PV_STATE_THREAD(nlr_jump_callback_top), nullptr);
    nlr_pop();
}

TEST_F(NlrTest, PoppingACallbackNormallyRunsItOnRequest) {
    callback_count = 0;
    RecordingNode rec;
    rec.id = 5;
    nlr_buf_t guard;  // the callback asserts a handler exists
    ASSERT_EQ(nlr_push(&guard), 0u);
    nlr_push_jump_callback(&rec.node, record_callback);
    nlr_pop_jump_callback(true);
    nlr_pop();
    ASSERT_EQ(callback_count, 1);
    EXPECT_EQ(callback_order[0], 5);
}

class PystackTest : public MemoryTest {};

// Requests of 1, 9 and 16 bytes take 8, 16 and 16, 40 in total. Freeing b also drops c above it,
// which leaves 8.
TEST_F(PystackTest, AllocationsRoundToEightAndFreeIsLastInFirstOut) {
    uint8_t *a = (uint8_t *)pv_pystack_alloc(1);
    uint8_t *b = (uint8_t *)pv_pystack_alloc(9);
    uint8_t *c = (uint8_t *)pv_pystack_alloc(16);
    EXPECT_EQ(a, pystack_);
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    EXPECT_EQ(pv_pystack_usage(), 8u + 16 + 16);
    pv_pystack_free(b);
    EXPECT_EQ(pv_pystack_usage(), 8u);
    EXPECT_EQ(pv_pystack_alloc(4), b);
    pv_pystack_free(a);
    EXPECT_EQ(pv_pystack_usage(), 0u);
}

TEST_F(PystackTest, OverflowRaisesAndLeavesThePositionAlone) {
    void *exact = nullptr;
    EXPECT_EQ(raised_by([&] { exact = pv_pystack_alloc(PYSTACK_BYTES - 8); }), nullptr);
    // Of 2048 bytes 2040 are taken; 9 rounds up to 16 and cannot fit in the remaining 8.
    void *exc = raised_by([] { pv_pystack_alloc(9); });
    ASSERT_TRUE(is_exception(exc, &pv_type_RuntimeError));
    EXPECT_EQ(message_of(exc), "pystack exhausted");
    EXPECT_EQ(pv_pystack_usage(), PYSTACK_BYTES - 8);
    EXPECT_NE(pv_pystack_alloc(8), nullptr) << "the last 8 bytes are still there";
    // Rounding this size up to a multiple of eight would wrap to zero, so it checks that a huge
    // request is not taken for an empty one.
    exc = raised_by([] { pv_pystack_alloc(SIZE_MAX); });
    EXPECT_TRUE(is_exception(exc, &pv_type_RuntimeError));
    pv_pystack_free(exact);
}

class CstackTest : public MemoryTest {};

// Adding the volatile frame byte after the call keeps every level's frame alive, so the recursion
// really uses native stack. With at least 64 bytes a level, a 16 KiB limit is hit within 256
// levels; the depth bound ends the run if the check never raises.
__attribute__((noinline)) int recurse_with_check(int depth) {
    volatile char frame[64];
    frame[0] = (char)depth;
    pv_cstack_check();
    if (depth > 1000000) {
        return 0;
    }
    return recurse_with_check(depth + 1) + frame[0];
}

TEST_F(CstackTest, DeepRecursionRaisesAtTheLimit) {
    pv_stack_ctrl_init();
    pv_stack_set_limit(16 * 1024);
    void *exc = raised_by([] { recurse_with_check(0); });
    ASSERT_TRUE(is_exception(exc, &pv_type_RuntimeError));
    EXPECT_EQ(message_of(exc), "maximum recursion depth exceeded");
    // Back at the top, the check passes again.
    EXPECT_EQ(raised_by([] { pv_cstack_check(); }), nullptr);
    // Puts back the stack top that the fixture set for this thread.
    pv_stack_set_top(thread_stack_top());
}

}  // namespace
}  // namespace memory_test
