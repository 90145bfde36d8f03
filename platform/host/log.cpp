// The platform log: printk goes to stderr or, with --log FILE, is appended to that file
// line by line. It never reaches the console.
#include "platform/host/log.h"

#include "platform/host/host.h"
#include "platform/host/uart_console.h"
#include "platform/platform.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {
namespace {

std::atomic<FILE *> log_file{nullptr};

FILE *log_stream() {
    FILE *f = log_file.load();
    return f != nullptr ? f : stderr;
}

std::string vformat(const char *fmt, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::string text(n, '\0');
    std::vsnprintf(text.data(), n + 1, fmt, args);
    return text;
}

// A terminal in raw mode does not turn "\n" into "\r\n"; log lines shown on it would
// creep across the screen, so the log does the conversion itself there.
void write_log(FILE *stream, const std::string &text) {
    if (console_terminal_is_raw() && isatty(fileno(stream))) {
        std::string cooked;
        for (char c : text) {
            if (c == '\n') cooked += '\r';
            cooked += c;
        }
        std::fwrite(cooked.data(), 1, cooked.size(), stream);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
}

}  // namespace

void fatal(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = "tessaly: fatal: " + vformat(fmt, args) + "\n";
    va_end(args);
    write_log(stderr, text);
    if (FILE *f = log_file.load(); f != nullptr) {
        write_log(f, text);
        std::fflush(f);
    }
    std::abort();
}

bool log_is_stderr() { return log_file.load() == nullptr; }

void log_flush() { std::fflush(log_stream()); }

}  // namespace host

int platform_host_log_open(const char *path) {
    FILE *f = std::fopen(path, "ae");
    if (f == nullptr) {
        int err = errno;
        std::fprintf(stderr, "tessaly: cannot open log file %s: %s\n", path, std::strerror(err));
        return -err;
    }
    std::setvbuf(f, nullptr, _IOLBF, 0);
    // A log opened earlier stays open: other threads may be writing to it right now.
    host::log_file.store(f);
    return 0;
}

void printk(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = host::vformat(fmt, args);
    va_end(args);
    host::write_log(host::log_stream(), text);
}
