// Helpers shared by the host platform's tests.
#pragma once

#include <chrono>
#include <thread>

namespace platform_test {

// Polls `done` until it holds or a generous limit passes; returns its last value.
// Only an upper bound for a loaded machine: tests never depend on how fast it holds.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets time pass without touching the kernel (a kernel sleep would let interrupts in).
inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform_test
