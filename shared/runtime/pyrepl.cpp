// The two interactive modes around parse_compile_execute: the friendly REPL for people
// (banner, prompts, line editing, continuation lines, paste mode) and the raw REPL for
// host tools, with its byte-exact framing and the flow-controlled raw paste.
#include <string.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/reader.h"
#include "py/scheduler.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/repl.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"

namespace {

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;

// Results that end a REPL: the run loop soft-reboots or reloads.
constexpr int RESULT_ENDS_REPL = PYEXEC_RESULT_FORCED_EXIT | PYEXEC_RESULT_RELOAD;

void tx_str(const char *text) { pv_hal_stdout_tx_str(text); }
void tx(const char *text, size_t len) { pv_hal_stdout_tx_strn(text, len); }

// ---- friendly REPL -----------------------------------------------------------------

// Reads a line with the editor. An exception raised while waiting for input (one made
// pending meanwhile) is printed and the line counts as ended with Enter.
int read_line(vstr_t *line, const char *prompt) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = readline(line, prompt);
        nlr_pop();
        return ret;
    }
    pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    tx_str("\r\n");
    pv_obj_print_exception(&pv_plat_print, PV_OBJ_FROM_PTR(nlr.ret_val));
    return 0;
}

// Asks for lines until the statement is complete. False when Ctrl-C abandoned it.
bool read_continuation_lines(vstr_t *line) {
    while (pv_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        int ret = read_line(line, "... ");
        if (ret == CHAR_CTRL_C) {
            tx_str("\r\n");
            return false;
        }
        if (ret == CHAR_CTRL_D) {
            // Stop asking: run what is there.
            tx_str("\r\n");
            return true;
        }
        if (ret != 0) {
            // Ctrl-A, Ctrl-B or Ctrl-E on an empty continuation line end it like Enter.
            tx_str("\r\n");
        }
    }
    return true;
}

// Paste mode: bytes are taken as they come, without editing or indentation, until
// Ctrl-D. False when Ctrl-C cancelled it.
bool read_pasted_text(vstr_t *line) {
    serial_write_compressed(PV_ERROR_TEXT("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "));
    vstr_reset(line);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        tx_str("\r\n");
        pv_obj_print_exception(&pv_plat_print, PV_OBJ_FROM_PTR(nlr.ret_val));
        return false;
    }
    for (;;) {
        int c = pv_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            nlr_pop();
            tx_str("\r\n");
            return false;
        }
        if (c == CHAR_CTRL_D) {
            nlr_pop();
            tx_str("\r\n");
            return true;
        }
        vstr_add_byte(line, static_cast<uint8_t>(c));
        if (c == '\r') {
            tx_str("\r\n=== ");
        } else {
            char ch = static_cast<char>(c);
            tx(&ch, 1);
        }
    }
}

// ---- raw paste ---------------------------------------------------------------------

// The state of the host stream the raw-paste reader reads.
struct raw_paste_state_t {
    uint8_t eof;  // set once the host ended the stream (or it was abandoned)
    uint16_t window_max;
    uint16_t window_remain;
};

raw_paste_state_t raw_paste_state;

void raw_paste_end_stream(raw_paste_state_t *state) {
    state->eof = 1;
    tx_str("\x04");
}

pv_uint_t raw_paste_readbyte(void *data) {
    raw_paste_state_t *state = static_cast<raw_paste_state_t *>(data);
    if (state->eof) {
        return PV_READER_EOF;
    }
    int c = pv_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_D || c == CHAR_CTRL_C) {
        raw_paste_end_stream(state);
        if (c == CHAR_CTRL_D) {
            return PV_READER_EOF;
        }
        pv_obj_t exc = pv_kbd_exception_obj();
        pv_obj_exception_clear_traceback(exc);
        pv_raise_obj(exc);
    }
    if (--state->window_remain == 0) {
        // The window is used up: the host may send the next one.
        tx_str("\x01");
        state->window_remain = state->window_max;
    }
    return static_cast<pv_uint_t>(c);
}

// Runs when the program stops reading early (a compile error): ends the stream for the
// host and discards what it still sends up to its end.
void raw_paste_close(void *data) {
    raw_paste_state_t *state = static_cast<raw_paste_state_t *>(data);
    if (state->eof) {
        return;
    }
    raw_paste_end_stream(state);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (;;) {
            int c = pv_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
                break;
            }
        }
        nlr_pop();
    } else {
        pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
}

// A raw-paste request (0x05 then the mode byte, then 0x01): accepted for "A", which is
// answered with the window size and the program read from the host under flow control.
// Returns the execution result, or 0 when refused.
int run_raw_paste(char mode) {
    if (mode != 'A') {
        tx("R\x00", 2);
        return 0;
    }
    tx("R\x01", 2);
    const char window[2] = {static_cast<char>(PV_REPL_RAW_PASTE_WINDOW & 0xFF),
                            static_cast<char>(PV_REPL_RAW_PASTE_WINDOW >> 8)};
    tx(window, 2);
    tx_str("\x01");
    raw_paste_state = {0, PV_REPL_RAW_PASTE_WINDOW, PV_REPL_RAW_PASTE_WINDOW};
    pv_reader_t reader = {&raw_paste_state, raw_paste_readbyte, raw_paste_close};
    return parse_compile_execute(&reader, PV_PARSE_FILE_INPUT, PYEXEC_SOURCE_READER | PYEXEC_PRINT_EOF, nullptr);
}

// ---- raw REPL ----------------------------------------------------------------------

enum raw_input_t { RAW_INPUT_RUN, RAW_INPUT_PASTE, RAW_INPUT_RESTART, RAW_INPUT_LEAVE };

// Collects one program from the host up to Ctrl-D. A pending exception delivered while
// waiting is dropped: nothing may disturb the framing.
raw_input_t read_raw_program(vstr_t *line) {
    nlr_buf_t nlr;
    while (nlr_push(&nlr) != 0) {
        pv_handle_pending_internal(PV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
    raw_input_t what;
    for (;;) {
        int c = pv_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_A) {
            what = (line->len == 2 && line->buf[0] == CHAR_CTRL_E) ? RAW_INPUT_PASTE : RAW_INPUT_RESTART;
            break;
        }
        if (c == CHAR_CTRL_B) {
            what = RAW_INPUT_LEAVE;
            break;
        }
        if (c == CHAR_CTRL_C) {
            vstr_reset(line);
        } else if (c == CHAR_CTRL_D) {
            what = RAW_INPUT_RUN;
            break;
        } else {
            vstr_add_byte(line, static_cast<uint8_t>(c));
        }
    }
    nlr_pop();
    return what;
}

}  // namespace

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    bool show_banner = true;
    for (;;) {
        if (show_banner) {
            tx_str("\r\n" TESSALY_VERSION_LINE "\r\n");
            show_banner = false;
        }
        // An error may have left the heap locked.
        while (gc_is_locked()) {
            gc_unlock();
        }
        vstr_reset(&line);
        int input_kind = PV_PARSE_SINGLE_INPUT;
        switch (read_line(&line, ">>> ")) {
            case CHAR_CTRL_A:
                tx_str("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                vstr_clear(&line);
                return 0;
            case CHAR_CTRL_B:
                tx_str("\r\n");
                show_banner = true;
                continue;
            case CHAR_CTRL_C:
                tx_str("\r\n");
                continue;
            case CHAR_CTRL_D:
                tx_str("\r\n");
                vstr_clear(&line);
                return PYEXEC_RESULT_FORCED_EXIT;
            case CHAR_CTRL_E:
                if (!read_pasted_text(&line)) {
                    continue;
                }
                input_kind = PV_PARSE_FILE_INPUT;
                break;
            default:
                if (line.len == 0 || !read_continuation_lines(&line)) {
                    continue;
                }
                break;
        }
        int ret = parse_compile_execute(&line, input_kind, PYEXEC_COMPILE_AS_REPL | PYEXEC_SOURCE_VSTR, nullptr);
        if (ret & RESULT_ENDS_REPL) {
            vstr_clear(&line);
            return ret;
        }
    }
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        serial_write_compressed(PV_ERROR_TEXT("raw REPL; CTRL-B to exit\r\n"));
        raw_input_t what;
        do {
            vstr_reset(&line);
            tx_str(">");
            int ret = 0;
            what = read_raw_program(&line);
            if (what == RAW_INPUT_LEAVE) {
                tx_str("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                vstr_clear(&line);
                return 0;
            }
            if (what == RAW_INPUT_PASTE) {
                ret = run_raw_paste(line.buf[1]);
            } else if (what == RAW_INPUT_RUN) {
                tx_str("OK");
                if (line.len == 0) {
                    tx_str("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_RESULT_FORCED_EXIT;
                }
                ret = parse_compile_execute(&line, PV_PARSE_FILE_INPUT, PYEXEC_SOURCE_VSTR | PYEXEC_PRINT_EOF,
                                            nullptr);
            }
            if (ret & RESULT_ENDS_REPL) {
                vstr_clear(&line);
                return ret;
            }
        } while (what != RAW_INPUT_RESTART);
    }
}
