// The execution front-end as far as this firmware has one. Compiling and running
// Python is not built yet, so running a file and the REPL are placeholders that
// say so; their results drive the run loop's transitions exactly as the real ones
// will (Ctrl-D soft reboot, Ctrl-A raw REPL, Ctrl-B back to the friendly REPL).
#include "shared/runtime/pyexec.h"

#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;

}  // namespace

int pyexec_file(const char *, pyexec_result_t *result) {
    serial_write_compressed(PV_ERROR_TEXT("[placeholder] This firmware cannot run Python files yet.\n"));
    if (result != nullptr) {
        result->return_code = 0;
        result->exception = PV_OBJ_NULL;
        result->exception_line = -1;
        result->exception_filename[0] = '\0';
    }
    return 0;
}

int pyexec_friendly_repl(void) {
    serial_write("\r\n");
    serial_write(TESSALY_VERSION_LINE);
    serial_write("\r\n");
    for (;;) {
        serial_write(">>> ");
        uint32_t typed = 0;
        for (;;) {
            int c = pv_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_D && typed == 0) {
                serial_write("\r\n");
                return PYEXEC_RESULT_FORCED_EXIT;
            }
            if (c == CHAR_CTRL_A && typed == 0) {
                serial_write("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            }
            if (c == CHAR_CTRL_C) {
                serial_write("\r\n");
                break;
            }
            if (c == '\r' || c == '\n') {
                serial_write("\r\n");
                if (typed != 0) {
                    serial_write_compressed(
                        PV_ERROR_TEXT("[placeholder] This firmware cannot run Python yet. Ctrl-D to reload.\n"));
                }
                break;
            }
            if (c >= 0x20 && c < 0x7F) {
                char ch = static_cast<char>(c);
                serial_write_substring(&ch, 1);
                typed++;
            }
        }
    }
}

int pyexec_raw_repl(void) {
    serial_write_compressed(PV_ERROR_TEXT("raw REPL; CTRL-B to exit\r\n"));
    serial_write(">");
    uint32_t buffered = 0;
    for (;;) {
        int c = pv_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_B) {
            serial_write("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            return 0;
        }
        if (c == CHAR_CTRL_C) {
            buffered = 0;
        } else if (c == CHAR_CTRL_D) {
            serial_write("OK");
            if (buffered == 0) {
                serial_write("\r\n");
                return PYEXEC_RESULT_FORCED_EXIT;
            }
            serial_write("\x04");
            serial_write_compressed(PV_ERROR_TEXT("[placeholder] This firmware cannot run Python yet.\n"));
            serial_write("\x04>");
            buffered = 0;
        } else {
            buffered++;
        }
    }
}
