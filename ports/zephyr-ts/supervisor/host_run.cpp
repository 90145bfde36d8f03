// `tessaly run FILE`: the port passes the simulator's request, the host's files and
// the exit status between the firmware and the platform.
#include "supervisor/host_run.h"

#include "platform/platform.h"

const char *port_host_run_path(void) { return platform_host_run_path(); }

int port_host_file_open(const char *path) { return platform_host_file_open(path); }

int port_host_file_read(int handle, void *buf, size_t len) {
    return static_cast<int>(platform_host_file_read(handle, buf, len));
}

void port_host_file_close(int handle) { platform_host_file_close(handle); }

void port_host_exit(int status) { platform_host_exit(status); }
