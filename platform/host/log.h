// The platform log (printk) and fatal faults of the host stand-in.
#pragma once

namespace host {

// Reports a fault of the simulated board or of its caller on stderr (and in the log
// file) and aborts. The fatal-signal handler restores the terminal on the way out.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// True while the platform log goes to stderr (no log file was opened).
bool log_is_stderr();

// Flushes the log file (before power-off and before a reset re-executes the simulator).
void log_flush();

}  // namespace host
