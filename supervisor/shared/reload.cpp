// Auto-reload state. The trigger and the suspend mask are single words shared with
// the USB thread; the worst a race can cause is one extra pass of the run loop.
#include "supervisor/shared/reload.h"

#include "py/scheduler.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

// The code restarts this long after the last write of a burst.
constexpr uint32_t AUTORELOAD_DELAY_MS = 750;

volatile bool autoreload_enabled;
volatile uint32_t autoreload_suspended;
// Milliseconds of the last trigger; 0 means none pending (a trigger at 0 is stored as 1).
volatile uint32_t last_autoreload_trigger;
supervisor_run_reason_t _run_reason = RUN_REASON_STARTUP;

}  // namespace

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) { autoreload_enabled = false; }

bool autoreload_is_enabled(void) { return autoreload_enabled; }

void autoreload_suspend(uint32_t mask) { autoreload_suspended = autoreload_suspended | mask; }

void autoreload_resume(uint32_t mask) { autoreload_suspended = autoreload_suspended & ~mask; }

void reload_initiate(supervisor_run_reason_t reason) {
    supervisor_set_run_reason(reason);
    pv_sched_reload();
    port_wake_main_task();
}

void autoreload_trigger(void) {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    bool was_pending = last_autoreload_trigger != 0;
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    return supervisor_ticks_ms32() - last_autoreload_trigger > AUTORELOAD_DELAY_MS;
}

bool autoreload_pending(void) { return last_autoreload_trigger != 0; }

void autoreload_reset(void) { last_autoreload_trigger = 0; }

supervisor_run_reason_t supervisor_get_run_reason(void) { return _run_reason; }

void supervisor_set_run_reason(supervisor_run_reason_t reason) { _run_reason = reason; }
