// Host kernel: clock, timers, interrupt masking, events, mutexes, message queues.
#include "platform/platform.h"
#include "tests/unit/platform/platform_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
#include <thread>

using platform_test::eventually;
using platform_test::pause_ms;

namespace {

// Checks the kernel primitives against the running clock, with real threads and timer callbacks in
// place of a simulated schedule. timer_probe is the common source of interrupt context: a test
// starts its timer, the expiry counts itself and runs optional extra work, and the test thread
// polls the atomic counters or blocks on a kernel object. Lower time bounds are compared exactly,
// while progress is awaited through `eventually`, so a slow machine delays a test rather than
// breaking its timing checks. Objects reached from `extra` are static because that hook is a plain
// function pointer and cannot capture.
constexpr k_timeout_t tick_period = K_TICKS(31);

// A timer that counts its expiries and checks each runs in interrupt context.
struct timer_probe {
    k_timer timer;
    std::atomic<int> expiries{0};
    std::atomic<int> stops{0};
    std::atomic<bool> always_in_isr{true};
    int64_t expired_at[8] = {};         // kernel tick of the first expiries
    // Expiries count from 1, so the default 0 matches none and the timer runs on.
    int stop_at = 0;                    // stop itself from inside this expiry
    void (*extra)(timer_probe *) = nullptr;  // more work inside each expiry

    timer_probe() {
        k_timer_init(&timer, on_expiry, on_stop);
        // The callbacks are static and find their probe through this pointer, so it must be set
        // before the timer is started.
        timer.user_data = this;
    }
    // Stopping waits for an expiry that is still running, so no callback touches the probe after
    // it is gone.
    ~timer_probe() { k_timer_stop(&timer); }

    static void on_expiry(k_timer *t) {
        auto *p = static_cast<timer_probe *>(t->user_data);
        if (!k_is_in_isr()) p->always_in_isr = false;
        int n = ++p->expiries;
        // The count is raised before the time is stored, so seeing `expiries` reach n does not yet
        // mean slot n - 1 is filled. Expiries after the eighth are counted but not timed.
        if (n <= 8) p->expired_at[n - 1] = k_uptime_ticks();
        if (p->extra != nullptr) p->extra(p);
        // This runs last, after `extra`, and from within the callback, so the stop must not wait
        // for the expiry it is called from.
        if (n == p->stop_at) k_timer_stop(t);
    }
    static void on_stop(k_timer *t) { ++static_cast<timer_probe *>(t->user_data)->stops; }
};

TEST(KernelClock, TimeoutsAndTimepoints) {
    EXPECT_EQ(K_MSEC(1).ticks, 32);  // rounded up to whole ticks
    EXPECT_EQ(K_MSEC(1000).ticks, K_TICKS_PER_SEC);
    // The largest tick value means "never" and converts back to K_FOREVER; a deadline already past
    // converts to 0, not to a negative timeout.
    EXPECT_EQ(sys_timepoint_calc(K_FOREVER).tick, UINT64_MAX);
    EXPECT_EQ(sys_timepoint_timeout(k_timepoint_t{UINT64_MAX}).ticks, K_FOREVER.ticks);
    EXPECT_EQ(sys_timepoint_timeout(k_timepoint_t{0}).ticks, 0);

    int64_t before = k_uptime_ticks();
    k_timepoint_t deadline = sys_timepoint_calc(K_MSEC(10));
    // The clock may advance between the two calls, so the deadline can only be bounded from below
    // here, and the remaining time from above.
    EXPECT_GE(static_cast<int64_t>(deadline.tick), before + K_MSEC(10).ticks);
    EXPECT_LE(sys_timepoint_timeout(deadline).ticks, K_MSEC(10).ticks);
    k_sleep(K_MSEC(10));
    EXPECT_GE(k_uptime_ticks(), static_cast<int64_t>(deadline.tick));
    EXPECT_EQ(sys_timepoint_timeout(deadline).ticks, 0);
}

TEST(KernelTimer, PeriodicRunsInInterruptContextUntilStopped) {
    timer_probe probe;
    EXPECT_FALSE(k_is_in_isr());
    // Taken before the start, so the bounds below hold however late the timer is set up: at least
    // 62, 93 and 124 ticks after this moment.
    const int64_t started = k_uptime_ticks();
    k_timer_start(&probe.timer, K_TICKS(62), tick_period);
    ASSERT_TRUE(eventually([&] { return probe.expiries >= 3; }));
    // The stop must come before `expired_at` is read: it waits for a running expiry, which may
    // have raised the count without storing its time yet.
    k_timer_stop(&probe.timer);
    // Never early: expiry n comes at the earliest after the first expiry and n - 1 periods.
    for (int n = 1; n <= 3; ++n) {
        EXPECT_GE(probe.expired_at[n - 1], started + 62 + (n - 1) * tick_period.ticks) << "expiry " << n;
    }
    int stopped_at = probe.expiries;
    pause_ms(30);  // several periods
    EXPECT_EQ(probe.expiries, stopped_at);
    EXPECT_EQ(probe.stops, 1);
    EXPECT_TRUE(probe.always_in_isr);
}

TEST(KernelTimer, StopFromInsideItsExpiry) {
    timer_probe probe;
    probe.stop_at = 3;
    k_timer_start(&probe.timer, tick_period, tick_period);
    ASSERT_TRUE(eventually([&] { return probe.stops == 1; }));
    pause_ms(30);
    EXPECT_EQ(probe.expiries, 3);
    EXPECT_EQ(probe.stops, 1);
}

TEST(KernelTimer, StopWaitsForARunningExpiry) {
    static std::atomic<bool> entered, finished;
    // Statics outlive the test, so they are reset in case it runs more than once in a process.
    entered = false;
    finished = false;
    timer_probe probe;
    probe.extra = [](timer_probe *) {
        entered = true;
        pause_ms(20);
        finished = true;
    };
    k_timer_start(&probe.timer, tick_period, tick_period);
    // The stop has to arrive while the callback is inside its 20 ms pause; `finished` is then true
    // only if k_timer_stop waited for it.
    ASSERT_TRUE(eventually([] { return entered.load(); }));
    k_timer_stop(&probe.timer);
    EXPECT_TRUE(finished);
    int stopped_at = probe.expiries;
    pause_ms(30);
    EXPECT_EQ(probe.expiries, stopped_at);
}

TEST(KernelTimer, OneShotAndRestart) {
    timer_probe probe;
    // A period of K_NO_WAIT makes the timer one-shot.
    k_timer_start(&probe.timer, K_TICKS(0), K_NO_WAIT);
    ASSERT_TRUE(eventually([&] { return probe.expiries == 1; }));
    pause_ms(20);
    EXPECT_EQ(probe.expiries, 1);
    k_timer_stop(&probe.timer);  // not running any more: no stop callback
    EXPECT_EQ(probe.stops, 0);

    // A restart replaces the pending first expiry.
    k_timer_start(&probe.timer, K_MSEC(60000), K_NO_WAIT);
    // Without the replacement the second expiry would be a minute away.
    k_timer_start(&probe.timer, K_TICKS(1), K_NO_WAIT);
    EXPECT_TRUE(eventually([&] { return probe.expiries == 2; }));
}

TEST(KernelIrq, LockKeepsInterruptContextOut) {
    timer_probe probe;
    unsigned outer = irq_lock();
    // A delay of zero makes the timer due at once, so only the mask can be holding it back.
    k_timer_start(&probe.timer, K_TICKS(0), tick_period);
    pause_ms(20);
    EXPECT_EQ(probe.expiries, 0);
    unsigned inner = irq_lock();
    // The key restores the state found when it was taken. For `inner` that state was already
    // masked; only `outer` leads back to unmasked.
    irq_unlock(inner);
    pause_ms(20);
    EXPECT_EQ(probe.expiries, 0) << "unlocking the inner level must keep interrupts masked";
    irq_unlock(outer);
    EXPECT_TRUE(eventually([&] { return probe.expiries > 0; }));
}

TEST(KernelIrq, BlockingCallLetsInterruptsInAndMasksAgain) {
    static k_event woken;
    k_event_init(&woken);
    timer_probe probe;
    probe.extra = [](timer_probe *) { k_event_set(&woken, 1); };
    unsigned key = irq_lock();
    k_timer_start(&probe.timer, K_TICKS(0), tick_period);
    // The expiry that sets the event can only run while this thread sleeps in the wait.
    EXPECT_EQ(k_event_wait(&woken, 1, false, K_FOREVER), 1u);
    // The snapshot is taken after the wait has returned. The timer is still running with a period
    // of about 1 ms, so an unmasked pause of 20 ms would raise the count.
    int after_wait = probe.expiries;
    pause_ms(20);
    EXPECT_EQ(probe.expiries, after_wait) << "interrupts must be masked again after the wait";
    irq_unlock(key);
}

TEST(KernelEvent, SetBitsEndTheWaitAndTheWaitConsumesThem) {
    k_event ev;
    k_event_init(&ev);
    // k_event_set and k_event_clear return the bits held before the call. The value goes 0, 0x5,
    // 0xD, then 0xC once the wait consumes bit 0, and 0x4 after the clear.
    EXPECT_EQ(k_event_set(&ev, 0x5), 0u);
    EXPECT_EQ(k_event_set(&ev, 0x8), 0x5u);
    EXPECT_EQ(k_event_wait(&ev, 0x1, false, K_FOREVER), 0x1u);
    EXPECT_EQ(k_event_wait(&ev, 0x1, false, K_NO_WAIT), 0u) << "consumed";
    EXPECT_EQ(k_event_clear(&ev, 0x8), 0xCu);
    EXPECT_EQ(k_event_wait(&ev, 0xF, false, K_NO_WAIT), 0x4u) << "other bits are kept until waited for";
}

TEST(KernelEvent, ResetClearsTheBitsBeforeWaiting) {
    k_event ev;
    k_event_init(&ev);
    k_event_set(&ev, 0x3);
    // Reset drops only the bits being waited for: of 0x3, bit 0 is cleared and the wait finds
    // nothing, while bit 1 remains for the next line.
    EXPECT_EQ(k_event_wait(&ev, 0x1, true, K_NO_WAIT), 0u);
    EXPECT_EQ(k_event_wait(&ev, 0x2, false, K_NO_WAIT), 0x2u);
}

TEST(KernelEvent, WaitEndsAtItsDeadline) {
    k_event ev;
    k_event_init(&ev);
    // Computed before the wait begins, so it cannot be later than the wait's own deadline and the
    // comparison does not depend on scheduling.
    k_timepoint_t deadline = sys_timepoint_calc(K_MSEC(15));
    EXPECT_EQ(k_event_wait(&ev, 0x1, false, K_MSEC(15)), 0u);
    EXPECT_GE(k_uptime_ticks(), static_cast<int64_t>(deadline.tick));
}

TEST(KernelEvent, SetFromInterruptWakesAWaiter) {
    static k_event ev;
    k_event_init(&ev);
    timer_probe probe;
    probe.extra = [](timer_probe *) { k_event_set(&ev, 0x2); };
    k_timer_start(&probe.timer, K_MSEC(5), K_NO_WAIT);
    EXPECT_EQ(k_event_wait(&ev, 0x2, false, K_FOREVER), 0x2u);
}

// Runs `fn` on another thread and returns its result.
template <class Fn>
auto on_other_thread(Fn fn) {
    // Mutex ownership belongs to a thread, so this is how a test acts as a non-owner. get() blocks
    // until the call has finished.
    return std::async(std::launch::async, fn).get();
}

TEST(KernelMutex, RecursiveOwnership) {
    k_mutex m;
    ASSERT_EQ(k_mutex_init(&m), 0);
    EXPECT_EQ(k_mutex_unlock(&m), -EPERM) << "not locked";
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    EXPECT_EQ(k_mutex_lock(&m, K_FOREVER), 0) << "the owner locks again";
    // A failed attempt without waiting gives -EBUSY, while one that waited and ran out of time
    // gives -EAGAIN.
    EXPECT_EQ(on_other_thread([&] { return k_mutex_lock(&m, K_NO_WAIT); }), -EBUSY);
    EXPECT_EQ(on_other_thread([&] { return k_mutex_lock(&m, K_MSEC(5)); }), -EAGAIN);
    EXPECT_EQ(on_other_thread([&] { return k_mutex_unlock(&m); }), -EPERM);
    // The owner locked twice, so the first unlock leaves the mutex held and only the second frees
    // it.
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(on_other_thread([&] { return k_mutex_lock(&m, K_NO_WAIT); }), -EBUSY) << "locked once more";
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(on_other_thread([&] {
                  // Lock and unlock share one thread, since another thread could not release the
                  // mutex afterwards.
                  int rc = k_mutex_lock(&m, K_NO_WAIT);
                  return rc != 0 ? rc : k_mutex_unlock(&m);
              }),
              0);
}

TEST(KernelMutex, WaiterTakesItWhenReleased) {
    k_mutex m;
    k_mutex_init(&m);
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        // Set just before the lock call, so the main thread adds a short pause to let the waiter
        // actually block.
        waiting = true;
        int rc = k_mutex_lock(&m, K_FOREVER);
        int still_mine = k_mutex_lock(&m, K_NO_WAIT);  // recursive for the new owner
        k_mutex_unlock(&m);
        k_mutex_unlock(&m);
        return rc == 0 && still_mine == 0;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    pause_ms(5);
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_TRUE(waiter.get());
    // Succeeds only if the waiter's two unlocks undid both of its locks.
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    k_mutex_unlock(&m);
}

struct MsgqTest : ::testing::Test {
    uint32_t storage[3];
    k_msgq q;
    // The queue keeps its messages in `storage`, three slots of four bytes, so the buffer must
    // live as long as `q`.
    void SetUp() override { k_msgq_init(&q, reinterpret_cast<char *>(storage), sizeof(uint32_t), 3); }
    int put(uint32_t v, k_timeout_t t = K_NO_WAIT) { return k_msgq_put(&q, &v, t); }
    uint32_t get() {
        // No test queues this value, so a failed get does not look like a real message.
        uint32_t v = 0xDEAD;
        EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
        return v;
    }
};

TEST_F(MsgqTest, FullEmptyAndOrderAcrossTheRingEnd) {
    uint32_t v;
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), -ENOMSG);
    // An empty queue distinguishes the cases: -ENOMSG without waiting, -EAGAIN after a timeout. A
    // full queue answers -ENOMSG to both kinds of put.
    EXPECT_EQ(k_msgq_get(&q, &v, K_MSEC(5)), -EAGAIN);
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(put(i), 0);
    EXPECT_EQ(put(9), -ENOMSG);
    EXPECT_EQ(put(9, K_MSEC(5)), -ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&q), 3u);
    EXPECT_EQ(get(), 1u);
    EXPECT_EQ(put(4), 0);  // wraps around the ring's end
    EXPECT_EQ(get(), 2u);
    EXPECT_EQ(get(), 3u);
    EXPECT_EQ(get(), 4u);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
}

TEST_F(MsgqTest, PurgeDiscardsEverything) {
    put(1);
    put(2);
    k_msgq_purge(&q);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
    uint32_t v;
    EXPECT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), -ENOMSG);
    EXPECT_EQ(put(7), 0);
    EXPECT_EQ(get(), 7u);
}

TEST_F(MsgqTest, BlockedSenderAndReceiverAreWoken) {
    for (uint32_t i = 1; i <= 3; ++i) put(i);
    // The queue is full, so this put blocks until the get below frees a slot; 4 then lines up
    // behind 2 and 3.
    auto sender = std::async(std::launch::async, [&] { return put(4, K_FOREVER); });
    pause_ms(5);
    EXPECT_EQ(get(), 1u);
    EXPECT_EQ(sender.get(), 0);
    EXPECT_EQ(get(), 2u);
    EXPECT_EQ(get(), 3u);
    EXPECT_EQ(get(), 4u);

    auto receiver = std::async(std::launch::async, [&] {
        uint32_t v = 0;
        // A failed get yields 0, which cannot be mistaken for the 5 sent below.
        return k_msgq_get(&q, &v, K_FOREVER) == 0 ? v : 0u;
    });
    pause_ms(5);
    put(5);
    EXPECT_EQ(receiver.get(), 5u);
}

// The serial receive path: bytes queued in interrupt context, read with a timeout.
TEST_F(MsgqTest, FilledFromInterruptContext) {
    static k_msgq *queue;
    static std::atomic<int> isr_wait_result;
    queue = &q;
    timer_probe probe;
    probe.extra = [](timer_probe *p) {
        // The count is raised before `extra` runs, so the first message is 1 and the second 2.
        uint32_t v = static_cast<uint32_t>(p->expiries.load());
        k_msgq_put(queue, &v, K_NO_WAIT);
        // Interrupt context never blocks: a timeout there means "no wait".
        uint32_t spare[3];
        k_msgq spare_q;
        k_msgq_init(&spare_q, reinterpret_cast<char *>(spare), sizeof(uint32_t), 3);
        // This queue is new and empty, so the get cannot succeed; if K_FOREVER were honoured here,
        // the expiry would never return.
        isr_wait_result = k_msgq_get(&spare_q, &v, K_FOREVER);
    };
    // Two expiries give two messages, fewer than the three slots, so the put in the callback does
    // not meet a full queue.
    probe.stop_at = 2;
    k_timer_start(&probe.timer, tick_period, tick_period);
    uint32_t v = 0;
    EXPECT_EQ(k_msgq_get(&q, &v, K_MSEC(10000)), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(k_msgq_get(&q, &v, K_MSEC(10000)), 0);
    EXPECT_EQ(v, 2u);
    // The first expiry stored this before the second one queued its 2, so it is set by the time
    // that message has been received.
    EXPECT_EQ(isr_wait_result, -EAGAIN);
}

TEST(KernelDeathTest, ObjectUsedBeforeInitIsAFault) {
    // This style starts the test program afresh for the child instead of continuing from a bare
    // fork, which suits a process that may have other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static k_msgq never_initialised;
            k_msgq_num_used_get(&never_initialised);
        },
        "k_msgq .* used before it was initialised");
}

}  // namespace
