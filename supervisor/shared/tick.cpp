// Ticks, the periodic supervisor tick and delays.
#include "supervisor/shared/tick.h"

#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "shared-bindings/microcontroller/microcontroller.h"
#include "py/scheduler.h"

namespace {

background_callback_t tick_callback;
volatile uint64_t last_finished_tick;
// Number of outstanding enables; the port's tick is started on the change from 0 to 1 and stopped
// once the count is back at 0.
uint32_t tick_enable_count;

void supervisor_background_tick_cb(void *) { supervisor_background_tick(); }

}  // namespace

// Raw ticks run at 1024 per second, so 2048 ticks give 2000 ms. Multiplying first keeps the
// precision that dividing first would lose.
uint64_t supervisor_ticks_ms64(void) { return port_get_raw_ticks(nullptr) * 1000 / 1024; }

// Wraps after 2^32 ms, about 49.7 days, so compare times by unsigned difference.
uint32_t supervisor_ticks_ms32(void) { return static_cast<uint32_t>(supervisor_ticks_ms64()); }

void supervisor_tick(void) {
    filesystem_tick();
    // Only queues the longer work; supervisor_background_tick does it when the background
    // callbacks run.
    background_callback_add(&tick_callback, supervisor_background_tick_cb, nullptr);
}

void supervisor_background_tick(void) {
    port_start_background_tick();
    // The display layer's background work joins here once displays exist.
    filesystem_background();
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

void supervisor_enable_tick(void) {
    // Keeps the count and the port's tick state in step if an interrupt handler also enables or
    // disables the tick.
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    // A surplus disable leaves the count at 0 instead of wrapping to a huge value.
    if (tick_enable_count > 0) {
        tick_enable_count--;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void pv_hal_delay_ms(uint32_t ms) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    uint64_t start = ticks * 32 + subticks;
    // Time is counted in subticks, 32 per tick and 32768 per second; 10 ms becomes 327, rounded
    // down.
    uint64_t duration = static_cast<uint64_t>(ms) * 32768 / 1000;
    uint64_t end = start + duration;
    int64_t remaining = static_cast<int64_t>(duration);
    while (remaining > 0 && !pv_hal_is_interrupted()) {
        background_callback_run_all();
        if (pv_hal_is_interrupted()) {
            break;
        }
        ticks = port_get_raw_ticks(&subticks);
        // Measured again because the callbacks took time. Past the end, the unsigned difference
        // wraps and the cast makes it negative, which ends the loop.
        remaining = static_cast<int64_t>(end - (ticks * 32 + subticks));
        // Sleeps for whole ticks only: 327 subticks allow 10 ticks, and the last 7 pass by looping
        // without sleep.
        if (remaining >= 32) {
            port_interrupt_after_ticks(static_cast<uint32_t>(remaining / 32));
            port_idle_until_interrupt();
        }
        ticks = port_get_raw_ticks(&subticks);
        remaining = static_cast<int64_t>(end - (ticks * 32 + subticks));
    }
}
