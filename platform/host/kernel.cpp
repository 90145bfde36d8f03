// Host kernel: the kernel clock, threads, interrupt masking and interrupt context,
// sleeping, events, recursive mutexes and message queues, on POSIX threads.
//
// Every event, mutex and queue is guarded by one kernel lock; each object has its own
// condition variables for its waiters. The records that hold this state live in the
// kernel, keyed by the address of the caller's object: the contract never destroys an
// object, so a record stays until an object at the same address is initialised again
// and replaces it. Memory the firmware frees and reuses thus never leaks a record.
#include "platform/host/kernel.h"

#include "platform/host/log.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

// A thread's record: what the kernel keeps about it.
struct k_thread {
    int priority = 0;
    k_thread_stack_info stack{};
};

namespace host {
namespace {

const kernel_clock::time_point boot_time = kernel_clock::now();

struct event_record {
    uint32_t bits = 0;
    std::condition_variable changed;
};

struct mutex_record {
    k_tid_t owner = nullptr;
    unsigned count = 0;
    std::condition_variable released;
};

struct msgq_record {
    char *buffer = nullptr;
    size_t msg_size = 0;
    uint32_t max_msgs = 0;
    uint32_t read = 0;  // index of the oldest message
    uint32_t used = 0;
    std::condition_variable not_full;
    std::condition_variable not_empty;
};

template <class Record>
using registry = std::unordered_map<const void *, std::unique_ptr<Record>>;

struct kernel_state {
    std::recursive_mutex interrupts;
    std::mutex lock;  // guards every record below
    registry<event_record> events;
    registry<mutex_record> mutexes;
    registry<msgq_record> queues;
    std::vector<std::unique_ptr<k_thread>> threads;
};

// Never destroyed: platform threads may still use it while the process exits.
kernel_state &kernel() {
    static kernel_state *state = new kernel_state;
    return *state;
}

thread_local bool t_in_isr = false;
thread_local unsigned t_irq_depth = 0;  // levels of the interrupt lock this thread holds
thread_local unsigned t_sched_locks = 0;
thread_local k_thread *t_self = nullptr;

template <class Record>
Record &record_of(registry<Record> &reg, const void *object, const char *what) {
    auto it = reg.find(object);
    if (it == reg.end()) {
        fatal("%s %p used before it was initialised", what, object);
    }
    return *it->second;
}

template <class Record>
Record &fresh_record(registry<Record> &reg, const void *object) {
    auto &slot = reg[object];
    slot = std::make_unique<Record>();
    return *slot;
}

// Waits on `cv` with the kernel lock held in `lk` until `ready()` or the timeout;
// false on timeout. Never blocks in interrupt context, where every wait is K_NO_WAIT.
template <class Ready>
bool wait_for(std::unique_lock<std::mutex> &lk, std::condition_variable &cv, k_timeout_t timeout,
              irq_yield &yield, Ready ready) {
    if (ready()) return true;
    if (timeout.ticks == 0 || k_is_in_isr()) return false;
    const k_timepoint_t deadline = sys_timepoint_calc(timeout);
    if (yield.masked()) {
        lk.unlock();
        yield.release();
        lk.lock();
        if (ready()) return true;
    }
    if (deadline.tick == UINT64_MAX) {
        cv.wait(lk, ready);
        return true;
    }
    return cv.wait_until(lk, time_of_tick(deadline.tick), ready);
}

}  // namespace

kernel_clock::time_point time_of_tick(uint64_t tick) {
    return boot_time + std::chrono::nanoseconds(static_cast<int64_t>(tick) * tick_ns);
}

std::recursive_mutex &interrupt_lock() { return kernel().interrupts; }

isr_mark::isr_mark() : was_in_isr_(t_in_isr) { t_in_isr = true; }
isr_mark::~isr_mark() { t_in_isr = was_in_isr_; }

bool irq_yield::masked() const { return t_irq_depth > 0; }

void irq_yield::release() {
    released_depth_ += t_irq_depth;
    for (; t_irq_depth > 0; --t_irq_depth) kernel().interrupts.unlock();
}

irq_yield::~irq_yield() {
    for (unsigned i = 0; i < released_depth_; ++i) kernel().interrupts.lock();
    t_irq_depth += released_depth_;
}

void set_current_stack(uintptr_t start, size_t size, size_t delta) {
    k_tid_t self = k_current_get();
    self->stack = k_thread_stack_info{start, size, delta};
}

}  // namespace host

using host::kernel;

// ---- Time ---------------------------------------------------------------------------

int64_t k_uptime_ticks(void) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(host::kernel_clock::now() - host::boot_time);
    return ns.count() / host::tick_ns;
}

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (timeout.ticks < 0) return k_timepoint_t{UINT64_MAX};
    return k_timepoint_t{static_cast<uint64_t>(k_uptime_ticks() + timeout.ticks)};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) return K_FOREVER;
    int64_t left = static_cast<int64_t>(timepoint.tick) - k_uptime_ticks();
    return left > 0 ? k_timeout_t{left} : K_NO_WAIT;
}

// ---- Threads ------------------------------------------------------------------------

k_tid_t k_current_get(void) {
    // Threads the platform did not start get their record on first use, with the stack
    // the thread library gave them; records of ended threads are kept (thread ids stay valid).
    if (host::t_self == nullptr) {
        k_thread *self;
        {
            std::lock_guard lk(kernel().lock);
            self = kernel().threads.emplace_back(std::make_unique<k_thread>()).get();
        }
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                self->stack = k_thread_stack_info{reinterpret_cast<uintptr_t>(addr), size, 0};
            }
            pthread_attr_destroy(&attr);
        }
        host::t_self = self;
    }
    return host::t_self;
}

void k_thread_priority_set(k_tid_t thread, int priority) { thread->priority = priority; }

int k_thread_priority_get(k_tid_t thread) { return thread->priority; }

int k_thread_stack_info_get(k_tid_t thread, k_thread_stack_info *info) {
    if (thread == nullptr || info == nullptr) return -EINVAL;
    *info = thread->stack;
    return 0;
}

void k_sleep(k_timeout_t timeout) {
    if (k_is_in_isr()) host::fatal("k_sleep called in interrupt context");
    host::irq_yield yield;
    yield.release();
    if (timeout.ticks < 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_until(host::time_of_tick(sys_timepoint_calc(timeout).tick));
}

bool k_is_in_isr(void) { return host::t_in_isr; }

// Only the main thread runs firmware code, so keeping other threads out needs no work.
void k_sched_lock(void) { ++host::t_sched_locks; }

void k_sched_unlock(void) {
    if (host::t_sched_locks == 0) host::fatal("k_sched_unlock without k_sched_lock");
    --host::t_sched_locks;
}

// The key is the masking depth before the call; unlocking with a key returns to that
// depth, so keys released in reverse order undo one level each.
unsigned int irq_lock(void) {
    kernel().interrupts.lock();
    return host::t_irq_depth++;
}

void irq_unlock(unsigned int key) {
    if (key >= host::t_irq_depth) host::fatal("irq_unlock(%u) at masking depth %u", key, host::t_irq_depth);
    for (; host::t_irq_depth > key; --host::t_irq_depth) kernel().interrupts.unlock();
}

// ---- Events -------------------------------------------------------------------------

void k_event_init(k_event *event) {
    std::lock_guard lk(kernel().lock);
    event->impl_ = &host::fresh_record(kernel().events, event);
}

uint32_t k_event_set(k_event *event, uint32_t events) {
    std::lock_guard lk(kernel().lock);
    auto &rec = host::record_of(kernel().events, event, "k_event");
    uint32_t previous = rec.bits;
    rec.bits |= events;
    rec.changed.notify_all();
    return previous;
}

uint32_t k_event_clear(k_event *event, uint32_t events) {
    std::lock_guard lk(kernel().lock);
    auto &rec = host::record_of(kernel().events, event, "k_event");
    uint32_t previous = rec.bits;
    rec.bits &= ~events;
    return previous;
}

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    host::irq_yield yield;
    std::unique_lock lk(kernel().lock);
    auto &rec = host::record_of(kernel().events, event, "k_event");
    if (reset) rec.bits &= ~events;
    if (!host::wait_for(lk, rec.changed, timeout, yield, [&] { return (rec.bits & events) != 0; })) return 0;
    // The wait consumes what it woke on.
    uint32_t matched = rec.bits & events;
    rec.bits &= ~matched;
    return matched;
}

// ---- Mutexes ------------------------------------------------------------------------

int k_mutex_init(k_mutex *mutex) {
    std::lock_guard lk(kernel().lock);
    mutex->impl_ = &host::fresh_record(kernel().mutexes, mutex);
    return 0;
}

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
    k_tid_t self = k_current_get();
    host::irq_yield yield;
    std::unique_lock lk(kernel().lock);
    auto &rec = host::record_of(kernel().mutexes, mutex, "k_mutex");
    if (rec.owner == self) {
        ++rec.count;
        return 0;
    }
    if (!host::wait_for(lk, rec.released, timeout, yield, [&] { return rec.owner == nullptr; })) {
        return timeout.ticks == 0 ? -EBUSY : -EAGAIN;
    }
    rec.owner = self;
    rec.count = 1;
    return 0;
}

int k_mutex_unlock(k_mutex *mutex) {
    k_tid_t self = k_current_get();
    std::lock_guard lk(kernel().lock);
    auto &rec = host::record_of(kernel().mutexes, mutex, "k_mutex");
    if (rec.owner != self) return -EPERM;
    if (--rec.count == 0) {
        rec.owner = nullptr;
        rec.released.notify_one();
    }
    return 0;
}

// ---- Message queues -----------------------------------------------------------------

void k_msgq_init(k_msgq *queue, char *buffer, size_t msg_size, uint32_t max_msgs) {
    queue->buffer = buffer;
    queue->msg_size = msg_size;
    queue->max_msgs = max_msgs;
    std::lock_guard lk(kernel().lock);
    auto &rec = host::fresh_record(kernel().queues, queue);
    rec.buffer = buffer;
    rec.msg_size = msg_size;
    rec.max_msgs = max_msgs;
    queue->impl_ = &rec;
}

int k_msgq_put(k_msgq *queue, const void *data, k_timeout_t timeout) {
    host::irq_yield yield;
    std::unique_lock lk(kernel().lock);
    auto &rec = host::record_of(kernel().queues, queue, "k_msgq");
    if (!host::wait_for(lk, rec.not_full, timeout, yield, [&] { return rec.used < rec.max_msgs; })) return -ENOMSG;
    uint32_t slot = (rec.read + rec.used) % rec.max_msgs;
    std::memcpy(rec.buffer + slot * rec.msg_size, data, rec.msg_size);
    ++rec.used;
    rec.not_empty.notify_one();
    return 0;
}

int k_msgq_get(k_msgq *queue, void *data, k_timeout_t timeout) {
    host::irq_yield yield;
    std::unique_lock lk(kernel().lock);
    auto &rec = host::record_of(kernel().queues, queue, "k_msgq");
    if (!host::wait_for(lk, rec.not_empty, timeout, yield, [&] { return rec.used > 0; })) {
        return timeout.ticks == 0 ? -ENOMSG : -EAGAIN;
    }
    std::memcpy(data, rec.buffer + rec.read * rec.msg_size, rec.msg_size);
    rec.read = (rec.read + 1) % rec.max_msgs;
    --rec.used;
    rec.not_full.notify_one();
    return 0;
}

void k_msgq_purge(k_msgq *queue) {
    std::lock_guard lk(kernel().lock);
    auto &rec = host::record_of(kernel().queues, queue, "k_msgq");
    rec.read = 0;
    rec.used = 0;
    rec.not_full.notify_all();
}

uint32_t k_msgq_num_used_get(k_msgq *queue) {
    std::lock_guard lk(kernel().lock);
    return host::record_of(kernel().queues, queue, "k_msgq").used;
}
