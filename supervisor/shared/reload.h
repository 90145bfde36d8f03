// Auto-reload and run reasons: a debounced trigger from the USB disk driver (or
// supervisor.reload()) that stops the running program and restarts the code.
#pragma once

#include <stdint.h>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

// Bits of the suspend mask.
enum : uint32_t {
    AUTORELOAD_HOLD_REPL = 0x01,
    AUTORELOAD_HOLD_USB_WRITE = 0x04,
};

void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
void autoreload_trigger(void);
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
// Stops the running program at its next check point and records why.
void reload_initiate(supervisor_run_reason_t reason);

supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t reason);
