// Host-only operations of the board simulator: what the simulator's entry and the unit
// tests use to set the simulated board up. The firmware and the port never include it.
#pragma once

#include <stddef.h>

// Appends the platform log to `path` (line-buffered) instead of stderr.
// 0, or a negative errno after a message on stderr.
int platform_host_log_open(const char *path);

// Backs the external NOR flash ("mx25uw6345g@0", 8 MiB) with the file at `path`: a
// missing or empty file is created erased (all 0xFF); a file of any other size is
// refused, never truncated. The file is locked, so two simulators cannot share it.
// Closes a flash file opened before. 0, or a negative errno after a message on stderr
// (-EBUSY: locked by another process; -EINVAL: wrong size).
int platform_host_flash_open(const char *path);
// Backs the external NOR flash with process memory only, freshly erased; nothing is
// kept when the simulator ends. Closes a flash file opened before.
void platform_host_flash_open_memory(void);
// Closes the flash file (or drops the memory); the device is not ready until the next open.
void platform_host_flash_close(void);
// Calls `trace` for every read ('r'), program ('w') and erase ('e') of the external
// NOR flash, with the device offset and length, before the operation; null stops it.
// For tests that check which flash operations a layer above performs.
typedef void (*platform_host_flash_trace_t)(void *user_data, char op, size_t offset, size_t length);
void platform_host_flash_set_trace(platform_host_flash_trace_t trace, void *user_data);

// Serves the console UART ("cdc_acm_console") on stdin/stdout; a terminal on stdin is
// switched to raw mode until the simulator exits.
void platform_host_console_open_stdio(void);
// Serves the console on a new pseudo-terminal in raw mode and prints
// "tessaly: console on PATH" on stderr. The device is ready while a client holds the
// terminal open. 0, or a negative errno after a message on stderr.
int platform_host_console_open_pty(void);
// Path of the console's pseudo-terminal, or null when the console is not on one.
const char *platform_host_console_pty_path(void);
// Takes over the console that a simulator handed on when it reset itself: `handover`
// is the value given with PLATFORM_HOST_RESUME_OPTION. 0, or a negative errno.
int platform_host_console_resume(const char *handover);
// The internal command-line option that carries the console across a reset.
#define PLATFORM_HOST_RESUME_OPTION "--resume-console"

// Remembers the command line, so a reset can start the simulator again with it.
void platform_host_set_command_line(int argc, char **argv);

// Process set-up of the simulator, before any platform thread starts: termination
// signals are left to platform_host_serve_signals, fatal signals restore the terminal.
void platform_host_init_process(void);
// Starts the board's main thread on its own stack of TESSALY_MAIN_STACK_SIZE bytes;
// it runs `entry`.
void platform_host_start_main_thread(void (*entry)(void));
// Serves termination signals (SIGTERM, SIGINT, SIGHUP power the board off) on the
// calling thread until the process ends.
[[noreturn]] void platform_host_serve_signals(void);
