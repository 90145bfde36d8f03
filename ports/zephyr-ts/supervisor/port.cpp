// The board port's supervisor glue: start-up, the time base, sleeping and waking the
// main thread, the periodic tick timer and the main thread's stack bounds. Every
// platform call goes through the platform contract.
#include "supervisor/port.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/platform.h"
#include "supervisor/filesystem.h"
#include "supervisor/shared/tick.h"

namespace {

// The main thread's scheduling priority.
constexpr int MAIN_THREAD_PRIORITY = 14;
// The supervisor tick: every 31 kernel ticks (0.992 ms).
constexpr int64_t TICK_PERIOD_KERNEL_TICKS = 31;
// Supervisor ticks are 1/1024 s; sub-ticks 1/32768 s.
constexpr uint64_t SUBTICKS_PER_SECOND = 32768;

k_timer tick_timer;
k_event main_needed;
// The pending wake-up deadline; never when none.
k_timepoint_t next_timepoint = {UINT64_MAX};

void tick_timer_expiry(k_timer *) { supervisor_tick(); }

// Power going away (the console's input ended). The main thread switches off the next
// time it has nothing to do, so what was typed before the end is still taken in and
// acted on; pending drive writes are finished first. The platform switches off by
// itself if this takes too long.
volatile bool power_off_pending;

void power_off_requested(void) {
    power_off_pending = true;
    port_wake_main_task();
}

}  // namespace

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    k_event_init(&main_needed);
    k_timer_init(&tick_timer, tick_timer_expiry, nullptr);
    platform_set_power_off_handler(power_off_requested);
    return SAFE_MODE_NONE;
}

void reset_port(void) {}
void reset_board(void) {}
void board_init(void) {}
void stack_init(void) {}
void port_boot_info(void) {}
void port_background_task(void) {}
void port_background_tick(void) {}
void port_start_background_tick(void) {}
void port_finish_background_tick(void) {}
void port_gc_collect(void) {}

void reset_cpu(void) { sys_reboot(SYS_REBOOT_WARM); }

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t kernel_ticks = static_cast<uint64_t>(k_uptime_ticks());
    uint64_t raw = kernel_ticks * SUBTICKS_PER_SECOND / K_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(raw % 32);
    }
    return raw / 32;
}

void port_wake_main_task(void) { k_event_set(&main_needed, 1); }

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t kernel_ticks = static_cast<int64_t>(static_cast<uint64_t>(ticks) * K_TICKS_PER_SEC / 1024);
    k_timepoint_t deadline = sys_timepoint_calc(K_TICKS(kernel_ticks));
    // An earlier deadline is never postponed by a later request.
    if (deadline.tick < next_timepoint.tick) {
        next_timepoint = deadline;
    }
}

void port_idle_until_interrupt(void) {
    if (power_off_pending && port_serial_bytes_available() == 0) {
        filesystem_flush();
        platform_power_off();
    }
    k_timeout_t timeout = next_timepoint.tick == UINT64_MAX ? K_FOREVER : sys_timepoint_timeout(next_timepoint);
    // The wait consumes the bits it woke on.
    k_event_wait(&main_needed, 0xFFFFFFFF, false, timeout);
    next_timepoint.tick = UINT64_MAX;
}

void port_enable_tick(void) {
    k_timer_start(&tick_timer, K_TICKS(TICK_PERIOD_KERNEL_TICKS), K_TICKS(TICK_PERIOD_KERNEL_TICKS));
}

void port_disable_tick(void) { k_timer_stop(&tick_timer); }

// This board has no RAM that survives a warm reset: the word reads 0 and writes vanish.
uint32_t port_get_saved_word(void) { return 0; }
void port_set_saved_word(uint32_t) {}

uint32_t *port_stack_get_limit(void) {
    k_thread_stack_info info = {};
    k_thread_stack_info_get(k_current_get(), &info);
    return reinterpret_cast<uint32_t *>(info.start);
}

uint32_t *port_stack_get_top(void) {
    k_thread_stack_info info = {};
    k_thread_stack_info_get(k_current_get(), &info);
    return reinterpret_cast<uint32_t *>(info.start + info.size - info.delta);
}

bool port_boot_button_pressed(void) { return false; }

void port_log(const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    printk("%s", buf);
}

void port_status_led_write(bool) {
    // The LED on board.LED is driven through digitalio once pins exist.
}
