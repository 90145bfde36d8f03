// `tessaly run PATH`: the simulator runs one program from the host's files instead of
// booting the board. This file keeps the requested path, serves the firmware's reads
// of host files, and ends the process with the program's exit status.
#include "platform/host/host_run.h"

#include "platform/host/host.h"
#include "platform/host/log.h"
#include "platform/host/uart_console.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<const char *> run_path{nullptr};

// Output still queued for the console is given this long to drain at the end.
constexpr auto final_flush = std::chrono::milliseconds(1000);

}  // namespace

void platform_host_set_run_path(const char *path) { run_path.store(path); }

const char *platform_host_run_path(void) { return run_path.load(); }

int platform_host_file_open(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

ssize_t platform_host_file_read(int handle, void *buf, size_t len) {
    for (;;) {
        ssize_t n = read(handle, buf, len);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

void platform_host_file_close(int handle) { close(handle); }

void platform_host_exit(int status) {
    // The first caller ends the process; any other waits for that.
    static std::mutex *ending = new std::mutex;
    if (!ending->try_lock()) {
        for (;;) pause();
    }
    host::console_flush(final_flush);
    host::console_restore_terminal(false);
    platform_host_flash_close();
    host::log_flush();
    std::exit(status);
}
