// Host console UART: the board's USB serial port ("cdc_acm_console") on this process's
// stdin/stdout or on a pseudo-terminal.
//
// A reader thread moves bytes from the input into the receive FIFO and raises the
// receive interrupt (the registered callback, in interrupt context) while receiving is
// enabled; a full FIFO stops reading, so fast input waits instead of being lost. A
// writer thread drains the transmit queue to the output; a sender finding the queue
// full waits a bounded time, then drops bytes until the queue has room again, so a
// terminal nobody reads never stops the firmware for good.
//
// On a pseudo-terminal the device is ready while a client holds the terminal open:
// the master reports a hang-up while no client has it open. A client leaving is not
// the end of the input; the next client finds the console as it was.
#include "platform/host/uart_console.h"

#include "platform/host/devices.h"
#include "platform/host/host.h"
#include "platform/host/kernel.h"
#include "platform/host/log.h"
#include "platform/host/system.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace host {
namespace {

enum class console_mode { closed, stdio, pty };

constexpr size_t rx_capacity = 4096;
constexpr size_t tx_capacity = 16384;
// How long a sender waits for room in a full transmit queue before dropping bytes.
constexpr auto tx_full_wait = std::chrono::seconds(1);
// How often a pseudo-terminal without a client is checked for a new one.
constexpr int attach_poll_ms = 20;

struct console_state {
    std::mutex lock;  // guards every field below; never held while taking the interrupt lock
    console_mode mode = console_mode::closed;
    int in_fd = -1;
    int out_fd = -1;
    int wake_read = -1;  // self-pipe that wakes the reader (receiving enabled, FIFO room)
    int wake_write = -1;
    bool attached = false;  // a terminal holds the console: the device is ready
    bool input_ended = false;
    bool end_reported = false;
    char pty_path[64] = {};

    uint8_t rx[rx_capacity];
    size_t rx_head = 0;
    size_t rx_count = 0;
    uint64_t rx_taken = 0;  // bytes read out of the FIFO so far
    bool rx_enabled = false;
    uart_irq_callback_user_data_t callback = nullptr;
    void *user_data = nullptr;

    uint8_t tx[tx_capacity];
    size_t tx_head = 0;
    size_t tx_count = 0;  // includes the chunk being written: it leaves after the write
    bool tx_dropping = false;
    bool writer_waiting = false;
    std::condition_variable tx_has_data;
    std::condition_variable tx_has_space;
};

// Never destroyed: the console threads run until the process ends.
console_state &console() {
    static console_state *c = new console_state;
    return *c;
}

// The terminal switched to raw mode and its original settings. Plain data, so the
// fatal-signal handler can restore it.
struct termios saved_termios;
int raw_terminal_fd = -1;
std::atomic<bool> terminal_raw{false};

bool console_ready(const device *) {
    auto &c = console();
    std::lock_guard lk(c.lock);
    return c.mode == console_mode::stdio || (c.mode == console_mode::pty && c.attached);
}

constexpr driver_api console_driver{device_kind::uart, console_ready};

bool is_console(const device *dev) { return dev == &console_uart_device; }

// Wakes the reader thread. Console lock held or not.
void wake_reader(console_state &c) {
    if (c.wake_write < 0) return;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(c.wake_write, &byte, 1);  // a full pipe is awake already
}

void drain_wake_pipe(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// Raises the receive interrupt while receiving is enabled and the FIFO holds bytes, as
// long as the callback keeps taking them.
void deliver_receive_interrupts(console_state &c) {
    for (;;) {
        uart_irq_callback_user_data_t cb;
        void *user_data;
        uint64_t taken_before;
        {
            std::lock_guard lk(c.lock);
            if (!c.rx_enabled || c.callback == nullptr || c.rx_count == 0) return;
            cb = c.callback;
            user_data = c.user_data;
            taken_before = c.rx_taken;
        }
        {
            isr_scope isr;
            cb(&console_uart_device, user_data);
        }
        std::lock_guard lk(c.lock);
        if (c.rx_taken == taken_before) return;  // it took nothing: wait for the next event
    }
}

void end_of_input(console_state &c) {
    std::lock_guard lk(c.lock);
    c.input_ended = true;
}

// The end of the input powers the board off once the firmware has taken every byte
// that came before it.
void report_end_of_input(console_state &c) {
    {
        std::lock_guard lk(c.lock);
        if (!c.input_ended || c.rx_count > 0 || c.end_reported) return;
        c.end_reported = true;
    }
    // A program run with `tessaly run` sees the end of its input as the Ctrl-D a user
    // would type at a terminal (input() then raises EOFError); the board stays on.
    if (platform_host_run_path() != nullptr) {
        console_inject_input(0x04);
        return;
    }
    request_power_off("end of console input");
}

enum class input_result { none, bytes, ended, client_left };

// Takes what the input offers after poll() reported `revents`, at most `space` bytes.
input_result take_input(console_state &c, int fd, bool pty, size_t space, short revents) {
    if (space > 0 && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        uint8_t buf[rx_capacity];
        ssize_t n = read(fd, buf, space);
        if (n > 0) {
            // `tessaly run` with a pipe or file as input stands in for a terminal, whose
            // Enter key sends a carriage return: line feeds arrive as carriage returns.
            if (!pty && platform_host_run_path() != nullptr && !isatty(fd)) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\n') buf[i] = '\r';
                }
            }
            std::lock_guard lk(c.lock);
            for (ssize_t i = 0; i < n; ++i) c.rx[(c.rx_head + c.rx_count + i) % rx_capacity] = buf[i];
            c.rx_count += static_cast<size_t>(n);
            return input_result::bytes;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return input_result::none;
        // stdin at its end (or failing) ends the input; a pseudo-terminal whose client
        // left reads as an error (EIO) until the next client comes.
        return pty ? input_result::client_left : input_result::ended;
    }
    if ((revents & POLLNVAL) != 0) return input_result::ended;
    if (pty && (revents & (POLLHUP | POLLERR)) != 0) return input_result::client_left;
    return input_result::none;
}

[[noreturn]] void reader_thread() {
    auto &c = console();
    for (;;) {
        deliver_receive_interrupts(c);
        report_end_of_input(c);
        size_t space;
        bool pty, attached, ended;
        int in_fd;
        {
            std::lock_guard lk(c.lock);
            space = rx_capacity - c.rx_count;
            pty = c.mode == console_mode::pty;
            attached = c.attached;
            ended = c.input_ended;
            in_fd = c.in_fd;
        }
        if (pty && !attached) {
            pollfd probe{in_fd, POLLIN, 0};
            if (poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP) == 0) {
                std::lock_guard lk(c.lock);
                c.attached = true;
                continue;
            }
            pollfd wake{c.wake_read, POLLIN, 0};
            if (poll(&wake, 1, attach_poll_ms) > 0) drain_wake_pipe(c.wake_read);
            continue;
        }
        // A full FIFO is not read from; a pseudo-terminal is still watched for hang-up.
        if (ended) space = 0;
        pollfd fds[2] = {{c.wake_read, POLLIN, 0}, {-1, 0, 0}};
        if (space > 0 || pty) fds[1] = pollfd{in_fd, static_cast<short>(space > 0 ? POLLIN : 0), 0};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents != 0) drain_wake_pipe(c.wake_read);
        switch (take_input(c, in_fd, pty, space, fds[1].revents)) {
            case input_result::ended:
                end_of_input(c);
                break;
            case input_result::client_left: {
                std::lock_guard lk(c.lock);
                c.attached = false;
                break;
            }
            case input_result::none:
            case input_result::bytes:
                break;
        }
    }
}

// Writes `len` bytes to the output; gives up (dropping them) when the output fails.
void write_output(int fd, bool pty, const uint8_t *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // A pseudo-terminal nobody reads fills up; the senders' bounded wait handles it.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, pty ? 200 : 1000);
            continue;
        }
        return;
    }
}

[[noreturn]] void writer_thread() {
    auto &c = console();
    uint8_t chunk[4096];
    for (;;) {
        size_t n;
        int fd;
        bool pty;
        {
            std::unique_lock lk(c.lock);
            c.writer_waiting = true;
            c.tx_has_data.wait(lk, [&] { return c.tx_count > 0; });
            c.writer_waiting = false;
            n = c.tx_count;
            if (n > tx_capacity - c.tx_head) n = tx_capacity - c.tx_head;
            if (n > sizeof chunk) n = sizeof chunk;
            std::memcpy(chunk, c.tx + c.tx_head, n);
            fd = c.out_fd;
            pty = c.mode == console_mode::pty;
        }
        write_output(fd, pty, chunk, n);
        std::lock_guard lk(c.lock);
        c.tx_head = (c.tx_head + n) % tx_capacity;
        c.tx_count -= n;
        c.tx_has_space.notify_all();
    }
}

// Common part of every way to open the console. Console lock not held.
void start_console(console_mode mode, int in_fd, int out_fd) {
    auto &c = console();
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fatal("cannot create the console's wake pipe: %s", std::strerror(errno));
    }
    {
        std::lock_guard lk(c.lock);
        if (c.mode != console_mode::closed) fatal("the console is opened twice");
        c.mode = mode;
        c.in_fd = in_fd;
        c.out_fd = out_fd;
        c.wake_read = pipe_fds[0];
        c.wake_write = pipe_fds[1];
        c.attached = mode == console_mode::stdio;
    }
    std::thread(reader_thread).detach();
    std::thread(writer_thread).detach();
}

void make_raw(int fd) {
    struct termios raw;
    if (tcgetattr(fd, &raw) != 0) return;
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
}

// The terminal's settings as hex digits, for the hand-over across a reset.
std::string encode_termios(const struct termios &t) {
    std::string text;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&t);
    for (size_t i = 0; i < sizeof t; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

bool decode_termios(const char *text, struct termios &t) {
    if (std::strlen(text) != 2 * sizeof t) return false;
    auto *bytes = reinterpret_cast<uint8_t *>(&t);
    for (size_t i = 0; i < sizeof t; ++i) {
        char hex[3] = {text[2 * i], text[2 * i + 1], 0};
        char *end;
        bytes[i] = static_cast<uint8_t>(std::strtoul(hex, &end, 16));
        if (*end != 0) return false;
    }
    return true;
}

int adopt_pty(int master) {
    auto &c = console();
    if (ptsname_r(master, c.pty_path, sizeof c.pty_path) != 0) return -errno;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    start_console(console_mode::pty, master, master);
    return 0;
}

}  // namespace

const device console_uart_device{"cdc_acm_console", &console_driver, nullptr};

bool console_terminal_is_raw() { return terminal_raw.load(); }

void console_inject_input(uint8_t byte) {
    auto &c = console();
    {
        std::lock_guard lk(c.lock);
        if (c.rx_count == rx_capacity) return;
        c.rx[(c.rx_head + c.rx_count) % rx_capacity] = byte;
        ++c.rx_count;
    }
    wake_reader(c);
}

void console_flush(std::chrono::milliseconds limit) {
    auto &c = console();
    std::unique_lock lk(c.lock);
    c.tx_has_space.wait_for(lk, limit, [&] { return c.tx_count == 0; });
}

void console_restore_terminal(bool from_signal) {
    if (!terminal_raw.exchange(false)) return;
    tcsetattr(raw_terminal_fd, from_signal ? TCSANOW : TCSADRAIN, &saved_termios);
}

std::string console_handover() {
    console_flush(std::chrono::milliseconds(500));
    auto &c = console();
    std::lock_guard lk(c.lock);
    switch (c.mode) {
        case console_mode::pty:
            // The master stays open across exec(), so an attached client stays attached.
            fcntl(c.in_fd, F_SETFD, 0);
            return "pty:" + std::to_string(c.in_fd);
        case console_mode::stdio:
            return terminal_raw.load() ? "stdio:" + encode_termios(saved_termios) : "stdio";
        case console_mode::closed:
            break;
    }
    return "";
}

}  // namespace host

// ---- Host set-up --------------------------------------------------------------------

void platform_host_console_open_stdio(void) {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &host::saved_termios) == 0) {
        host::raw_terminal_fd = STDIN_FILENO;
        host::terminal_raw.store(true);
        host::make_raw(STDIN_FILENO);
    }
    host::start_console(host::console_mode::stdio, STDIN_FILENO, STDOUT_FILENO);
}

int platform_host_console_open_pty(void) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        int err = errno;
        std::fprintf(stderr, "tessaly: cannot create a pseudo-terminal: %s\n", std::strerror(err));
        if (master >= 0) close(master);
        return -err;
    }
    // Settings made through the master apply to the client's side of the terminal.
    host::make_raw(master);
    char path[64];
    if (ptsname_r(master, path, sizeof path) != 0) {
        int err = errno;
        close(master);
        return -err;
    }
    // Until a terminal's first client closes it, the master reports no hang-up; opening
    // and closing it once here makes "no client yet" look like "client gone".
    int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) close(slave);
    if (int rc = host::adopt_pty(master); rc != 0) {
        close(master);
        return rc;
    }
    // Always on stderr, as one line, so tools can find it; in the log file as well.
    std::fprintf(stderr, "tessaly: console on %s\n", path);
    std::fflush(stderr);
    if (!host::log_is_stderr()) printk("tessaly: console on %s\n", path);
    return 0;
}

const char *platform_host_console_pty_path(void) {
    auto &c = host::console();
    std::lock_guard lk(c.lock);
    return c.mode == host::console_mode::pty ? c.pty_path : nullptr;
}

int platform_host_console_resume(const char *handover) {
    if (std::strncmp(handover, "pty:", 4) == 0) {
        char *end;
        long fd = std::strtol(handover + 4, &end, 10);
        if (*end != 0 || fd < 0) return -EINVAL;
        return host::adopt_pty(static_cast<int>(fd));
    }
    if (std::strcmp(handover, "stdio") == 0) {
        platform_host_console_open_stdio();
        return 0;
    }
    if (std::strncmp(handover, "stdio:", 6) == 0) {
        // The terminal is still in the raw mode the previous simulator set.
        if (!host::decode_termios(handover + 6, host::saved_termios)) return -EINVAL;
        host::raw_terminal_fd = STDIN_FILENO;
        host::terminal_raw.store(true);
        host::start_console(host::console_mode::stdio, STDIN_FILENO, STDOUT_FILENO);
        return 0;
    }
    return -EINVAL;
}

// ---- UART operations ----------------------------------------------------------------

int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    if (!host::is_console(dev)) return -ENOTSUP;
    auto &c = host::console();
    {
        std::lock_guard lk(c.lock);
        c.callback = cb;
        c.user_data = user_data;
    }
    host::wake_reader(c);
    return 0;
}

int uart_irq_update(const device *dev) { return host::is_console(dev) ? 1 : 0; }

int uart_irq_rx_ready(const device *dev) {
    if (!host::is_console(dev)) return 0;
    auto &c = host::console();
    std::lock_guard lk(c.lock);
    return c.rx_count > 0 ? 1 : 0;
}

int uart_fifo_read(const device *dev, uint8_t *buf, int size) {
    if (!host::is_console(dev) || size <= 0) return 0;
    auto &c = host::console();
    bool wake;
    size_t n;
    {
        std::lock_guard lk(c.lock);
        const bool was_full = c.rx_count == host::rx_capacity;
        n = c.rx_count < static_cast<size_t>(size) ? c.rx_count : static_cast<size_t>(size);
        for (size_t i = 0; i < n; ++i) buf[i] = c.rx[(c.rx_head + i) % host::rx_capacity];
        c.rx_head = (c.rx_head + n) % host::rx_capacity;
        c.rx_count -= n;
        c.rx_taken += n;
        // The reader waits for room in the FIFO, or for it to run dry after the input ended.
        wake = n > 0 && (was_full || (c.input_ended && c.rx_count == 0));
    }
    if (wake) host::wake_reader(c);
    return static_cast<int>(n);
}

void uart_irq_rx_enable(const device *dev) {
    if (!host::is_console(dev)) return;
    auto &c = host::console();
    {
        std::lock_guard lk(c.lock);
        c.rx_enabled = true;
    }
    host::wake_reader(c);
}

void uart_irq_rx_disable(const device *dev) {
    if (!host::is_console(dev)) return;
    auto &c = host::console();
    std::lock_guard lk(c.lock);
    c.rx_enabled = false;
}

void uart_poll_out(const device *dev, unsigned char byte) {
    if (!host::is_console(dev)) return;
    auto &c = host::console();
    std::unique_lock lk(c.lock);
    if (c.mode == host::console_mode::closed) return;
    if (c.tx_count == host::tx_capacity) {
        if (c.tx_dropping) return;
        if (!c.tx_has_space.wait_for(lk, host::tx_full_wait, [&] { return c.tx_count < host::tx_capacity; })) {
            c.tx_dropping = true;
            return;
        }
    }
    c.tx_dropping = false;
    c.tx[(c.tx_head + c.tx_count) % host::tx_capacity] = byte;
    ++c.tx_count;
    if (c.writer_waiting) c.tx_has_data.notify_one();
}
