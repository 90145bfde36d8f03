// The background-callback queue: ordering, de-duplication, re-queueing from inside a
// callback, no nesting, and the periodic tick that feeds it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

std::vector<int> ran;

void record(void *data) { ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data))); }

class BackgroundCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool port_ready = false;
        if (!port_ready) {
            port_init();
            port_ready = true;
        }
        background_callback_run_all();
        ran.clear();
    }
};

TEST_F(BackgroundCallbackTest, RunsInQueueOrderAndOnlyOnceWhenAddedTwice) {
    background_callback_t a = {}, b = {}, c = {};
    background_callback_add(&a, record, reinterpret_cast<void *>(1));
    background_callback_add(&b, record, reinterpret_cast<void *>(2));
    background_callback_add(&a, record, reinterpret_cast<void *>(1));  // already queued: stays first
    background_callback_add(&c, record, reinterpret_cast<void *>(3));
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(background_callback_pending());
    // Links are cleared, so every record can be queued again.
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(a.prev, nullptr);
}

background_callback_t self_requeue;
int self_requeue_runs;
void requeue_self(void *) {
    self_requeue_runs++;
    background_callback_add(&self_requeue, requeue_self, nullptr);
}

TEST_F(BackgroundCallbackTest, CallbackThatRequeuesItselfRunsOncePerDrain) {
    self_requeue_runs = 0;
    background_callback_add(&self_requeue, requeue_self, nullptr);
    background_callback_run_all();
    EXPECT_EQ(self_requeue_runs, 1);
    background_callback_run_all();
    EXPECT_EQ(self_requeue_runs, 2);
    // Stop it re-queueing and drain.
    self_requeue.fun = nullptr;
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
}

background_callback_t outer, inner;
void run_all_from_inside(void *) {
    background_callback_add(&inner, record, reinterpret_cast<void *>(7));
    // Nested drains return at once: the inner record waits for the next drain.
    background_callback_run_all();
    ran.push_back(-1);
}

TEST_F(BackgroundCallbackTest, RunAllInsideACallbackReturnsImmediately) {
    background_callback_add(&outer, run_all_from_inside, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{-1}));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{-1, 7}));
}

// Waits (bounded) until the periodic tick has queued its background work.
bool tick_work_arrives(std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (background_callback_pending()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(BackgroundCallbackTest, TickRunsWhileAnyUserHasItEnabled) {
    EXPECT_FALSE(tick_work_arrives(std::chrono::milliseconds(30)));
    supervisor_enable_tick();
    supervisor_enable_tick();
    supervisor_disable_tick();
    // One user left: the tick keeps queueing its work.
    background_callback_run_all();
    EXPECT_TRUE(tick_work_arrives(std::chrono::seconds(5)));
    supervisor_disable_tick();
    background_callback_run_all();
    // A disable that finds the count at 0 stays harmless.
    supervisor_disable_tick();
    EXPECT_FALSE(tick_work_arrives(std::chrono::milliseconds(50)));
}

}  // namespace

#include "shared-bindings/microcontroller/microcontroller.h"

namespace {

TEST(InterruptMaskingDeathTest, UnbalancedEnableResetsTheBoard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Balanced nesting is fine.
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_enable_interrupts();
    common_hal_mcu_enable_interrupts();
    // One enable too many is a fatal error: the board resets (into safe mode).
    EXPECT_DEATH(common_hal_mcu_enable_interrupts(), "reboot");
}

}  // namespace
