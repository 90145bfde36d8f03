// The console UART ("cdc_acm_console") as other parts of the host stand-in see it:
// flushing, the terminal's raw mode, and the hand-over across a reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace host {

// Queues `byte` as if it had arrived on the console (the receive interrupt follows).
void console_inject_input(uint8_t byte);

// True while the console has a terminal in raw mode (it no longer turns "\n" into "\r\n").
bool console_terminal_is_raw();

// Waits until the output queued so far has been written, at most `limit`.
void console_flush(std::chrono::milliseconds limit);

// Puts a terminal switched to raw mode back as it was. `from_signal`: called from a
// signal handler, so only async-signal-safe calls are made.
void console_restore_terminal(bool from_signal);

// Prepares the console to survive exec() and returns the hand-over text the next
// simulator takes with platform_host_console_resume. Output is flushed first.
std::string console_handover();

}  // namespace host
