// Host console UART on a pseudo-terminal: readiness follows the client, received bytes
// arrive through the receive interrupt, sent bytes reach the client.
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/unit/platform/platform_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

using platform_test::eventually;
using platform_test::pause_ms;

namespace {

// What the receive interrupt collected.
struct receiver {
    std::mutex lock;
    std::string bytes;
    std::atomic<int> interrupts{0};
    std::atomic<bool> always_in_isr{true};

    std::string text() {
        std::lock_guard lk(lock);
        return bytes;
    }

    static void on_interrupt(const device *dev, void *user_data) {
        auto *r = static_cast<receiver *>(user_data);
        if (!k_is_in_isr()) r->always_in_isr = false;
        ++r->interrupts;
        uart_irq_update(dev);
        while (uart_irq_rx_ready(dev)) {
            uint8_t buf[16];
            int n = uart_fifo_read(dev, buf, sizeof buf);
            std::lock_guard lk(r->lock);
            r->bytes.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
        }
    }
};

int open_client(const char *path) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Reads from the client until `want` has arrived or a generous limit passes.
std::string read_client(int fd, size_t want) {
    std::string got;
    eventually([&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got.size() >= want;
    });
    return got;
}

// The console is opened once per process, so one test walks through its life.
TEST(HostConsolePty, FollowsItsClientAndCarriesBytesBothWays) {
    const device *uart = device_get_binding("cdc_acm_console");
    ASSERT_NE(uart, nullptr);
    EXPECT_FALSE(device_is_ready(uart)) << "not opened yet";
    ASSERT_EQ(platform_host_console_open_pty(), 0);
    const char *path = platform_host_console_pty_path();
    ASSERT_NE(path, nullptr);
    pause_ms(50);
    EXPECT_FALSE(device_is_ready(uart)) << "no client yet";

    // Output written before any client attached waits for it.
    uart_poll_out(uart, '>');

    receiver rx;
    ASSERT_EQ(uart_irq_callback_user_data_set(uart, receiver::on_interrupt, &rx), 0);
    uart_irq_rx_enable(uart);

    int client = open_client(path);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(eventually([&] { return device_is_ready(uart); }));
    EXPECT_EQ(read_client(client, 1), ">");

    // Raw mode: Ctrl-C is an ordinary byte and nothing is echoed.
    ASSERT_EQ(write(client, "hi\x03", 3), 3);
    EXPECT_TRUE(eventually([&] { return rx.text() == "hi\x03"; })) << rx.text();
    EXPECT_TRUE(rx.always_in_isr);

    for (char c : std::string("ok\r\n")) uart_poll_out(uart, static_cast<unsigned char>(c));
    EXPECT_EQ(read_client(client, 4), "ok\r\n");

    // With receiving disabled bytes wait in the FIFO; enabling raises the interrupt.
    uart_irq_rx_disable(uart);
    int before = rx.interrupts;
    ASSERT_EQ(write(client, "y", 1), 1);
    EXPECT_TRUE(eventually([&] { return uart_irq_rx_ready(uart) != 0; }));
    EXPECT_EQ(rx.interrupts, before);
    uart_irq_rx_enable(uart);
    EXPECT_TRUE(eventually([&] { return rx.text() == "hi\x03y"; })) << rx.text();

    // A client leaving is not the end of the input: the next one finds the console.
    close(client);
    EXPECT_TRUE(eventually([&] { return !device_is_ready(uart); }));
    client = open_client(path);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(eventually([&] { return device_is_ready(uart); }));
    ASSERT_EQ(write(client, "z", 1), 1);
    EXPECT_TRUE(eventually([&] { return rx.text() == "hi\x03yz"; })) << rx.text();
    uart_poll_out(uart, '!');
    EXPECT_EQ(read_client(client, 1), "!");
    close(client);

    uart_irq_rx_disable(uart);
    uart_irq_callback_user_data_set(uart, nullptr, nullptr);
}

}  // namespace
