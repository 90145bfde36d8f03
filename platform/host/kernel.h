// Kernel internals shared by the host stand-in's files: the kernel clock, interrupt
// context, and the rule that a thread blocking in the kernel lets interrupts in.
//
// Interrupt context on the host is any platform thread that holds the interrupt lock
// with its in-interrupt flag set. irq_lock() takes the same (recursive) lock, so a
// thread that masked interrupts really keeps every interrupt-context callback out.
#pragma once

#include "platform/platform.h"

#include <chrono>
#include <mutex>

namespace host {

// The kernel clock: steady (CLOCK_MONOTONIC), counted from process start.
using kernel_clock = std::chrono::steady_clock;
// One kernel tick is exactly 32 microseconds (31 250 Hz).
inline constexpr int64_t tick_ns = 1000000000 / K_TICKS_PER_SEC;
// The moment of kernel tick `tick`; `tick` must not be "never".
kernel_clock::time_point time_of_tick(uint64_t tick);

// The global interrupt lock. Interrupt-context callbacks run while holding it.
std::recursive_mutex &interrupt_lock();

// Marks the calling thread as running in interrupt context for the scope. The caller
// must already hold the interrupt lock (the timer service does, while it waits).
class isr_mark {
public:
    isr_mark();
    ~isr_mark();
    isr_mark(const isr_mark &) = delete;
    isr_mark &operator=(const isr_mark &) = delete;

private:
    bool was_in_isr_;
};

// Runs the scope as an interrupt: takes the interrupt lock and marks the thread.
class isr_scope {
public:
    isr_scope() : lock_(interrupt_lock()) {}

private:
    std::lock_guard<std::recursive_mutex> lock_;
    isr_mark mark_;
};

// While a thread sleeps in the kernel, interrupts it had masked are let in again (the
// RTOS keeps the mask per thread); they are masked again when the call returns.
// Declare it before the kernel-object lock, so it re-masks after that lock is gone.
class irq_yield {
public:
    irq_yield() = default;
    ~irq_yield();
    irq_yield(const irq_yield &) = delete;
    irq_yield &operator=(const irq_yield &) = delete;
    // True when the calling thread holds the interrupt lock.
    bool masked() const;
    // Releases every level of the interrupt lock the calling thread holds.
    void release();

private:
    unsigned released_depth_ = 0;
};

// Records the stack of the calling thread (the platform's main thread).
void set_current_stack(uintptr_t start, size_t size, size_t delta);

}  // namespace host
