// Console routing: every byte printed goes to the display terminal (when one is
// started) and the USB serial console; input comes from the USB serial console.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "supervisor/shared/messages.h"

struct vstr_t;

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
// One byte of input, or 0xFF when none is waiting. Never blocks.
char serial_read(void);
void serial_write(const char *text);
uint32_t serial_write_substring(const char *text, uint32_t length);
// Each returns the previous setting, so the caller can restore it.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
// Writes a stored message to the console (with newline conversion).
void serial_write_compressed(pv_rom_error_text_t message);

// While set, every byte written to the console is also appended here (boot.py capture).
extern vstr_t *boot_output;

// The runtime's view of the console.
uint32_t pv_hal_stdout_tx_strn(const char *text, size_t length);
void pv_hal_stdout_tx_str(const char *text);
// Sends "\r\n" for every "\n" not directly preceded by "\r" within the same call.
void pv_hal_stdout_tx_strn_cooked(const char *text, size_t length);
// Blocks for one byte, running background work; raises a pending exception.
int pv_hal_stdin_rx_chr(void);
// Read readiness (PV_STREAM_POLL_RD) when a byte is waiting.
uintptr_t pv_hal_stdio_poll(uintptr_t poll_flags);

// Bit of pv_hal_stdio_poll and the stream poll request.
#define PV_STREAM_POLL_RD (0x0001)
