// The line editor: echo, cursor movement by characters (UTF-8 aware), deletion, an
// eight-entry history kept in the VM state, automatic indentation of continuation
// lines and Tab completion. It speaks VT100 to the terminal and edits a caller-owned
// string builder; bytes before the current line are never changed.
#include "shared/readline/readline.h"

#include <string.h>

#include "py/malloc.h"
#include "py/misc.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/vstr.h"
#include "shared/runtime/repl.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;
constexpr int CHAR_BACKSPACE = 8;
constexpr int CHAR_TAB = 9;
constexpr int CHAR_CTRL_L = 12;
constexpr int CHAR_ENTER = 13;
constexpr int CHAR_ESC = 27;
constexpr int CHAR_DEL = 127;

// Where the editor is inside an escape sequence.
enum escape_state_t : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,                 // after ESC
    ESEQ_ESC_BRACKET = 2,         // after ESC "["
    ESEQ_ESC_BRACKET_DIGIT = 3,   // after ESC "[" and a digit
    ESEQ_ESC_O = 4,               // after ESC "O"
};

// Bits of auto_indent_state.
constexpr uint8_t AUTO_INDENT_ENABLED = 0x01;
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 0x02;

constexpr size_t INDENT_WIDTH = 4;
constexpr char INDENT[] = "    ";
constexpr size_t HISTORY_SIZE = PV_ARRAY_SIZE(pv_state_ctx.vm.readline_hist);

struct readline_t {
    vstr_t *line;          // the caller's buffer
    size_t orig_line_len;  // bytes before this are earlier lines: never changed
    int escape_seq;        // escape_state_t
    int hist_cur;          // history entry shown, -1 for the user's own line
    size_t cursor_pos;     // byte offset of the cursor in the buffer
    uint8_t utf8_cont_chars;  // continuation bytes received for the character being typed
    // A lead byte sits at cursor_pos waiting for its continuation bytes; it is not
    // shown yet.
    bool utf8_lead_pending;
    char escape_seq_buf[1];  // the digit of an ESC "[" digit "~" sequence
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;

void tx(const char *text, size_t len) {
    if (len != 0) {
        pv_hal_stdout_tx_strn(text, len);
    }
}

void tx_str(const char *text) { tx(text, strlen(text)); }

char *buf() { return rl.line->buf; }
size_t len() { return rl.line->len; }

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// How many continuation bytes follow a lead byte.
uint8_t utf8_continuations_after(uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return 0;
}

// Characters (terminal columns) in buf[from, to).
size_t char_count(size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; i++) {
        n += !is_continuation(static_cast<uint8_t>(buf()[i]));
    }
    return n;
}

// Start of the character before `pos` (pos > orig_line_len); never before the current line.
size_t char_start_before(size_t pos) {
    size_t p = pos - 1;
    while (p > rl.orig_line_len && is_continuation(static_cast<uint8_t>(buf()[p]))) {
        p--;
    }
    return p;
}

// End of the character at `pos` (pos < len).
size_t char_end_after(size_t pos) {
    size_t p = pos + 1;
    while (p < len() && is_continuation(static_cast<uint8_t>(buf()[p]))) {
        p++;
    }
    return p;
}

bool current_line_is_empty() { return len() == rl.orig_line_len; }

void insert_bytes(size_t pos, const char *text, size_t n) {
    vstr_add_len(rl.line, n);
    memmove(buf() + pos + n, buf() + pos, len() - n - pos);
    memcpy(buf() + pos, text, n);
}

// Shows an edit: erases what is left over when the line got shorter, resends the line
// from the cursor on and leaves the terminal cursor `step` bytes further on, where
// cursor_pos then points.
void redraw(bool shorter, size_t step) {
    if (shorter) {
        tx_str("\x1b[K");
    }
    tx(buf() + rl.cursor_pos, len() - rl.cursor_pos);
    pv_hal_move_cursor_back(char_count(rl.cursor_pos + step, len()));
    rl.cursor_pos += step;
}

void move_home() {
    pv_hal_move_cursor_back(char_count(rl.orig_line_len, rl.cursor_pos));
    rl.cursor_pos = rl.orig_line_len;
}

void move_end() {
    tx(buf() + rl.cursor_pos, len() - rl.cursor_pos);
    rl.cursor_pos = len();
}

void move_right() {
    if (rl.cursor_pos < len()) {
        size_t end = char_end_after(rl.cursor_pos);
        tx(buf() + rl.cursor_pos, end - rl.cursor_pos);
        rl.cursor_pos = end;
    }
}

void move_left() {
    if (rl.cursor_pos > rl.orig_line_len) {
        pv_hal_move_cursor_back(1);
        rl.cursor_pos = char_start_before(rl.cursor_pos);
    }
}

void backspace() {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    // Only spaces before the cursor: remove a whole indentation level.
    bool only_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
        only_spaces = only_spaces && buf()[i] == ' ';
    }
    size_t start = (only_spaces && rl.cursor_pos - rl.orig_line_len >= INDENT_WIDTH) ? rl.cursor_pos - INDENT_WIDTH
                                                                                    : char_start_before(rl.cursor_pos);
    pv_hal_move_cursor_back(char_count(start, rl.cursor_pos));
    vstr_cut_out_bytes(rl.line, start, rl.cursor_pos - start);
    rl.cursor_pos = start;
    redraw(true, 0);
}

void delete_under_cursor() {
    if (rl.cursor_pos < len()) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_end_after(rl.cursor_pos) - rl.cursor_pos);
        redraw(true, 0);
    }
}

// Inserts a typed byte. A character is shown once all its bytes have arrived; a
// continuation byte that belongs to no lead byte is dropped.
void insert_typed_byte(uint8_t c) {
    if (is_continuation(c)) {
        if (!rl.utf8_lead_pending) {
            return;
        }
        char ch = static_cast<char>(c);
        insert_bytes(rl.cursor_pos + 1 + rl.utf8_cont_chars, &ch, 1);
        rl.utf8_cont_chars++;
    } else {
        char ch = static_cast<char>(c);
        insert_bytes(rl.cursor_pos, &ch, 1);
        rl.utf8_cont_chars = 0;
    }
    uint8_t expected = utf8_continuations_after(static_cast<uint8_t>(buf()[rl.cursor_pos]));
    rl.utf8_lead_pending = rl.utf8_cont_chars < expected;
    if (!rl.utf8_lead_pending) {
        redraw(false, expected + 1u);
    }
}

// A lead byte whose character was cut short by another key was never shown: take it
// (and the continuation bytes it got) out again.
void drop_incomplete_char() {
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, 1u + rl.utf8_cont_chars);
    rl.utf8_lead_pending = false;
    rl.utf8_cont_chars = 0;
}

// Replaces the current line by `text` (a history entry) with the cursor at its end.
void replace_current_line(const char *text) {
    size_t old_chars = char_count(rl.orig_line_len, len());
    move_home();
    rl.line->len = rl.orig_line_len;
    vstr_add_str(rl.line, text);
    redraw(char_count(rl.orig_line_len, len()) < old_chars, len() - rl.orig_line_len);
}

void history_back() {
    const char **hist = PV_STATE_VM(readline_hist);
    if (rl.hist_cur + 1 < static_cast<int>(HISTORY_SIZE) && hist[rl.hist_cur + 1] != nullptr) {
        rl.hist_cur++;
        replace_current_line(hist[rl.hist_cur]);
    }
}

void history_forward() {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        replace_current_line(rl.hist_cur >= 0 ? PV_STATE_VM(readline_hist)[rl.hist_cur] : "");
    }
}

void push_history(const char *text, size_t n) {
    const char **hist = PV_STATE_VM(readline_hist);
    if (n == 0 || (hist[0] != nullptr && strlen(hist[0]) == n && memcmp(hist[0], text, n) == 0)) {
        return;
    }
    char *copy = m_new_maybe(char, n + 1);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, text, n);
    copy[n] = '\0';
    memmove(hist + 1, hist, (HISTORY_SIZE - 1) * sizeof(hist[0]));
    hist[0] = copy;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void tab_complete() {
    if (len() != 0 && rl.cursor_pos > 0 && is_whitespace(buf()[rl.cursor_pos - 1])) {
        insert_bytes(rl.cursor_pos, INDENT, INDENT_WIDTH);
        redraw(false, INDENT_WIDTH);
        return;
    }
    const char *completion = nullptr;
    int n = pv_repl_autocomplete(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &pv_plat_print,
                                 &completion);
    if (n < 0) {
        // A list of candidates was printed below the line: show the line again.
        tx_str(rl.prompt);
        tx(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw(false, 0);
    } else if (n > 0) {
        insert_bytes(rl.cursor_pos, completion, static_cast<size_t>(n));
        redraw(false, static_cast<size_t>(n));
    }
}

void clear_screen() {
    tx_str("\x1b[;H\x1b[2J");
    tx_str(rl.prompt);
    tx(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    redraw(false, 0);
}

// Indents a continuation line like the line before it, one level deeper after a ":".
// Two blank lines in a row close the block: the next line gets no indentation.
void readline_auto_indent() {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    const char *text = buf();
    size_t n = len();
    if (n < 2 || text[n - 1] != '\n') {
        return;
    }
    auto line_start = [text](size_t end) {
        while (end > 0 && text[end - 1] != '\n') {
            end--;
        }
        return end;
    };
    auto leading_spaces = [text](size_t from, size_t to) {
        size_t i = from;
        while (i < to && text[i] == ' ') {
            i++;
        }
        return i - from;
    };
    size_t last = line_start(n - 1);
    size_t spaces = leading_spaces(last, n - 1);
    if (last + spaces == n - 1 && last > 0) {
        size_t before = line_start(last - 1);
        if (before + leading_spaces(before, last - 1) == last - 1) {
            return;
        }
    }
    size_t levels = spaces / INDENT_WIDTH + (text[n - 2] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; i++) {
        vstr_add_strn(rl.line, INDENT, INDENT_WIDTH);
        tx(INDENT, INDENT_WIDTH);
        rl.cursor_pos += INDENT_WIDTH;
    }
    if (levels > 0) {
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

// A byte outside escape sequences.
int process_plain_char(int c) {
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        rl.auto_indent_state &= static_cast<uint8_t>(~AUTO_INDENT_JUST_ADDED);
        if (c == CHAR_TAB) {
            // Tab right after automatic indentation: no more of it for this statement.
            rl.auto_indent_state = 0;
            return READLINE_CONTINUE;
        }
        if (c == ' ') {
            // Pasted text brings its own indentation: keep one of the four spaces
            // added, so with the three still to come the line is as pasted.
            rl.auto_indent_state = 0;
            vstr_cut_tail_bytes(rl.line, INDENT_WIDTH - 1);
            rl.cursor_pos -= INDENT_WIDTH - 1;
            pv_hal_move_cursor_back(INDENT_WIDTH - 1);
            return READLINE_CONTINUE;
        }
    }
    switch (c) {
        case CHAR_CTRL_A:
            if (current_line_is_empty()) {
                return c;
            }
            move_home();
            break;
        case CHAR_CTRL_B:
        case CHAR_CTRL_D:
            if (current_line_is_empty()) {
                return c;
            }
            break;
        case CHAR_CTRL_C:
            return c;
        case CHAR_CTRL_E:
            if (current_line_is_empty()) {
                return c;
            }
            move_end();
            break;
        case CHAR_BACKSPACE:
        case CHAR_DEL:
            backspace();
            break;
        case CHAR_TAB:
            tab_complete();
            break;
        case CHAR_CTRL_L:
            clear_screen();
            break;
        case CHAR_ENTER:
            tx_str("\r\n");
            push_history(buf() + rl.orig_line_len, len() - rl.orig_line_len);
            return 0;
        case CHAR_ESC:
            rl.escape_seq = ESEQ_ESC;
            break;
        default:
            if (c >= ' ') {
                insert_typed_byte(static_cast<uint8_t>(c));
            }
            // Other control bytes are ignored.
            break;
    }
    return READLINE_CONTINUE;
}

void process_escape_char(int c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            return;
        case ESEQ_ESC_BRACKET:
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = static_cast<char>(c);
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
                return;
            }
            rl.escape_seq = ESEQ_NONE;
            switch (c) {
                case 'A':
                    history_back();
                    break;
                case 'B':
                    history_forward();
                    break;
                case 'C':
                    move_right();
                    break;
                case 'D':
                    move_left();
                    break;
                case 'F':
                    move_end();
                    break;
                case 'H':
                    move_home();
                    break;
                default:
                    break;
            }
            return;
        case ESEQ_ESC_BRACKET_DIGIT:
            rl.escape_seq = ESEQ_NONE;
            if (c != '~') {
                return;
            }
            switch (rl.escape_seq_buf[0]) {
                case '1':
                case '7':
                    move_home();
                    break;
                case '3':
                    delete_under_cursor();
                    break;
                case '4':
                case '8':
                    move_end();
                    break;
                default:
                    break;
            }
            return;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
            return;
        default:
            rl.escape_seq = ESEQ_NONE;
            return;
    }
}

}  // namespace

void readline_init0(void) {
    memset(PV_STATE_VM(readline_hist), 0, sizeof(PV_STATE_VM(readline_hist)));
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_lead_pending = false;
    rl.prompt = prompt;
    tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    } else {
        rl.auto_indent_state &= static_cast<uint8_t>(~AUTO_INDENT_JUST_ADDED);
    }
    readline_auto_indent();
}

int readline_process_char(int c) {
    c &= 0xFF;
    if (rl.utf8_lead_pending && !(rl.escape_seq == ESEQ_NONE && is_continuation(static_cast<uint8_t>(c)))) {
        drop_incomplete_char();
    }
    if (rl.escape_seq == ESEQ_NONE) {
        return process_plain_char(c);
    }
    process_escape_char(c);
    return READLINE_CONTINUE;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int ret = readline_process_char(pv_hal_stdin_rx_chr());
        if (ret != READLINE_CONTINUE) {
            return ret;
        }
    }
}

void readline_push_history(const char *text) { push_history(text, strlen(text)); }

void pv_hal_move_cursor_back(size_t n) {
    if (n <= 4) {
        tx("\b\b\b\b", n);
        return;
    }
    // ESC "[" n "D" with n in decimal.
    char seq[16];
    char *p = seq + sizeof(seq);
    *--p = 'D';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    *--p = '[';
    *--p = '\x1b';
    tx(p, static_cast<size_t>(seq + sizeof(seq) - p));
}
