// Host kernel timers: one service thread runs every timer's expiry in interrupt context.
//
// All timer state is guarded by the interrupt lock itself. The service thread holds it
// except while it sleeps until the next expiry, and checks under it that a timer is
// still running before its expiry runs; k_timer_stop takes the same lock, so once stop
// returns no expiry of that timer is running or will run. Stop from inside an expiry
// works because the lock is recursive and the expiry's thread already holds it.
#include "platform/host/kernel.h"

#include <condition_variable>
#include <thread>
#include <vector>

namespace host {
namespace {

struct running_timer {
    k_timer *timer;
    int64_t next;    // kernel tick of the next expiry
    int64_t period;  // 0: one-shot
    uint64_t start;  // which k_timer_start made it run
};

struct timer_service {
    std::condition_variable_any changed;
    std::vector<running_timer> running;
    uint64_t starts = 0;
    bool thread_started = false;
};

// The first expiry of `t`'s period grid after `now`, if `t.next` has passed.
void skip_missed(running_timer &t, int64_t now) {
    if (t.next <= now) t.next += ((now - t.next) / t.period + 1) * t.period;
}

// Never destroyed: the service thread outlives every static destructor.
timer_service &service() {
    static timer_service *s = new timer_service;
    return *s;
}

// Removes `timer` from the running list; true if it was there. Interrupt lock held.
bool remove_running(k_timer *timer) {
    auto &list = service().running;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->timer == timer) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

[[noreturn]] void service_thread() {
    auto &svc = service();
    std::unique_lock<std::recursive_mutex> lk(interrupt_lock());
    for (;;) {
        if (svc.running.empty()) {
            svc.changed.wait(lk);
            continue;
        }
        size_t first = 0;
        for (size_t i = 1; i < svc.running.size(); ++i) {
            if (svc.running[i].next < svc.running[first].next) first = i;
        }
        int64_t now = k_uptime_ticks();
        running_timer due = svc.running[first];
        if (due.next > now) {
            svc.changed.wait_until(lk, time_of_tick(static_cast<uint64_t>(due.next)));
            continue;
        }
        // Schedule the next expiry before this one runs, so the expiry may stop or
        // restart its own timer. Periods missed while interrupts were masked are skipped.
        if (due.period > 0) {
            svc.running[first].next += due.period;
            skip_missed(svc.running[first], now);
        } else {
            svc.running.erase(svc.running.begin() + static_cast<ptrdiff_t>(first));
        }
        {
            isr_mark in_isr;
            if (due.timer->expiry_fn != nullptr) due.timer->expiry_fn(due.timer);
        }
        // An expiry longer than its period skips the periods it overran, so this thread
        // always waits (and lets the interrupt lock go) before the next one.
        for (running_timer &t : svc.running) {
            if (t.timer == due.timer && t.start == due.start && t.period > 0) skip_missed(t, k_uptime_ticks());
        }
    }
}

}  // namespace
}  // namespace host

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    std::lock_guard lk(host::interrupt_lock());
    host::remove_running(timer);
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
    timer->user_data = nullptr;
    timer->impl_ = nullptr;
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    // As on the RTOS, a first expiry "never" leaves the timer as it is.
    if (duration.ticks < 0) return;
    std::lock_guard lk(host::interrupt_lock());
    auto &svc = host::service();
    host::remove_running(timer);
    svc.running.push_back(host::running_timer{timer, k_uptime_ticks() + duration.ticks,
                                              period.ticks > 0 ? period.ticks : 0, ++svc.starts});
    if (!svc.thread_started) {
        std::thread(host::service_thread).detach();
        svc.thread_started = true;
    }
    svc.changed.notify_all();
}

void k_timer_stop(k_timer *timer) {
    bool was_running;
    {
        std::lock_guard lk(host::interrupt_lock());
        was_running = host::remove_running(timer);
        host::service().changed.notify_all();
    }
    if (was_running && timer->stop_fn != nullptr) timer->stop_fn(timer);
}
