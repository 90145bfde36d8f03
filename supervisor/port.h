// The interface every board port implements for the supervisor: start-up, resets,
// the raw time base, sleeping and waking the main thread, the periodic tick, the
// saved word that survives a warm reset, and the native stack bounds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "supervisor/shared/safe_mode.h"

// Sets the main thread's priority and creates the tick timer. Returns a safe-mode
// reason (SAFE_MODE_NONE when the port found nothing wrong).
safe_mode_t port_init(void);

// Per-phase and board-level hooks; empty on this board.
void reset_port(void);
void reset_board(void);
void board_init(void);
void stack_init(void);
void port_boot_info(void);
void port_background_task(void);
void port_background_tick(void);
void port_start_background_tick(void);
void port_finish_background_tick(void);

// Warm reset of the whole board. Does not return.
[[noreturn]] void reset_cpu(void);

// Ticks (1/1024 s) since boot; the sub-tick remainder (1/32768 s, 0..31) goes to
// *subticks when it is not null.
uint64_t port_get_raw_ticks(uint8_t *subticks);

// Wakes the main thread from port_idle_until_interrupt (callable from interrupts).
void port_wake_main_task(void);
// Makes the next idle end no later than `ticks` from now (1/1024 s units).
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps until woken or until the pending deadline, then forgets the deadline.
void port_idle_until_interrupt(void);

// Starts and stops the platform timer behind the periodic supervisor tick.
void port_enable_tick(void);
void port_disable_tick(void);

// A word meant to survive a warm reset (this board has no such storage).
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);

// Native stack of the main thread: the lowest address and the usable top.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

// Whether the board's boot button is held (there is none on this board).
bool port_boot_button_pressed(void);

// The console channel of the port (the USB serial port): connection, input, output.
void port_serial_early_init(void);
void port_serial_init(void);
bool port_serial_connected(void);
uint32_t port_serial_bytes_available(void);
// One byte from the console, or -1 when none is waiting. Never blocks.
int port_serial_read(void);
// Writes `length` bytes to the console (blocking byte-by-byte send).
void port_serial_write_substring(const char *text, uint32_t length);
// Whether the console channel is enabled (boot.py can disable it).
bool port_serial_console_enabled(void);

// The platform log (never the console).
void port_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Drives the board's status LED (single colour on this board).
void port_status_led_write(bool on);

// The port's own GC roots (none on this board).
void port_gc_collect(void);
