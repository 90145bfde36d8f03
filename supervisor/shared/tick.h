// The supervisor's time base (ticks of 1/1024 s, sub-ticks of 1/32768 s), the
// periodic tick that drives background work, and millisecond delays.
#pragma once

#include <stdint.h>

// Milliseconds since boot: raw ticks x 1000 / 1024.
uint64_t supervisor_ticks_ms64(void);
// Its low 32 bits; compare by unsigned difference.
uint32_t supervisor_ticks_ms32(void);

// Timer expiry (interrupt context): drive-flush countdown, then queue the background tick.
void supervisor_tick(void);
// The background tick's work on the main thread.
void supervisor_background_tick(void);

// Counted users of the periodic tick; the timer runs while the count is positive.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);

// Sleeps `ms` milliseconds running background work; returns early when an exception
// (Ctrl-C, reload) becomes pending, without raising it.
void pv_hal_delay_ms(uint32_t ms);
