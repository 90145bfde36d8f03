// Host system services: the board's main thread, power (termination signals, the
// grace period, power-off), warm reset by re-executing the simulator, and the
// hardware id.
//
// A warm reset must start every static of the firmware over while flash persists, so
// the simulator executes itself again with its original command line, handing the
// console on (an attached pseudo-terminal stays attached; a raw terminal stays raw).
//
// The hardware id is the FNV-1a hash of the flash file's absolute path: the same
// flash file always makes the same board, two flash files make two boards.
#include "platform/host/system.h"

#include "platform/host/flash.h"
#include "platform/host/host.h"
#include "platform/host/kernel.h"
#include "platform/host/log.h"
#include "platform/host/uart_console.h"

#include <pthread.h>
#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

// How long the firmware may take to finish after a power-off request.
constexpr auto power_off_grace = std::chrono::seconds(2);
// Output still queued for the console is given this long to drain at power-off.
constexpr auto final_flush = std::chrono::milliseconds(1000);

constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int fatal_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<platform_power_off_handler_t> power_off_handler{nullptr};
std::atomic<bool> power_off_requested{false};
std::atomic<bool> power_off_delivered{false};

std::vector<std::string> &command_line() {
    static auto *args = new std::vector<std::string>;
    return *args;
}

struct sigaction previous_fatal_actions[sizeof fatal_signals / sizeof fatal_signals[0]];

// Restores the terminal, then lets the fault take its usual course (core dump, or the
// sanitizer's report) through the handler that was there before.
void on_fatal_signal(int sig) {
    console_restore_terminal(true);
    for (size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i) {
        if (fatal_signals[i] == sig) sigaction(sig, &previous_fatal_actions[i], nullptr);
    }
    // A fault in the code re-executes and faults again; a raised signal is raised anew.
    if (sig == SIGABRT) raise(sig);
}

void restore_terminal_at_exit() { console_restore_terminal(false); }

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : termination_signals) sigaddset(&set, sig);
    return set;
}

void (*main_entry)(void) = nullptr;

void *main_thread(void *stack_top) {
    // Whatever the thread library put above the entry's frame (its thread record and
    // thread-local storage live at the top of a caller-provided stack) is reserved.
    uintptr_t top = reinterpret_cast<uintptr_t>(stack_top);
    uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    size_t delta = (top - frame + 15) & ~static_cast<uintptr_t>(15);
    set_current_stack(top - TESSALY_MAIN_STACK_SIZE, TESSALY_MAIN_STACK_SIZE, delta);
    main_entry();
    return nullptr;
}

uint64_t fnv1a64(const char *text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (; *text != 0; ++text) {
        hash ^= static_cast<uint8_t>(*text);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Runs the firmware's handler once, in interrupt context, when there is a request and
// a handler: a request made before the firmware registered one waits for it.
void deliver_power_off() {
    platform_power_off_handler_t handler = power_off_handler.load();
    if (handler == nullptr || !power_off_requested.load() || power_off_delivered.exchange(true)) return;
    isr_scope isr;
    handler();
}

}  // namespace

void request_power_off(const char *reason) {
    if (power_off_requested.exchange(true)) return;
    printk("tessaly: power off (%s)\n", reason);
    std::thread([] {
        std::this_thread::sleep_for(power_off_grace);
        printk("tessaly: the firmware did not power off in time\n");
        platform_power_off();
    }).detach();
    deliver_power_off();
}

}  // namespace host

// ---- Host set-up --------------------------------------------------------------------

void platform_host_set_command_line(int argc, char **argv) {
    auto &args = host::command_line();
    args.assign(argv, argv + argc);
}

void platform_host_init_process(void) {
    // Termination signals are taken by platform_host_serve_signals only; every thread
    // started from here on inherits the mask.
    sigset_t set = host::termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A console nobody reads any more must not kill the simulator.
    signal(SIGPIPE, SIG_IGN);
    for (size_t i = 0; i < sizeof host::fatal_signals / sizeof host::fatal_signals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = host::on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(host::fatal_signals[i], &action, &host::previous_fatal_actions[i]);
    }
    std::atexit(host::restore_terminal_at_exit);
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer report ends the process without a signal or exit handlers.
    __sanitizer_set_death_callback(host::restore_terminal_at_exit);
#endif
}

void platform_host_start_main_thread(void (*entry)(void)) {
    // The stack sits above an inaccessible guard page, so an overflow faults at once.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *base = mmap(nullptr, page + TESSALY_MAIN_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (base == MAP_FAILED) host::fatal("cannot map the main thread's stack: %s", std::strerror(errno));
    mprotect(base, page, PROT_NONE);
    uint8_t *stack = static_cast<uint8_t *>(base) + page;
    host::main_entry = entry;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, TESSALY_MAIN_STACK_SIZE);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, host::main_thread, stack + TESSALY_MAIN_STACK_SIZE);
    pthread_attr_destroy(&attr);
    if (rc != 0) host::fatal("cannot start the main thread: %s", std::strerror(rc));
    pthread_detach(thread);
}

void platform_host_serve_signals(void) {
    sigset_t set = host::termination_set();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGINT && platform_host_run_path() != nullptr) {
            // `tessaly run` without a raw terminal: Ctrl-C arrives as the signal and
            // reaches the program as the console's interrupt character.
            host::console_inject_input(3);
            continue;
        }
        host::request_power_off(sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP");
    }
}

// ---- Power and reset ----------------------------------------------------------------

void platform_set_power_off_handler(platform_power_off_handler_t handler) {
    host::power_off_handler.store(handler);
    host::deliver_power_off();
}

void platform_power_off(void) {
    // The first caller ends the process; any other waits for that.
    static std::mutex *ending = new std::mutex;
    if (!ending->try_lock()) {
        for (;;) pause();
    }
    host::console_flush(host::final_flush);
    host::console_restore_terminal(false);
    platform_host_flash_close();
    host::log_flush();
    std::exit(0);
}

void sys_reboot(int type) {
    (void)type;  // the board only has the warm reset
    printk("tessaly: reboot\n");
    std::string handover = host::console_handover();
    platform_host_flash_close();
    host::log_flush();
    std::vector<std::string> args = host::command_line();
    if (args.empty()) host::fatal("sys_reboot without a command line to restart with");
    // Drop the hand-over of an earlier reset; add this one.
    const std::string resume = PLATFORM_HOST_RESUME_OPTION;
    std::vector<char *> argv;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i].rfind(resume + "=", 0) == 0) continue;
        argv.push_back(args[i].data());
    }
    std::string option = resume + "=" + handover;
    if (!handover.empty()) argv.push_back(option.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    host::fatal("reboot: cannot execute the simulator again: %s", std::strerror(errno));
}

// ---- Identity -----------------------------------------------------------------------

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    uint64_t id = host::fnv1a64(host::flash_file_path());
    size_t n = length < 8 ? length : 8;
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(id >> (56 - 8 * i));
    return static_cast<ssize_t>(n);
}
