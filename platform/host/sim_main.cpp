// The board simulator's process entry: reads the command line, sets the simulated
// board up (platform log, flash file, console) and runs the firmware on its main thread.
//
//   tessaly [--flash PATH] [--pty] [--log FILE]
//   tessaly [--flash PATH] [--log FILE] run FILE.py
//
// Options may also be written --flash=PATH and --log=FILE. Words that are not options
// name a command: `run FILE.py` runs that program from the host's files in a fresh VM
// instead of booting the board (console on stdin/stdout) and exits with its result.
// Its drive is a fresh, erased flash in memory, or the flash file if --flash names one.
#include "platform/host/host.h"
#include "platform/host/host_run.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char usage_text[] =
    "usage: tessaly [--flash PATH] [--pty] [--log FILE]\n"
    "       tessaly [--flash PATH] [--log FILE] run FILE.py\n"
    "  --flash PATH  the board's 8 MiB NOR flash (default tessaly-flash.img; created erased)\n"
    "  --pty         serve the console on a new pseudo-terminal; its path is printed on stderr\n"
    "  --log FILE    append the platform log to FILE instead of stderr\n"
    "  run FILE.py   run one program from the host's files and exit with its result:\n"
    "                0 normal end, 1 uncaught exception, 130 KeyboardInterrupt, else the SystemExit code;\n"
    "                the drive is a fresh one in memory unless --flash is given\n";

constexpr const char default_flash_path[] = "tessaly-flash.img";

struct sim_options {
    const char *flash_path = nullptr;  // --flash, null when not given
    const char *log_path = nullptr;
    bool pty = false;
    const char *resume_console = nullptr;  // console handed on by a reset (internal)
    const char *run_path = nullptr;        // `run FILE.py`
};

// The value of option `name` at argv[*i], given as "--name=VALUE" or "--name VALUE"
// (then *i moves past it); null if argv[*i] is not that option. `*missing` is set when
// the option is there but its value is not.
const char *option_value(const char *name, int argc, char **argv, int *i, bool *missing) {
    const char *arg = argv[*i];
    size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) != 0) return nullptr;
    if (arg[len] == '=') return arg + len + 1;
    if (arg[len] != '\0') return nullptr;
    if (*i + 1 >= argc) {
        *missing = true;
        return nullptr;
    }
    return argv[++*i];
}

// Fills `opts` from the command line; false on a usage error.
bool parse_command_line(int argc, char **argv, sim_options *opts) {
    for (int i = 1; i < argc; ++i) {
        bool missing = false;
        if (const char *v = option_value("--flash", argc, argv, &i, &missing)) {
            opts->flash_path = v;
        } else if (const char *v = option_value("--log", argc, argv, &i, &missing)) {
            opts->log_path = v;
        } else if (const char *v = option_value(PLATFORM_HOST_RESUME_OPTION, argc, argv, &i, &missing)) {
            opts->resume_console = v;
        } else if (std::strcmp(argv[i], "--pty") == 0) {
            opts->pty = true;
        } else if (std::strcmp(argv[i], "run") == 0 && opts->run_path == nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tessaly: run needs a file\n");
                return false;
            }
            opts->run_path = argv[++i];
        } else {
            if (missing) {
                std::fprintf(stderr, "tessaly: option %s needs a value\n", argv[i]);
            } else {
                std::fprintf(stderr, "tessaly: unknown %s %s\n", argv[i][0] == '-' ? "option" : "command", argv[i]);
            }
            return false;
        }
    }
    return true;
}

void run_firmware() {
    app_main();
    platform_power_off();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    sim_options opts;
    if (!parse_command_line(argc, argv, &opts)) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    platform_host_set_command_line(argc, argv);
    platform_host_init_process();
    if (opts.log_path != nullptr && platform_host_log_open(opts.log_path) != 0) return 1;
    if (opts.run_path != nullptr) {
        if (opts.pty) {
            std::fputs("tessaly: run uses the console on stdin/stdout (no --pty)\n", stderr);
            return 2;
        }
        // One program from the host's files. Its drive lives in memory unless a flash
        // file is named, so any number of runs may go on at once.
        if (opts.flash_path == nullptr) {
            platform_host_flash_open_memory();
        } else if (platform_host_flash_open(opts.flash_path) != 0) {
            return 1;
        }
        platform_host_set_run_path(opts.run_path);
        platform_host_console_open_stdio();
        platform_host_start_main_thread(run_firmware);
        platform_host_serve_signals();
    }
    if (platform_host_flash_open(opts.flash_path != nullptr ? opts.flash_path : default_flash_path) != 0) return 1;
    int rc = 0;
    if (opts.resume_console != nullptr) {
        rc = platform_host_console_resume(opts.resume_console);
        if (rc != 0) std::fprintf(stderr, "tessaly: cannot take over the console (%s)\n", opts.resume_console);
    } else if (opts.pty) {
        rc = platform_host_console_open_pty();
    } else {
        platform_host_console_open_stdio();
    }
    if (rc != 0) return 1;
    platform_host_start_main_thread(run_firmware);
    platform_host_serve_signals();
}
