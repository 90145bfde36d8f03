// Console routing: output to every active sink, input from the USB serial console,
// the boot.py output capture and the runtime's stdio entry points.
#include "supervisor/shared/serial.h"

#include <string.h>

#include "py/scheduler.h"
#include "py/vstr.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

vstr_t *boot_output;

namespace {

bool _serial_console_early_inited;
bool _serial_console_write_disabled;
bool _serial_display_write_disabled;

// A message expands to at most 255 bytes and its NUL.
constexpr size_t MESSAGE_BUFFER_SIZE = 256;

// The capture of boot.py output is at most this many bytes, truncation notice included.
constexpr size_t BOOT_OUTPUT_CAPACITY = 512;

void boot_output_append(const char *text, size_t length) {
    pv_rom_error_text_t notice = PV_ERROR_TEXT("[truncated due to length]");
    // Room is kept for the notice (its text and terminator) and the newline after it.
    size_t limit = BOOT_OUTPUT_CAPACITY - decompress_length(notice);
    size_t used = boot_output->len;
    if (used + length <= limit) {
        vstr_add_strn(boot_output, text, length);
        return;
    }
    vstr_add_strn(boot_output, text, limit - used);
    char buf[MESSAGE_BUFFER_SIZE];
    vstr_add_str(boot_output, decompress(notice, buf));
    vstr_add_char(boot_output, '\n');
    boot_output = nullptr;
}

}  // namespace

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    port_serial_early_init();
    _serial_console_early_inited = true;
}

void serial_init(void) { port_serial_init(); }

bool serial_connected(void) {
    // A started display terminal also counts as connected once displays exist.
    return port_serial_connected();
}

uint32_t serial_bytes_available(void) { return port_serial_bytes_available(); }

char serial_read(void) {
    int c = port_serial_read();
    return c < 0 ? static_cast<char>(0xFF) : static_cast<char>(c);
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    // The display terminal's share of the output joins here once displays exist; it
    // reports what it accepted.
    uint32_t count = length;
    if (_serial_console_write_disabled) {
        return count;
    }
    if (!port_serial_console_enabled()) {
        return length;
    }
    port_serial_write_substring(text, length);
    return count;
}

void serial_write(const char *text) { serial_write_substring(text, static_cast<uint32_t>(strlen(text))); }

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

void serial_write_compressed(pv_rom_error_text_t message) {
    char buf[MESSAGE_BUFFER_SIZE];
    const char *text = decompress(message, buf);
    pv_hal_stdout_tx_strn_cooked(text, strlen(text));
}

uint32_t pv_hal_stdout_tx_strn(const char *text, size_t length) {
    if (boot_output != nullptr) {
        boot_output_append(text, length);
    }
    return serial_write_substring(text, static_cast<uint32_t>(length));
}

void pv_hal_stdout_tx_str(const char *text) { pv_hal_stdout_tx_strn(text, strlen(text)); }

void pv_hal_stdout_tx_strn_cooked(const char *text, size_t length) {
    size_t run_start = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            if (i > run_start) {
                pv_hal_stdout_tx_strn(text + run_start, i - run_start);
            }
            pv_hal_stdout_tx_strn("\r", 1);
            run_start = i;  // the '\n' starts the next run
        }
    }
    if (length > run_start) {
        pv_hal_stdout_tx_strn(text + run_start, length - run_start);
    }
}

int pv_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() != 0) {
            return static_cast<unsigned char>(serial_read());
        }
        port_idle_until_interrupt();
    }
}

uintptr_t pv_hal_stdio_poll(uintptr_t poll_flags) {
    uintptr_t ret = 0;
    if ((poll_flags & PV_STREAM_POLL_RD) && serial_bytes_available() != 0) {
        ret |= PV_STREAM_POLL_RD;
    }
    return ret;
}
