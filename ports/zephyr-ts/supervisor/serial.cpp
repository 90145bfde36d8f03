// The console channel: the USB serial port (CDC ACM). Received bytes arrive in
// interrupt context, where the interrupt character is recognised at once and
// everything else is queued for the main thread.
#include <string.h>

#include "platform/platform.h"
#include "py/scheduler.h"
#include "shared/runtime/repl.h"
#include "supervisor/port.h"

namespace {

// Bytes that arrive while the queue is full are dropped, so it must hold everything a
// host following the raw-paste flow control may have in flight: two windows (a host
// may take the 0x01 sent with the window size for a second one) and the end byte.
constexpr uint32_t RX_QUEUE_SIZE = 1024;
static_assert(RX_QUEUE_SIZE >= 2 * PV_REPL_RAW_PASTE_WINDOW + 1, "raw paste would overflow the receive queue");

const device *console_dev;
k_msgq rx_queue;
char rx_queue_buffer[RX_QUEUE_SIZE];
// Set when a byte was dropped for lack of room; cleared by the next successful read.
volatile bool rx_overflowed;

void console_rx_isr(const device *dev, void *) {
    if (uart_irq_update(dev) == 0) {
        return;
    }
    while (uart_irq_rx_ready(dev) != 0) {
        uint8_t buf[32];
        int n = uart_fifo_read(dev, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        for (int i = 0; i < n; i++) {
            if (buf[i] == pv_interrupt_char) {
                // Ctrl-C discards what was typed ahead and interrupts the program.
                k_msgq_purge(&rx_queue);
                rx_overflowed = false;
                pv_sched_keyboard_interrupt();
                continue;
            }
            if (rx_overflowed || k_msgq_put(&rx_queue, &buf[i], K_NO_WAIT) != 0) {
                rx_overflowed = true;
            }
        }
    }
    port_wake_main_task();
}

}  // namespace

void port_serial_early_init(void) {}

void port_serial_init(void) {
    const device *dev = device_get_binding("cdc_acm_console");
    if (dev == nullptr) {
        port_log("console: no USB serial device\n");
        return;
    }
    k_msgq_init(&rx_queue, rx_queue_buffer, 1, RX_QUEUE_SIZE);
    uart_irq_callback_user_data_set(dev, console_rx_isr, nullptr);
    uart_irq_rx_enable(dev);
    console_dev = dev;
}

bool port_serial_connected(void) { return console_dev != nullptr && device_is_ready(console_dev); }

uint32_t port_serial_bytes_available(void) {
    return console_dev == nullptr ? 0 : k_msgq_num_used_get(&rx_queue);
}

int port_serial_read(void) {
    if (console_dev == nullptr) {
        return -1;
    }
    uint8_t c;
    if (k_msgq_get(&rx_queue, &c, K_NO_WAIT) != 0) {
        return -1;
    }
    rx_overflowed = false;
    return c;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    if (console_dev == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        uart_poll_out(console_dev, static_cast<unsigned char>(text[i]));
    }
}

bool port_serial_console_enabled(void) { return console_dev != nullptr; }
